// The sets file of a database: sets.tsv (name, description), its gzip copy
// sets.tsv.gz (name, description, size) and the tokens that set names and
// descriptions yield for the search indexes.
#ifndef TARVO_SET_DETAILS_HPP
#define TARVO_SET_DETAILS_HPP

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "../streamkit/buffered_reader.hpp"
#include "../streamkit/reader.hpp"
#include "field_parsing.hpp"

namespace tarvo {
namespace internal {

// Token -> strictly increasing indices of the sets whose text yields it.
using TokenMap = std::unordered_map<std::string, std::vector<unsigned long long>>;

// Splits text into tokens and records set_index once under each distinct
// token. A token is a maximal run of ASCII letters (lower-cased), digits and
// dashes; every other byte, including every byte of 128 and above, separates
// tokens whatever the locale. Callers must visit sets in increasing index
// order, which keeps every list in the map strictly increasing.
void add_tokens(unsigned long long set_index, const std::string& text, TokenMap& tokens);

// Walks sets.tsv at path and its gzip copy path + ".gz" in step, checking
// that the plain file has exactly line_bytes.size() lines of the recorded
// lengths, that the copy repeats each name and description, and that its size
// column equals sizes. Calls callback(index, name, description) once per set,
// in order, after that line passed every check. Gzip content after the line
// matching the plain file's last line is not read. Throws std::runtime_error
// at the first fault; parse errors in either file name the plain path.
template<class Callback>
void check_set_details(const std::string& path, const std::vector<unsigned long long>& line_bytes,
                       const std::vector<unsigned long long>& sizes, Callback callback) {
    streamkit::RawFileReader plain_source(path.c_str());
    const std::string gzip_path = path + ".gz";
    streamkit::GzipFileReader gzip_source(gzip_path.c_str());
    streamkit::SerialBufferedReader<char, streamkit::RawFileReader*> plain(&plain_source,
                                                                           streamkit::default_buffer_size);
    streamkit::SerialBufferedReader<char, streamkit::GzipFileReader*> gzip(&gzip_source,
                                                                           streamkit::default_buffer_size);

    const unsigned long long expected = line_bytes.size();
    bool plain_valid = plain.valid();
    bool gzip_valid = gzip.valid();
    unsigned long long lines_read = 0;

    if (plain_valid) {
        for (unsigned long long i = 0;; ++i) {
            const size_t start = plain.position();
            const std::string name = parse_string_field<FieldType::MIDDLE>(plain, plain_valid, path, i);
            const std::string description = parse_string_field<FieldType::LAST>(plain, plain_valid, path, i);

            if (i == expected) {
                throw std::runtime_error("number of lines in '" + path +
                                         "' exceeds that expected from its '*.ranges.gz' file " +
                                         append_line_number(expected));
            }
            if (plain.position() - start - 1 != line_bytes[i]) {
                throw std::runtime_error("number of bytes per line in '" + path +
                                         "' is not the same as that expected from the '*.ranges.gz' file " +
                                         append_line_number(i));
            }
            if (!gzip_valid) {
                throw std::runtime_error("early termination of the Gzipped version of '" + path + "'" +
                                         append_line_number(i));
            }
            if (parse_string_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != name) {
                throw std::runtime_error("different name in '" + path + "' compared to its Gzipped version " +
                                         append_line_number(i));
            }
            if (parse_string_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != description) {
                throw std::runtime_error("different description in '" + path +
                                         "' compared to its Gzipped version " + append_line_number(i));
            }
            if (parse_integer_field<FieldType::LAST>(gzip, gzip_valid, path, i) != sizes[i]) {
                throw std::runtime_error("different size in '" + path +
                                         ".gz' compared to its '*.ranges.gz' file " + append_line_number(i));
            }

            callback(i, name, description);

            if (!plain_valid) {
                lines_read = i + 1;
                break;
            }
        }
    }

    if (lines_read != expected) {
        throw std::runtime_error("number of lines in '" + path +
                                 "' is less than that expected from its '*.ranges.gz' file " +
                                 append_line_number(lines_read));
    }
}

}  // namespace internal
}  // namespace tarvo

#endif
