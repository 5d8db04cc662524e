// The field parsers: every message with its exact text, the integer limits,
// the entry rule, ANY's newline flag, and the same results and messages
// whatever the chunk size and wherever a field ends within a chunk; the
// comparing reader agrees with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "file_fixture.hpp"
#include "streamkit/buffered_reader.hpp"
#include "streamkit/reader.hpp"
#include "tarvo/format/field_parsing.hpp"

using tarvo::format::append_line_number;
using tarvo::format::FieldType;
using tarvo::format::parse_integer_field;
using tarvo::format::parse_string_field;
using tarvo::format::same_string_field;

namespace {

template<FieldType F, class Value>
std::string show(const Value& value) {
    if constexpr (F == FieldType::ANY) {
        return show<FieldType::LAST>(value.first) + (value.second ? "/nl" : "/tab");
    } else if constexpr (std::is_same_v<Value, std::string>) {
        return value;
    } else {
        return std::to_string(value);
    }
}

template<FieldType F, class Reader>
std::string call(char kind, Reader& reader, const std::string& path, unsigned long long line) {
    if (kind == 's') {
        return show<F>(parse_string_field<F>(reader, path, line));
    }
    return show<F>(parse_integer_field<F>(reader, path, line));
}

// Runs a sequence of parser calls on a reader and writes down what each one
// gave. calls holds two characters per call: 's' or 'i' for the string or
// integer parser, then 'L', 'M' or 'A' for its FieldType. A call that returns
// is written value[/nl|/tab]@position followed by '+' while data follows
// and '-' once the reader is exhausted; a call that throws is written
// '!' + message and ends the run. Positions count from origin.
template<class Reader>
std::string run_calls(Reader& reader, const std::string& calls, size_t origin = 0,
                      const std::string& path = "x.tsv", unsigned long long line = 2) {
    std::string out;
    try {
        for (size_t k = 0; k + 1 < calls.size(); k += 2) {
            char kind = calls[k];
            std::string value;
            switch (calls[k + 1]) {
                case 'L': value = call<FieldType::LAST>(kind, reader, path, line); break;
                case 'M': value = call<FieldType::MIDDLE>(kind, reader, path, line); break;
                default: value = call<FieldType::ANY>(kind, reader, path, line); break;
            }
            out += (out.empty() ? "" : " ") + value + "@" + std::to_string(reader.position() - origin) +
                   (reader.valid() ? "+" : "-");
        }
    } catch (const std::runtime_error& e) {
        out += (out.empty() ? "!" : " !") + std::string(e.what());
    }
    return out;
}

// Returns run(reader) for a reader of data from memory in chunks of
// buffer_size, moved past `offset` filler bytes put in front of it, so that
// each field ends at another place within a chunk.
template<class Run>
std::string with_memory_reader(const std::string& data, size_t buffer_size, size_t offset, Run run) {
    std::string bytes = std::string(offset, '#') + data;
    streamkit::MemoryReader source(bytes.data(), bytes.size());
    streamkit::BufferedReader<streamkit::MemoryReader> reader(source, buffer_size);
    for (size_t k = 0; k < offset; ++k) {
        reader.advance();
    }
    return run(reader);
}

// Runs calls on data read as with_memory_reader reads it.
std::string run_memory(const std::string& data, const std::string& calls, size_t buffer_size = 65536,
                       size_t offset = 0) {
    return with_memory_reader(data, buffer_size, offset,
                              [&](auto& reader) { return run_calls(reader, calls, offset); });
}

struct Case {
    std::string data;
    std::string calls;
    std::string expected;
};

// The cases run with path x.tsv and line index 2, hence "(line 3)".
const std::vector<Case>& string_cases() {
    static const std::vector<Case> cases = {
        {"abc\n", "sL", "abc@4-"},
        {"abc\t", "sM", "abc@4-"},
        {"\n", "sL", "@1-"},
        {"\t", "sM", "@1-"},
        {"a\tb\n", "sMsL", "a@2+ b@4-"},
        {"ab\r\n", "sL", "ab\r@4-"},
        {std::string("\xff\x80 \0z\n", 6), "sL", std::string("\xff\x80 \0z@6-", 8)},
        {"a\tb\n", "sL", "!string containing a newline or tab in 'x.tsv'  (line 3)"},
        {"a\nb\t", "sM", "!string containing a newline or tab in 'x.tsv'  (line 3)"},
        {"abc\t", "sL", "!string containing a newline or tab in 'x.tsv'  (line 3)"},
        {"abc\n", "sM", "!string containing a newline or tab in 'x.tsv'  (line 3)"},
        {"abc", "sL", "!no terminating newline in 'x.tsv'  (line 3)"},
        {"abc", "sM", "!no terminating newline in 'x.tsv'  (line 3)"},
        {"abc", "sA", "!no terminating newline in 'x.tsv'  (line 3)"},
        {"ab\tc\n", "sAsA", "ab/tab@3+ c/nl@5-"},
        {"a\nb\t\t", "sAsAsA", "a/nl@2+ b/tab@4+ /tab@5-"},
        {"a\tb", "sAsA", "a/tab@2+ !no terminating newline in 'x.tsv'  (line 3)"},
        // Entry rule: a tab that is the last byte ends its field normally, and
        // the line's next field then finds the reader exhausted.
        {"a\t", "sMsL", "a@2- !no terminating newline in 'x.tsv'  (line 3)"},
        {"a\t", "sMsM", "a@2- !no terminating newline in 'x.tsv'  (line 3)"},
        {"a\t", "sAsA", "a/tab@2- !no terminating newline in 'x.tsv'  (line 3)"},
        {"", "sL", "!no terminating newline in 'x.tsv'  (line 3)"},
    };
    return cases;
}

const std::vector<Case>& integer_cases() {
    static const std::vector<Case> cases = {
        {"0\n", "iL", "0@2-"},
        {"7\t", "iM", "7@2-"},
        {"42\t0\n", "iMiL", "42@3+ 0@5-"},
        {"18446744073709551615\n", "iL", "18446744073709551615@21-"},
        {"7\t8\n", "iAiA", "7/tab@2+ 8/nl@4-"},
        {"00\n", "iL", "!leading zero detected in 'x.tsv'  (line 3)"},
        {"01\n", "iL", "!leading zero detected in 'x.tsv'  (line 3)"},
        {"00\t", "iA", "!leading zero detected in 'x.tsv'  (line 3)"},
        {"0000000000000000000000000\n", "iL", "!leading zero detected in 'x.tsv'  (line 3)"},
        {"18446744073709551616\n", "iL", "!integer overflow in 'x.tsv'  (line 3)"},
        {"18446744073709551620\n", "iL", "!integer overflow in 'x.tsv'  (line 3)"},
        {"100000000000000000000\n", "iL", "!integer overflow in 'x.tsv'  (line 3)"},
        {"99999999999999999999\t", "iM", "!integer overflow in 'x.tsv'  (line 3)"},
        // Overflow is found while scanning, before the leading zero at the end.
        {"018446744073709551616\n", "iL", "!integer overflow in 'x.tsv'  (line 3)"},
        {"\n", "iL", "!empty field detected in 'x.tsv'  (line 3)"},
        {"\t", "iM", "!empty field detected in 'x.tsv'  (line 3)"},
        {"\n", "iA", "!empty field detected in 'x.tsv'  (line 3)"},
        {"12\r\n", "iL", "!non-digit character detected in 'x.tsv'  (line 3)"},
        {"1\t2\n", "iL", "!non-digit character detected in 'x.tsv'  (line 3)"},
        {"1\n", "iM", "!non-digit character detected in 'x.tsv'  (line 3)"},
        {"\t", "iL", "!non-digit character detected in 'x.tsv'  (line 3)"},
        {"+1\n", "iL", "!non-digit character detected in 'x.tsv'  (line 3)"},
        {" 1\n", "iL", "!non-digit character detected in 'x.tsv'  (line 3)"},
        {"\xff\n", "iL", "!non-digit character detected in 'x.tsv'  (line 3)"},
        // A bad last byte gets its own message, a digit as last byte the
        // missing newline even when it would also overflow.
        {"1x", "iL", "!non-digit character detected in 'x.tsv'  (line 3)"},
        {"1", "iL", "!no terminating newline in 'x.tsv'  (line 3)"},
        {"1", "iA", "!no terminating newline in 'x.tsv'  (line 3)"},
        {"18446744073709551616", "iL", "!no terminating newline in 'x.tsv'  (line 3)"},
        {"5\t", "iMiL", "5@2- !no terminating newline in 'x.tsv'  (line 3)"},
        {"a\t", "sMiM", "a@2- !no terminating newline in 'x.tsv'  (line 3)"},
        {"", "iA", "!no terminating newline in 'x.tsv'  (line 3)"},
    };
    return cases;
}

void check_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data) + " " + c.calls);
        EXPECT_EQ(run_memory(c.data, c.calls), c.expected);
    }
}

