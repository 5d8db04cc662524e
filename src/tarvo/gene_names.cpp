/*
 * Counts the genes described by a group of gzip name files, throwing at the first fault met. The
 * validate_genes that takes only a prefix picks the layout from the version file, gets the types
 * from read_gene_types or list_gene_types, and hands them to the other validate_genes. That one
 * runs check_genes on one type's file after another and holds each line count against the first.
 * Files are read through a buffer, so their size does not set the memory used.
 */
#include "gene_names.hpp"

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include "../streamkit/buffered_reader.hpp"
#include "../streamkit/reader.hpp"
#include "field_parsing.hpp"
#include "version.hpp"

namespace tarvo {

namespace internal {

namespace {

constexpr const char* gene_file_suffix = ".tsv.gz";

bool is_ascii_alphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// text must end with an opening quote, since only the closing one is added after the path.
[[noreturn]] void throw_with_path(const char* text, const std::string& path) {
    throw std::runtime_error(std::string(text) + path + "'");
}

// The sizes are compared first because the subtraction would wrap round for a text shorter than
// the suffix.
bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<std::string> read_gene_types(const std::string& path) {
    streamkit::RawFileReader source(path.c_str());
    std::vector<unsigned char> buffer(streamkit::default_buffer_size);
    size_t got = source.read(buffer.data(), buffer.size());
    if (got == 0) {
        throw_with_path("expected at least one gene identifier type in '", path);
    }
    std::vector<std::string> types;
    // Outlives each chunk, so a type split between two reads is joined: "ens" ending one and
    // "embl" starting the next give "ensembl".
    std::string current;
    while (true) {
        for (size_t i = 0; i < got; ++i) {
            char c = static_cast<char>(buffer[i]);
            if (c == '\n') {
                if (current.empty()) {
                    throw_with_path("empty gene identifier type in '", path);
                }
                types.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is emptied before the next
                // type is gathered.
                current.clear();
            } else if (is_ascii_alphanumeric(c)) {
                current.push_back(c);
            } else {
                throw_with_path("gene identifier type should only contain alphanumeric characters in '", path);
            }
        }
        // A short chunk is the last one.
        if (got < buffer.size()) {
            break;
        }
        // Reached only after a full buffer; a file whose size is an exact multiple of the buffer's
        // ends with a read of 0.
        got = source.read(buffer.data(), buffer.size());
        if (got == 0) {
            break;
        }
    }
    // Bytes left over mean that the last line had no newline.
    if (!current.empty()) {
        throw_with_path("premature termination of gene identifier type in '", path);
    }
    return types;
}

std::vector<std::string> list_gene_types(const std::string& prefix) {
    namespace fs = std::filesystem;
    const fs::path prefix_path(prefix);
    fs::path directory = prefix_path.parent_path();
    // A bare name such as "genes_" lives in the working directory; an empty
    // path would not open.
    if (directory.empty()) {
        directory = ".";
    }
    // Empty when the prefix ends in a slash; every name in the directory that ends with the suffix
    // then matches.
    const std::string name_part = prefix_path.filename().string();
    const std::string suffix = gene_file_suffix;

    std::vector<std::string> types;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        // The name part and the suffix must not share bytes: with the name
        // part "x.tsv", "x.tsv.gz" is not a file of type ".gz", since
        // prefix + ".gz" + suffix names another file.
        if (name.size() < name_part.size() + suffix.size() || name.compare(0, name_part.size(), name_part) != 0 ||
            !ends_with(name, suffix)) {
            continue;
        }
        // With the name part "genes_", "genes_symbol.tsv.gz" has 19 - 6 - 7 = 6 bytes left from
        // position 6, "symbol".
        types.push_back(name.substr(name_part.size(), name.size() - name_part.size() - suffix.size()));
    }
    return types;
}

unsigned long long check_genes(const std::string& path, unsigned long long max_lines) {
    streamkit::GzipFileReader source(path.c_str());
    streamkit::SerialBufferedReader<char, streamkit::GzipFileReader*> reader(&source,
                                                                            streamkit::default_buffer_size);
    bool valid = reader.valid();
    if (!valid) {
        return 0;
    }
    std::unordered_set<std::string> names;
    unsigned long long line = 0;
    while (true) {
        // A newline at the start of a line is a gene without names, which is accepted and counted;
        // an empty field anywhere else throws.
        if (reader.get() == '\n') {
            valid = reader.advance();
        } else {
            // Cleared for each line, so a name may recur on different lines but not within one.
            names.clear();
            while (true) {
                auto field = parse_string_field<FieldType::ANY>(reader, valid, path, line);
                if (field.first.empty()) {
                    throw std::runtime_error("empty name detected in '" + path + "' " + append_line_number(line));
                }
                if (names.count(field.first) != 0) {
                    throw std::runtime_error("duplicated names detected in '" + path + "' " +
                                             append_line_number(line));
                }
                // The line's last name has been checked by now and needs no storing, as nothing
                // follows to compare with it.
                if (field.second) {
                    break;
                }
                names.insert(std::move(field.first));
            }
        }
        // line still excludes the line just read, so exactly max_lines lines pass: with a limit of
        // 2, the third line finds line at 2 and throws.
        if (line == max_lines) {
            throw std::runtime_error("number of lines should fit in a 32-bit integer");
        }
        ++line;
        if (!valid) {
            return line;
        }
    }
}

}  // namespace internal

unsigned long long validate_genes(const std::string& prefix, const std::vector<std::string>& types) {
    if (types.empty()) {
        throw std::runtime_error("at least one gene name type should be present");
    }
    unsigned long long reference = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        unsigned long long count = internal::check_genes(prefix + types[i] + internal::gene_file_suffix);
        // Tested by position, not by a zero reference, because a first file without lines makes 0
        // the count that the others must match.
        if (i == 0) {
            reference = count;
        } else if (count != reference) {
            throw std::runtime_error("inconsistent number of genes between types (" + std::to_string(reference) +
                                     " for " + types[0] + ", " + std::to_string(count) + " for " + types[i] +
                                     ")");
        }
    }
    return reference;
}

unsigned long long validate_genes(const std::string& prefix) {
    namespace fs = std::filesystem;
    const std::string version_path = prefix + "gene-version.tsv";
    // symlink_status: any entry counts, a dangling link too, so that it is
    // reported as unreadable instead of silently choosing the listed layout.
    if (fs::exists(fs::symlink_status(fs::path(version_path)))) {
        Version version = internal::check_version(version_path);
        // Tuples compare part by part as numbers, so 0.10.0 passes, while 0.1.9 falls through to
        // the listed layout.
        if (std::tie(version.major, version.minor, version.patch) >= std::make_tuple(0, 2, 0)) {
            std::vector<std::string> types = internal::read_gene_types(prefix + "gene-types.tsv");
            return validate_genes(prefix + "gene-type-", types);
        }
    }
    // When the listing finds no type, the empty list makes the call throw.
    return validate_genes(prefix, internal::list_gene_types(prefix));
}

}  // namespace tarvo
