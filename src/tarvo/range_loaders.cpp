#include "range_loaders.hpp"

#include <cstring>
#include <stdexcept>

#include "../streamkit/buffered_reader.hpp"
#include "../streamkit/read_ahead_reader.hpp"
#include "../streamkit/reader.hpp"
#include "field_parsing.hpp"

namespace tarvo {
namespace internal {

namespace {

using GzipBuffered = streamkit::SerialBufferedReader<char, streamkit::ReadAheadReader*>;

// Streams the range file at path and calls read_line(reader, valid, line)
// once per line to parse that line's fields. Reading line index max_lines
// fails with limit_message (after that line's fields were parsed), so at most
// max_lines lines are accepted and the line counter never wraps.
template<class ReadLine>
void stream_lines(const std::string& path, unsigned long long max_lines, const std::string& limit_message,
                  ReadLine read_line) {
    // The file is inflated on a worker thread while its lines are parsed.
    streamkit::GzipFileReader source(path.c_str());
    streamkit::ReadAheadReader ahead(source, streamkit::default_buffer_size);
    GzipBuffered reader(&ahead, streamkit::default_buffer_size);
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

// The line at the reader's current byte when it lies in the chunk before the
// chunk's last byte: [begin, newline). Null otherwise.
const char* line_in_chunk(const GzipBuffered& reader) {
    const size_t available = reader.chunk_remaining();
    if (available < 2) {
        return nullptr;
    }
    return static_cast<const char*>(std::memchr(reader.chunk_pointer(), '\n', available - 1));
}

// The line at the reader's current byte split at its first tab, when the
// line lies in the chunk before the chunk's last byte and has a tab.
bool two_fields_in_chunk(const GzipBuffered& reader, const char*& tab, const char*& newline) {
    newline = line_in_chunk(reader);
    if (newline == nullptr) {
        return false;
    }
    const char* begin = reader.chunk_pointer();
    tab = static_cast<const char*>(std::memchr(begin, '\t', static_cast<size_t>(newline - begin)));
    return tab != nullptr;
}

// Moves the reader past a line taken in place up to its newline: what
// parsing its fields would have done, and the reader stays valid, since the
// newline was not the chunk's last byte.
void skip_line(GzipBuffered& reader, bool& valid, const char* newline) {
    reader.skip(static_cast<size_t>(newline - reader.chunk_pointer()) + 1);
    valid = true;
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
                     // A well-formed line in the chunk is taken in place;
                     // any other is parsed field by field from its start.
                     unsigned long long length;
                     const char* newline = line_in_chunk(reader);
                     if (newline != nullptr && canonical_decimal(reader.chunk_pointer(), newline, length)) {
                         line_bytes.push_back(length);
                         skip_line(reader, valid, newline);
                         return;
                     }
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
                     unsigned long long length;
                     const char* tab;
                     const char* newline;
                     if (two_fields_in_chunk(reader, tab, newline) && canonical_decimal(tab + 1, newline, length)) {
                         result.names.emplace_back(reader.chunk_pointer(), tab);
                         result.line_bytes.push_back(length);
                         skip_line(reader, valid, newline);
                         return;
                     }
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
                     unsigned long long length;
                     unsigned long long size;
                     const char* tab;
                     const char* newline;
                     if (two_fields_in_chunk(reader, tab, newline) &&
                         canonical_decimal(reader.chunk_pointer(), tab, length) &&
                         canonical_decimal(tab + 1, newline, size)) {
                         result.line_bytes.push_back(length);
                         result.sizes.push_back(size);
                         skip_line(reader, valid, newline);
                         return;
                     }
                     result.line_bytes.push_back(parse_integer_field<FieldType::MIDDLE>(reader, valid, path, line));
                     result.sizes.push_back(parse_integer_field<FieldType::LAST>(reader, valid, path, line));
                 });
    check_cumulative_bytes(result.line_bytes);
    return result;
}

}  // namespace internal
}  // namespace tarvo