// A record file that puts terminators after fields of every length from 0
// to 7, strings and integers, with every FieldType, and a field longer than
// one big chunk.
Case long_record() {
    Case c;
    const std::string digits = "1234567";
    for (size_t length = 0; length <= 7; ++length) {
        bool tab = length % 2 == 0;
        c.data += std::string(length, 'x') + (tab ? "\t" : "\n");
        c.calls += tab ? "sM" : "sL";
        c.data += std::string(length, 'y') + (tab ? "\n" : "\t");
        c.calls += "sA";
        if (length > 0) {
            c.data += digits.substr(0, length) + (tab ? "\t" : "\n");
            c.calls += tab ? "iM" : "iL";
            c.data += digits.substr(7 - length) + (tab ? "\n" : "\t");
            c.calls += "iA";
        }
    }
    c.data += std::string(70000, 'z') + "\t";
    c.calls += "sM";
    c.data += "18446744073709551615\n";
    c.calls += "iL";
    return c;
}

}  // namespace

TEST(FieldParsing, StringFields) { check_cases(string_cases()); }

TEST(FieldParsing, IntegerFields) { check_cases(integer_cases()); }

// A chunk of one byte makes the string parser take every byte through
// advance(), as the plain per-byte algorithm does; larger chunks exercise its
// bulk scan. Every case must come out the same with every chunk size and
// with each field ending at each offset within a chunk.
TEST(FieldParsing, ChunkSizeDoesNotMatter) {
    std::vector<Case> cases = string_cases();
    cases.insert(cases.end(), integer_cases().begin(), integer_cases().end());
    cases.push_back(long_record());
    EXPECT_EQ(run_memory(cases.back().data, cases.back().calls).find('!'), std::string::npos);
    for (const Case& c : cases) {
        std::string reference = run_memory(c.data, c.calls);
        for (size_t buffer_size : {1, 2, 3, 4, 7}) {
            for (size_t offset = 0; offset < buffer_size; ++offset) {
                SCOPED_TRACE(testing::PrintToString(c.data.substr(0, 40)) + " " + c.calls.substr(0, 40) +
                             ", buffer " + std::to_string(buffer_size) + ", offset " + std::to_string(offset));
                EXPECT_EQ(run_memory(c.data, c.calls, buffer_size, offset), reference);
            }
        }
    }
}

