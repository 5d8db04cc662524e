/*
 * Takes one tab-separated line from memory through the buffered reader and both field parsers,
 * which share the reader's position and `valid`, so the fields must be parsed in column order.
 */
#include <gtest/gtest.h>

#include <string>

#include "streamkit/buffered_reader.hpp"
#include "streamkit/reader.hpp"
#include "tarvo/field_parsing.hpp"

TEST(Smoke, ParsesALineFromMemory) {
    std::string text = "abc\t42\n";
    streamkit::MemoryReader source(text.data(), text.size());
    streamkit::SerialBufferedReader<char, streamkit::MemoryReader*> reader(&source, 4);
    bool valid = reader.valid();
    auto name = tarvo::internal::parse_string_field<tarvo::internal::FieldType::MIDDLE>(reader, valid, "x", 0);
    auto number = tarvo::internal::parse_integer_field<tarvo::internal::FieldType::LAST>(reader, valid, "x", 0);
    EXPECT_EQ(name, "abc");
    EXPECT_EQ(number, 42u);
    // The newline was the last of the text's 7 bytes, so no further line is left.
    EXPECT_FALSE(valid);
    EXPECT_EQ(reader.position(), text.size());
}
