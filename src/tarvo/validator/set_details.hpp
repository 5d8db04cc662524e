// The sets file of a database: sets.tsv (name, description) and its gzip
// copy sets.tsv.gz (name, description, size).
#ifndef TARVO_VALIDATOR_SET_DETAILS_HPP
#define TARVO_VALIDATOR_SET_DETAILS_HPP

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/validator/file_and_copy.hpp"
#include "tarvo/format/field_parsing.hpp"

namespace tarvo {
namespace validator {

// When the reader holds the whole line at its current byte,
// "name<TAB>description<NEWLINE>" with neither field holding a tab, sets
// name and description, moves past the newline and returns true: what the
// two field parsers would do. Returns false, having moved nothing, for any
// other line.
template<class Reader>
bool take_set_line(Reader& reader, std::string& name, std::string& description) {
    const char* line = reader.data();
    const char* newline = static_cast<const char*>(std::memchr(line, '\n', reader.held()));
    if (newline == nullptr) {
        return false;
    }
    const char* tab = static_cast<const char*>(std::memchr(line, '\t', static_cast<size_t>(newline - line)));
    if (tab == nullptr || std::memchr(tab + 1, '\t', static_cast<size_t>(newline - tab - 1)) != nullptr) {
        return false;
    }
    name.assign(line, tab);
    description.assign(tab + 1, newline);
    reader.skip(static_cast<size_t>(newline - line) + 1);
    return true;
}

// When the reader holds "name<TAB>description<TAB>" at its current byte,
// moves past those bytes and returns true: what parsing the two fields and
// finding them equal would do. Returns false, having moved nothing,
// otherwise.
template<class Reader>
bool skip_repeated_fields(Reader& reader, const std::string& name, const std::string& description) {
    const size_t length = name.size() + 1 + description.size() + 1;
    if (length > reader.held()) {
        return false;
    }
    const char* p = reader.data();
    if (std::memcmp(p, name.data(), name.size()) != 0 || p[name.size()] != '\t' ||
        std::memcmp(p + name.size() + 1, description.data(), description.size()) != 0 || p[length - 1] != '\t') {
        return false;
    }
    reader.skip(length);
    return true;
}

// Walks sets.tsv at path and its gzip copy path + ".gz" in step
// (walk_file_and_copy), checking that the copy repeats each name and
// description and that its size column equals sizes. Calls
// callback(index, name, description) once per set, in order, after that
// line passed every check. Throws std::runtime_error at the first fault;
// parse errors in either file name the plain path.
template<class Callback>
void check_set_details(const std::string& path, const std::vector<unsigned long long>& line_bytes,
                       const std::vector<unsigned long long>& sizes, streamkit::Worker& worker, Callback callback) {
    class SetLines {
    public:
        SetLines(const std::string& path, const std::vector<unsigned long long>& sizes, Callback& callback)
            : path_(path), sizes_(sizes), callback_(callback) {}

        void plain_line(PlainReader& reader, unsigned long long line) {
            if (!take_set_line(reader, name_, description_)) {
                name_ = format::parse_string_field<format::FieldType::MIDDLE>(reader, path_, line);
                description_ = format::parse_string_field<format::FieldType::LAST>(reader, path_, line);
            }
        }

        void copy_line(CopyReader& reader, unsigned long long line) {
            if (!skip_repeated_fields(reader, name_, description_)) {
                if (!format::same_string_field<format::FieldType::MIDDLE>(reader, name_, path_, line)) {
                    throw streamkit::Fault(streamkit::Rule::copy_field_differs, path_, streamkit::AtLine{line},
                                           {"name"});
                }
                if (!format::same_string_field<format::FieldType::MIDDLE>(reader, description_, path_, line)) {
                    throw streamkit::Fault(streamkit::Rule::copy_field_differs, path_, streamkit::AtLine{line},
                                           {"description"});
                }
            }
            if (format::parse_integer_field<format::FieldType::LAST>(reader, path_, line) != sizes_[line]) {
                throw streamkit::Fault(streamkit::Rule::copy_count_differs, path_ + ".gz", streamkit::AtLine{line},
                                       {"size"});
            }
        }

        void accept(unsigned long long line) { callback_(line, name_, description_); }

        // The copy adds a tab and the set's size.
        static size_t copy_extra_bytes() { return 21; }
        void copy_too_long(unsigned long long) {}

    private:
        const std::string& path_;
        const std::vector<unsigned long long>& sizes_;
        Callback& callback_;
        std::string name_;
        std::string description_;
    };

    SetLines lines(path, sizes, callback);
    walk_file_and_copy(path, true, line_bytes, Wording::TABLE_NAMING_COPY_END, worker, lines);
}

}  // namespace validator
}  // namespace tarvo

#endif
