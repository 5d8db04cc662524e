#include "tarvo/format/range_loaders.hpp"

#include <cstring>
#include <stdexcept>

#include "streamkit/bounded_reader.hpp"
#include "streamkit/buffered_reader.hpp"
#include "streamkit/file_source.hpp"
#include "streamkit/read_ahead_reader.hpp"
#include "streamkit/reader.hpp"
#include "tarvo/format/field_parsing.hpp"

namespace tarvo {
namespace format {

namespace {

using FileReader = streamkit::BufferedReader<streamkit::ReadAheadReader>;
using MemoryReader = streamkit::BufferedReader<streamkit::MemoryReader>;

// Reads the lines of a range file from `reader` and calls read_line(reader,
// line, keep) once per line to parse that line's fields, keep them when
// `keep` says so and return the line's length. Reading line index max_lines
// fails with limit_rule (after that line's fields were parsed), so the
// line counter never wraps; reading stops after limits.read lines. Once
// every line read has been parsed, fails when the sum of (length + 1) over
// them exceeds 2^64 - 1. Returns the number of lines read.
//
// cut_off() says whether the source stopped at its bound of `bound` bytes
// rather than at the file's end: whatever a parse makes of a file cut there
// is reported as the file being too large, not as the fault of its content.
template<class Reader, class CutOff, class ReadLine>
unsigned long long read_lines(Reader& reader, const std::string& path, const RangeLimits& limits,
                              unsigned long long own_limit, streamkit::Rule limit_rule,
                              unsigned long long bound, CutOff cut_off, ReadLine read_line) {
    const unsigned long long max_lines = limits.max_lines.value_or(own_limit);
    if (!reader.valid() || limits.read == 0) {
        return 0;
    }
    unsigned long long sum = 0;
    bool overflow = false;
    unsigned long long line = 0;
    while (true) {
        unsigned long long length;
        try {
            length = read_line(reader, line, line < limits.keep);
        } catch (const std::runtime_error&) {
            if (cut_off()) {
                throw inflated_size_fault(path, bound);
            }
            throw;
        }
        if (line == max_lines) {
            throw streamkit::Fault(limit_rule, path);
        }
        // Testing against the room left cannot overflow, unlike adding first.
        if (!overflow && length >= ~sum) {
            overflow = true;
        }
        sum += length + 1;
        ++line;
        if (!reader.valid() || line == limits.read) {
            break;
        }
    }
    if (line != limits.read && cut_off()) {
        throw inflated_size_fault(path, bound);
    }
    if (overflow) {
        throw streamkit::Fault(streamkit::Rule::byte_sum_overflow, path);
    }
    return line;
}

// read_lines over the range file at path, inflated on `worker`. The
// inflated file may not pass what its lines can take: line_bytes for each
// line up to limits.read, plus the names' bytes for a named layout (which
// without name_bytes is bounded by unbounded_bytes alone).
template<class ReadLine>
unsigned long long stream_lines(const std::string& path, streamkit::Worker& worker, const RangeLimits& limits,
                                unsigned long long own_limit, streamkit::Rule limit_rule,
                                unsigned long long line_bytes, bool named, ReadLine read_line) {
    unsigned long long bound = limits.unbounded_bytes;
    if (limits.read != all_lines && (!named || limits.name_bytes)) {
        const unsigned long long names = named ? *limits.name_bytes : 0;
        bound = limits.read > (all_lines - names) / line_bytes ? all_lines : limits.read * line_bytes + names;
    }
    const std::unique_ptr<streamkit::Reader> file = streamkit::open_gzip_file(path);
    streamkit::BoundedReader source(*file, bound);
    streamkit::ReadAheadReader ahead(source, worker);
    FileReader reader(ahead);
    return read_lines(reader, path, limits, own_limit, limit_rule, bound,
                      [&]() { return !reader.valid() && source.exceeded(); }, read_line);
}

// read_lines over the inflated text of a range file held in memory, whose
// inflating was bounded already.
template<class ReadLine>
unsigned long long memory_lines(const char* text, size_t size, const std::string& path, const RangeLimits& limits,
                                unsigned long long own_limit, streamkit::Rule limit_rule, ReadLine read_line) {
    streamkit::MemoryReader source(text, size);
    MemoryReader reader(source);
    return read_lines(reader, path, limits, own_limit, limit_rule, size, []() { return false; }, read_line);
}

// The newline of the line at the reader's current byte, when the reader
// holds it; null otherwise.
template<class Reader>
const char* newline_held(const Reader& reader) {
    return static_cast<const char*>(std::memchr(reader.data(), '\n', reader.held()));
}

// The line at the reader's current byte split at its first tab, when the
// reader holds the whole line and it has a tab.
template<class Reader>
bool two_fields_held(const Reader& reader, const char*& tab, const char*& newline) {
    newline = newline_held(reader);
    if (newline == nullptr) {
        return false;
    }
    tab = static_cast<const char*>(std::memchr(reader.data(), '\t', static_cast<size_t>(newline - reader.data())));
    return tab != nullptr;
}

// Moves the reader past a line taken in place, up to its newline.
template<class Reader>
void skip_line(Reader& reader, const char* newline) {
    reader.skip(static_cast<size_t>(newline - reader.data()) + 1);
}

// The line parsers of the three layouts: each parses one line at the
// reader's current byte, keeps its fields in `result` when asked, and
// returns the line's length.
struct PlainLine {
    const std::string& path;
    Ranges& result;
    template<class Reader>
    unsigned long long operator()(Reader& reader, unsigned long long line, bool keep) const {
        // A well-formed line held whole is taken in place; any other is
        // parsed field by field from its start.
        unsigned long long length;
        const char* newline = newline_held(reader);
        if (newline != nullptr && canonical_decimal(reader.data(), newline, length)) {
            skip_line(reader, newline);
        } else {
            length = parse_integer_field<FieldType::LAST>(reader, path, line);
        }
        if (keep) {
            result.line_bytes.push_back(length);
        }
        return length;
    }
};

struct NamedLine {
    const std::string& path;
    NamedRanges& result;
    const NameVisitor& visit;
    std::string& name;
    template<class Reader>
    unsigned long long operator()(Reader& reader, unsigned long long line, bool keep) const {
        unsigned long long length;
        const char* tab;
        const char* newline;
        if (two_fields_held(reader, tab, newline) && canonical_decimal(tab + 1, newline, length)) {
            name.assign(reader.data(), tab);
            skip_line(reader, newline);
        } else {
            name = parse_string_field<FieldType::MIDDLE>(reader, path, line);
            length = parse_integer_field<FieldType::LAST>(reader, path, line);
        }
        if (visit) {
            visit(line, name);
        }
        if (keep) {
            result.names.push_back(name);
            result.line_bytes.push_back(length);
        }
        return length;
    }
};

struct SizedLine {
    const std::string& path;
    RangesWithSizes& result;
    template<class Reader>
    unsigned long long operator()(Reader& reader, unsigned long long line, bool keep) const {
        unsigned long long length;
        unsigned long long size;
        const char* tab;
        const char* newline;
        if (two_fields_held(reader, tab, newline) && canonical_decimal(reader.data(), tab, length) &&
            canonical_decimal(tab + 1, newline, size)) {
            skip_line(reader, newline);
        } else {
            length = parse_integer_field<FieldType::MIDDLE>(reader, path, line);
            size = parse_integer_field<FieldType::LAST>(reader, path, line);
        }
        if (keep) {
            result.line_bytes.push_back(length);
            result.sizes.push_back(size);
        }
        return length;
    }
};

constexpr streamkit::Rule plain_limit = streamkit::Rule::lines_over_64_bits;
constexpr streamkit::Rule sized_limit = streamkit::Rule::lines_over_32_bits;
constexpr streamkit::Rule named_limit = streamkit::Rule::named_lines_over_32_bits;

}  // namespace

streamkit::Fault inflated_size_fault(const std::string& path, unsigned long long bound) {
    return streamkit::Fault(streamkit::Rule::inflated_too_large, path, {std::to_string(bound)});
}

RangeLimits limits_for(const std::string& described_path, std::optional<unsigned long long> count) {
    RangeLimits limits;
    // Anything but a regular file is refused when its checker opens it.
    const std::optional<unsigned long long> size = streamkit::regular_file_size(described_path);
    if (!size) {
        limits.keep = 0;
    } else {
        limits.keep = *size + 1;
        if (!count) {
            limits.read = limits.keep;
        }
    }
    if (count && *count < all_lines) {
        limits.read = *count + 1;
    }
    return limits;
}

Ranges load_ranges(const std::string& path, streamkit::Worker& worker, const RangeLimits& limits) {
    Ranges result;
    result.lines =
        stream_lines(path, worker, limits, max_range_lines, plain_limit, 21, false, PlainLine{path, result});
    return result;
}

NamedRanges load_named_ranges(const std::string& path, streamkit::Worker& worker, const RangeLimits& limits,
                              const NameVisitor& visit) {
    NamedRanges result;
    std::string name;
    result.lines = stream_lines(path, worker, limits, max_sized_range_lines, named_limit, 22, true,
                                NamedLine{path, result, visit, name});
    return result;
}

RangesWithSizes load_ranges_with_sizes(const std::string& path, streamkit::Worker& worker,
                                       const RangeLimits& limits) {
    RangesWithSizes result;
    result.lines = stream_lines(path, worker, limits, max_sized_range_lines, sized_limit, 42, false,
                                SizedLine{path, result});
    return result;
}

Ranges parse_ranges(const char* text, size_t size, const std::string& path, const RangeLimits& limits) {
    Ranges result;
    result.lines =
        memory_lines(text, size, path, limits, max_range_lines, plain_limit, PlainLine{path, result});
    return result;
}

NamedRanges parse_named_ranges(const char* text, size_t size, const std::string& path, const RangeLimits& limits) {
    NamedRanges result;
    std::string name;
    const NameVisitor visit;
    result.lines = memory_lines(text, size, path, limits, max_sized_range_lines, named_limit,
                                NamedLine{path, result, visit, name});
    return result;
}

RangesWithSizes parse_ranges_with_sizes(const char* text, size_t size, const std::string& path,
                                        const RangeLimits& limits) {
    RangesWithSizes result;
    result.lines = memory_lines(text, size, path, limits, max_sized_range_lines, sized_limit,
                                SizedLine{path, result});
    return result;
}

}  // namespace format
}  // namespace tarvo