// Reads the string fields of `calls` (sL and sM only), field k either
// compared with expected[k] by same_string_field or parsed and then
// compared. Writes per field '=' or '#' (equal or not), '@' and the position
// counted from origin, and '+' or '-' as run_calls does, or '!' + message to
// end the run.
template<class Reader>
std::string run_comparisons(Reader& reader, const std::string& calls, const std::vector<std::string>& expected,
                            bool parse, size_t origin) {
    std::string out;
    try {
        for (size_t k = 0; k + 1 < calls.size(); k += 2) {
            const std::string& field = expected[k / 2];
            bool same;
            if (calls[k + 1] == 'L') {
                same = parse ? parse_string_field<FieldType::LAST>(reader, "x.tsv", 2) == field
                             : same_string_field<FieldType::LAST>(reader, field, "x.tsv", 2);
            } else {
                same = parse ? parse_string_field<FieldType::MIDDLE>(reader, "x.tsv", 2) == field
                             : same_string_field<FieldType::MIDDLE>(reader, field, "x.tsv", 2);
            }
            out += std::string(same ? "=" : "#") + "@" + std::to_string(reader.position() - origin) +
                   (reader.valid() ? "+" : "-");
        }
    } catch (const std::runtime_error& e) {
        out += "!" + std::string(e.what());
    }
    return out;
}

