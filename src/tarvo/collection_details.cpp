/*
 * Reads a collections file and its gzip copy side by side, a line at a time, and throws at the
 * first disagreement. For each line the plain file's fields are parsed first and the line's length
 * compared with line_bytes; then the copy's fields are parsed and compared, together with a
 * further number that must equal the entry in sizes. Surplus lines in the plain file are caught
 * inside the loop, and missing ones after it.
 */
#include "collection_details.hpp"

#include <stdexcept>

#include "../streamkit/buffered_reader.hpp"
#include "../streamkit/reader.hpp"
#include "field_parsing.hpp"

namespace tarvo {
namespace internal {

namespace {

[[noreturn]] void throw_gzip_mismatch(const char* field, const std::string& path, unsigned long long line) {
    throw std::runtime_error(std::string("different ") + field + " in '" + path +
                             "' compared to its Gzipped version " + append_line_number(line));
}

}  // namespace

void check_collection_details(const std::string& path, const std::vector<unsigned long long>& line_bytes,
                              const std::vector<unsigned long long>& sizes) {
    // The sources are declared before the buffered readers that point to them, so they are
    // destroyed after those readers.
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

    // An empty plain file skips the loop and leaves lines_read at 0, which passes only if no lines
    // were expected.
    if (plain_valid) {
        for (unsigned long long i = 0;; ++i) {
            const size_t start = plain.position();
            const std::string title = parse_string_field<FieldType::MIDDLE>(plain, plain_valid, path, i);
            const std::string description = parse_string_field<FieldType::MIDDLE>(plain, plain_valid, path, i);
            const unsigned long long species = parse_integer_field<FieldType::MIDDLE>(plain, plain_valid, path, i);
            const std::string maintainer = parse_string_field<FieldType::MIDDLE>(plain, plain_valid, path, i);
            const std::string source = parse_string_field<FieldType::LAST>(plain, plain_valid, path, i);

            // This must come before line_bytes[i] and sizes[i] are read, since i is then one past
            // their last entry: with 3 lines expected, the fourth has i = 3. The surplus line has
            // been parsed by now, so a parse error in it is reported instead.
            if (i == expected) {
                throw std::runtime_error("number of lines in '" + path +
                                         "' exceeds that expected from its '*.ranges.gz' file " +
                                         append_line_number(expected));
            }
            // The 1 taken off leaves out the line's ending: a line that moves the position from 0
            // to 43 counts as 42 bytes.
            if (plain.position() - start - 1 != line_bytes[i]) {
                throw std::runtime_error("number of bytes per line in '" + path +
                                         "' is not the same as that expected from the '*.ranges.gz' file " +
                                         append_line_number(i));
            }
            // Tested before the copy is parsed, so that a copy with fewer lines gets this message
            // and not a parse error.
            if (!gzip_valid) {
                throw std::runtime_error("early termination of the Gzipped version of '" + path + "'");
            }

            // Parse errors in the copy name the plain path, like those of the plain file.
            if (parse_string_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != title) {
                throw_gzip_mismatch("title", path, i);
            }
            // Each parse moves the copy's reader on by one field, so these comparisons must stay
            // in the order of the fields in the file.
            if (parse_string_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != description) {
                throw_gzip_mismatch("description", path, i);
            }
            if (parse_integer_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != species) {
                throw_gzip_mismatch("species", path, i);
            }
            if (parse_string_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != maintainer) {
                throw_gzip_mismatch("maintainer", path, i);
            }
            // The source ends the plain line but is a middle field here, because the copy's line
            // goes on with the number checked next.
            if (parse_string_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != source) {
                throw_gzip_mismatch("source", path, i);
            }
            // The loop's bound comes from line_bytes alone, so sizes must have at least as many
            // entries.
            if (parse_integer_field<FieldType::LAST>(gzip, gzip_valid, path, i) != sizes[i]) {
                throw std::runtime_error("different number in '" + path +
                                         ".gz' compared to its '*.ranges.gz' file " + append_line_number(i));
            }

            if (!plain_valid) {
                // The loop's only exit without an exception: if the last line has i = 2,
                // lines_read becomes 3.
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
