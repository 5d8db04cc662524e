// Index lines: the lines of set2gene.tsv, gene2set.tsv, tokens-names.tsv and
// tokens-descriptions.tsv, each a list of unsigned decimal integers
// separated by single tabs (an empty line is an empty list), and how a
// checker reads them.
#ifndef TARVO_FORMAT_INDEX_LINES_HPP
#define TARVO_FORMAT_INDEX_LINES_HPP

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tarvo/format/field_parsing.hpp"

namespace tarvo {
namespace format {

// Bytes past a range given to parse_index_fields that it may read (never
// use); a BufferedReader's padding covers them.
constexpr size_t index_padding = 64;

// Appends the values of the fields [begin, end), held in memory and ended
// at `end` by a tab or newline, when they are well formed: canonical
// decimal integers below 2^64 separated by single tabs. Returns false, with
// values as they were, for anything else, an empty range included.
bool parse_index_fields(const char* begin, const char* end, std::vector<unsigned long long>& values);

// Decodes in place the values of one index line, as written (the first
// index, then differences of at least 1), into the indices they stand for,
// each below upper_bound. Throws the fault of a duplicate index for a
// difference of 0 and of an out-of-range index for an index at or past the
// bound, checking the values in order.
void decode_index_deltas(unsigned long long* values, size_t count, unsigned long long upper_bound,
                         const std::string& path, unsigned long long line);

// Reads the index line at the reader's current byte (the reader must be
// valid), its newline included, appending its values. Fields the reader
// holds whole are parsed in place and a field that goes on past them byte
// by byte, as is the rest of a line found faulty: a faulty line throws what
// parsing it byte by byte throws (naming path and line), having read no
// further into the stream than that does.
template<class Reader>
void read_index_line(Reader& reader, const std::string& path, unsigned long long line,
                     std::vector<unsigned long long>& values) {
    static_assert(Reader::padding >= index_padding, "the reader must hold the padding parse_index_fields reads");
    if (reader.get() == '\n') {
        reader.advance();
        return;
    }
    bool in_place = true;
    while (true) {
        if (in_place) {
            // The fields up to the line's newline, or up to the last tab held.
            const char* begin = reader.data();
            const size_t held = reader.held();
            const char* end = static_cast<const char*>(std::memchr(begin, '\n', held));
            const bool whole = end != nullptr;
            if (!whole) {
                end = begin + held;
                while (end > begin && end[-1] != '\t') {
                    --end;
                }
                end = end > begin ? end - 1 : nullptr;
            }
            if (end != nullptr) {
                if (parse_index_fields(begin, end, values)) {
                    reader.skip(static_cast<size_t>(end - begin) + 1);
                    if (whole) {
                        return;
                    }
                    continue;
                }
                in_place = false;
            }
        }
        const auto field = parse_integer_field<FieldType::ANY>(reader, path, line);
        values.push_back(field.first);
        if (field.second) {
            return;
        }
    }
}

// Lines longer than this are not gathered whole.
constexpr size_t max_gathered_line = size_t{1} << 20;

// Extends the reader until it holds the whole line at its current byte and
// returns the line's length, newline included; 0 when the line is longer
// than max_gathered_line or the stream ends before its newline.
template<class Reader>
size_t gather_line(Reader& reader) {
    size_t searched = 0;
    while (true) {
        const void* newline = std::memchr(reader.data() + searched, '\n', reader.held() - searched);
        if (newline != nullptr) {
            return static_cast<size_t>(static_cast<const char*>(newline) - reader.data()) + 1;
        }
        searched = reader.held();
        if (searched >= max_gathered_line || !reader.extend()) {
            return 0;
        }
    }
}

// Moves the reader past the line at its current byte when that line repeats
// [text, text + size) (a line with its newline) byte for byte, and returns
// true. Reads past the bytes held only while every byte so far matched.
// Otherwise moves nothing and returns false.
template<class Reader>
bool skip_repeated_line(Reader& reader, const char* text, size_t size) {
    size_t matched = 0;
    while (true) {
        const size_t compared = std::min(size, reader.held());
        if (std::memcmp(reader.data() + matched, text + matched, compared - matched) != 0) {
            return false;
        }
        matched = compared;
        if (matched == size) {
            reader.skip(size);
            return true;
        }
        if (!reader.extend()) {
            return false;
        }
    }
}

}  // namespace format
}  // namespace tarvo

#endif
