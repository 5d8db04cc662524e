/*
 * Checks the collections table against its gzip copy while holding only one line's fields. For
 * each line, walk_file_and_copy has plain_line store the fields, and copy_line then reads the
 * copy's fields in the same order and compares them with the stored ones. The first difference
 * throws, which ends the walk.
 */
#include "tarvo/validator/collection_details.hpp"

#include <stdexcept>

#include "tarvo/validator/file_and_copy.hpp"
#include "tarvo/format/field_parsing.hpp"

namespace tarvo {
namespace validator {

namespace {

[[noreturn]] void throw_copy_mismatch(const char* field, const std::string& path, unsigned long long line) {
    throw streamkit::Fault(streamkit::Rule::copy_field_differs, path, streamkit::AtLine{line}, {field});
}

class CollectionLines {
public:
    CollectionLines(const std::string& path, const std::vector<unsigned long long>& sizes)
        : path_(path), sizes_(sizes) {}

    // The fields are overwritten on each call, so copy_line must run before the next plain line is
    // read. LAST ends the line at source, and the walk measures the line's length from where this
    // stops.
    void plain_line(PlainReader& reader, unsigned long long line) {
        title_ = format::parse_string_field<format::FieldType::MIDDLE>(reader, path_, line);
        description_ = format::parse_string_field<format::FieldType::MIDDLE>(reader, path_, line);
        species_ = format::parse_integer_field<format::FieldType::MIDDLE>(reader, path_, line);
        maintainer_ = format::parse_string_field<format::FieldType::MIDDLE>(reader, path_, line);
        source_ = format::parse_string_field<format::FieldType::LAST>(reader, path_, line);
    }

    // Parse errors in the copy name the plain path, like those of the plain file.
    void copy_line(CopyReader& reader, unsigned long long line) {
        if (!format::same_string_field<format::FieldType::MIDDLE>(reader, title_, path_, line)) {
            throw_copy_mismatch("title", path_, line);
        }
        if (!format::same_string_field<format::FieldType::MIDDLE>(reader, description_, path_, line)) {
            throw_copy_mismatch("description", path_, line);
        }
        if (format::parse_integer_field<format::FieldType::MIDDLE>(reader, path_, line) != species_) {
            throw_copy_mismatch("species", path_, line);
        }
        if (!format::same_string_field<format::FieldType::MIDDLE>(reader, maintainer_, path_, line)) {
            throw_copy_mismatch("maintainer", path_, line);
        }
        // Source ends the plain line but not the copy's, where the number follows it, hence MIDDLE
        // here and LAST in plain_line.
        if (!format::same_string_field<format::FieldType::MIDDLE>(reader, source_, path_, line)) {
            throw_copy_mismatch("source", path_, line);
        }
        // The walk rejects a line past the end of line_bytes before it calls copy_line, so this
        // index is in range as long as sizes has at least as many entries as line_bytes.
        if (format::parse_integer_field<format::FieldType::LAST>(reader, path_, line) != sizes_[line]) {
            throw streamkit::Fault(streamkit::Rule::copy_count_differs, path_ + ".gz", streamkit::AtLine{line},
                                   {"number"});
        }
    }

    void accept(unsigned long long) {}

    // The copy adds a tab and the number of sets.
    static size_t copy_extra_bytes() { return 21; }
    // Returning without a throw leaves the walk to report the overlong line with its own
    // copy_line_too_long fault.
    void copy_too_long(unsigned long long) {}

private:
    const std::string& path_;
    const std::vector<unsigned long long>& sizes_;
    std::string title_;
    std::string description_;
    unsigned long long species_ = 0;
    std::string maintainer_;
    std::string source_;
};

}  // namespace

void check_collection_details(const std::string& path, const std::vector<unsigned long long>& line_bytes,
                              const std::vector<unsigned long long>& sizes, streamkit::Worker& worker) {
    CollectionLines lines(path, sizes);
    walk_file_and_copy(path, true, line_bytes, Wording::TABLE, worker, lines);
}

}  // namespace validator
}  // namespace tarvo