// A field of a copy is compared as it streams: the comparison must say
// "equal" exactly when the parsed field is, fail with the parser's message,
// and stop where it stops, whatever the chunks, for the field itself and
// for texts that differ from it at its start, its end or past it.
TEST(FieldParsing, ComparingAFieldAgreesWithParsingIt) {
    std::vector<Case> cases;
    for (const Case& c : string_cases()) {
        if (c.calls.find('A') == std::string::npos) {
            cases.push_back(c);
        }
    }
    cases.push_back({std::string(20, 'a') + "\t" + std::string(9, 'b') + "\n", "sMsL", ""});
    const std::vector<std::string (*)(const std::string&)> changes = {
        [](const std::string& text) { return text; },
        [](const std::string& text) { return text + "x"; },
        [](const std::string& text) { return text.empty() ? text : text.substr(0, text.size() - 1); },
        [](const std::string& text) { return text.empty() ? "x" : text.substr(0, text.size() - 1) + "?"; },
        [](const std::string& text) { return "?" + text.substr(text.empty() ? 0 : 1); },
        [](const std::string&) { return std::string(); },
    };
    for (const Case& c : cases) {
        // The fields as the data holds them, up to each tab or newline.
        std::vector<std::string> fields;
        for (size_t from = 0; fields.size() < c.calls.size() / 2;) {
            const size_t end = std::min(c.data.find_first_of("\t\n", from), c.data.size());
            fields.push_back(c.data.substr(from, end - from));
            from = std::min(end + 1, c.data.size());
        }
        for (size_t change = 0; change < changes.size(); ++change) {
            std::vector<std::string> expected;
            for (const std::string& field : fields) {
                expected.push_back(changes[change](field));
            }
            for (size_t buffer_size : {1, 2, 3, 7, 65536}) {
                for (size_t offset = 0; offset < std::min<size_t>(buffer_size, 4); ++offset) {
                    SCOPED_TRACE(testing::PrintToString(c.data) + " " + c.calls + ", change " +
                                 std::to_string(change) + ", buffer " + std::to_string(buffer_size) +
                                 ", offset " + std::to_string(offset));
                    const auto run = [&](bool parse) {
                        return with_memory_reader(c.data, buffer_size, offset, [&](auto& reader) {
                            return run_comparisons(reader, c.calls, expected, parse, offset);
                        });
                    };
                    EXPECT_EQ(run(false), run(true));
                }
            }
        }
    }
}

// The parsers read plain and gzip files the same way as memory.
TEST(FieldParsing, FileReaders) {
    file_fixture::TempDir dir;
    Case c = long_record();
    std::string plain = dir.file("record.tsv");
    std::string gzip = dir.file("record.tsv.gz");
    file_fixture::write_file(plain, c.data);
    file_fixture::write_gzip(gzip, c.data);
    std::string expected = run_memory(c.data, c.calls);

    streamkit::RawFileReader raw(plain.c_str());
    streamkit::BufferedReader<streamkit::RawFileReader> raw_reader(raw, 65536);
    EXPECT_EQ(run_calls(raw_reader, c.calls), expected);

    streamkit::GzipFileReader gz(gzip.c_str());
    streamkit::BufferedReader<streamkit::GzipFileReader> gz_reader(gz, 65536);
    EXPECT_EQ(run_calls(gz_reader, c.calls), expected);
}

TEST(FieldParsing, LineNumbers) {
    const std::vector<std::pair<unsigned long long, std::string>> cases = {
        {0, " (line 1)"},
        {9, " (line 10)"},
        {4294967295ULL, " (line 4294967296)"},
        {18446744073709551614ULL, " (line 18446744073709551615)"},
        {18446744073709551615ULL, " (line 18446744073709551616)"},
    };
    for (const auto& [line, text] : cases) {
        EXPECT_EQ(append_line_number(line), text);
    }

    // The message form with the extreme line indices and a path with blanks.
    std::string data = "\n";
    streamkit::MemoryReader source(data.data(), data.size());
    streamkit::BufferedReader<streamkit::MemoryReader> reader(source, 4);
    EXPECT_EQ(run_calls(reader, "iL", 0, "dir/a b.tsv", 18446744073709551615ULL),
              "!empty field detected in 'dir/a b.tsv'  (line 18446744073709551616)");
    streamkit::MemoryReader source0(data.data(), data.size());
    streamkit::BufferedReader<streamkit::MemoryReader> reader0(source0, 4);
    EXPECT_EQ(run_calls(reader0, "iL", 0, "", 0), "!empty field detected in ''  (line 1)");
}
