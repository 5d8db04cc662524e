#include "range_loaders.hpp"

#include <stdexcept>

#include "../streamkit/buffered_reader.hpp"
#include "../streamkit/reader.hpp"
#include "field_parsing.hpp"

namespace tarvo {
namespace internal {

namespace {

using GzipBuffered = streamkit::SerialBufferedReader<char, streamkit::GzipFileReader*>;

// Streams the range file at path and calls read_line(reader, valid, line)
// once per line to parse that line's fields. Reading line index max_lines
// fails with limit_message (after that line's fields were parsed), so at most
// max_lines lines are accepted and the line counter never wraps.
template<class ReadLine>
void stream_lines(const std::string& path, unsigned long long max_lines, const std::string& limit_message,
                  ReadLine read_line) {
    streamkit::GzipFileReader source(path.c_str());
    GzipBuffered reader(&source, streamkit::default_buffer_size);
    bool valid = reader.valid();
    if (!valid) {
        return;
    }
    for (unsigned long long line = 0;; ++line) {
        read_line(reader, valid, line);
        if (line == max_lines) {
            throw std::runtime_error(limit_message);
        }
        if (!valid) {
            return;
        }
    }
}

}  // namespace

void check_cumulative_bytes(const std::vector<unsigned long long>& line_bytes) {
    unsigned long long sum = 0;
    for (unsigned long long length : line_bytes) {
        if (length >= ~sum) {
            throw std::runtime_error("cumulative sum of bytes should fit in a 64-bit integer");
        }
        sum += length + 1;
    }
}

std::vector<unsigned long long> load_ranges(const std::string& path) {
    return load_ranges(path, max_range_lines);
}

NamedRanges load_named_ranges(const std::string& path) {
    return load_named_ranges(path, max_sized_range_lines);
}

RangesWithSizes load_ranges_with_sizes(const std::string& path) {
    return load_ranges_with_sizes(path, max_sized_range_lines);
}

std::vector<unsigned long long> load_ranges(const std::string& path, unsigned long long max_lines) {
    std::vector<unsigned long long> line_bytes;
    stream_lines(path, max_lines, "number of lines should fit in a 64-bit integer",
                 [&](GzipBuffered& reader, bool& valid, unsigned long long line) {
                     line_bytes.push_back(parse_integer_field<FieldType::LAST>(reader, valid, path, line));
                 });
    check_cumulative_bytes(line_bytes);
    return line_bytes;
}

NamedRanges load_named_ranges(const std::string& path, unsigned long long max_lines) {
    NamedRanges result;
    stream_lines(path, max_lines,
                 "number of lines should fit in a 32-bit integer in '" + path + "'",
                 [&](GzipBuffered& reader, bool& valid, unsigned long long line) {
                     result.names.push_back(parse_string_field<FieldType::MIDDLE>(reader, valid, path, line));
                     result.line_bytes.push_back(parse_integer_field<FieldType::LAST>(reader, valid, path, line));
                 });
    check_cumulative_bytes(result.line_bytes);
    return result;
}

RangesWithSizes load_ranges_with_sizes(const std::string& path, unsigned long long max_lines) {
    RangesWithSizes result;
    stream_lines(path, max_lines, "number of lines should fit in a 32-bit integer",
                 [&](GzipBuffered& reader, bool& valid, unsigned long long line) {
                     result.line_bytes.push_back(parse_integer_field<FieldType::MIDDLE>(reader, valid, path, line));
                     result.sizes.push_back(parse_integer_field<FieldType::LAST>(reader, valid, path, line));
                 });
    check_cumulative_bytes(result.line_bytes);
    return result;
}

}  // namespace internal
}  // namespace tarvo
