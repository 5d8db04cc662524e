// Index-list files of a database (set2gene.tsv, gene2set.tsv and the two
// token files): one delta-encoded list of indices per line, and the callbacks
// that cross-check the decoded lists against the sets file, the token maps
// and each other.
#ifndef TARVO_INDEX_LISTS_HPP
#define TARVO_INDEX_LISTS_HPP

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../streamkit/buffered_reader.hpp"
#include "../streamkit/reader.hpp"
#include "field_parsing.hpp"
#include "set_details.hpp"

namespace tarvo {
namespace internal {

// Throws std::runtime_error(head + path + tail + " (line N)"), N = line + 1.
[[noreturn]] void throw_index_error(const char* head, const std::string& path, const char* tail,
                                    unsigned long long line);

// Appends the values of the line at the reader's current byte to values (an
// empty line, only its newline, appends nothing) and consumes the newline.
// The reader must be valid. Parse errors name path and line.
template<class Reader>
void read_index_line(Reader& reader, bool& valid, const std::string& path, unsigned long long line,
                     std::vector<unsigned long long>& values) {
    if (reader.get() == '\n') {
        valid = reader.advance();
        return;
    }
    while (true) {
        const auto field = parse_integer_field<FieldType::ANY>(reader, valid, path, line);
        values.push_back(field.first);
        if (field.second) {
            return;
        }
    }
}

// Checks the index-list file at path: every line a delta-encoded, strictly
// increasing list of indices below upper_bound, exactly line_bytes.size()
// lines of the recorded byte lengths and, when compare_gzip, the same lists
// (as written, before decoding) in path + ".gz", whose content after the
// matching lines is not read. Calls callback(line, decoded list) once per
// line, in order, after the line passed every check. Throws std::runtime_error
// at the first fault; messages name path, parse errors in the copy name
// path + ".gz".
template<bool compare_gzip, class Callback>
void check_indices(const std::string& path, unsigned long long upper_bound,
                   const std::vector<unsigned long long>& line_bytes, Callback callback) {
    using GzipBuffered = streamkit::SerialBufferedReader<char, streamkit::GzipFileReader*>;

    streamkit::RawFileReader plain_source(path.c_str());
    const std::string gzip_path = compare_gzip ? path + ".gz" : std::string();
    std::optional<streamkit::GzipFileReader> gzip_source;
    if constexpr (compare_gzip) {
        gzip_source.emplace(gzip_path.c_str());
    }
    streamkit::SerialBufferedReader<char, streamkit::RawFileReader*> plain(&plain_source,
                                                                           streamkit::default_buffer_size);
    std::optional<GzipBuffered> gzip;
    if constexpr (compare_gzip) {
        gzip.emplace(&*gzip_source, streamkit::default_buffer_size);
    }

    const unsigned long long expected = line_bytes.size();
    bool plain_valid = plain.valid();
    bool gzip_valid = compare_gzip && gzip->valid();
    std::vector<unsigned long long> values;
    std::vector<unsigned long long> gzip_values;
    unsigned long long lines_read = 0;

    if (plain_valid) {
        for (unsigned long long i = 0;; ++i) {
            values.clear();
            const size_t start = plain.position();
            read_index_line(plain, plain_valid, path, i, values);

            if (!values.empty()) {
                if (values[0] >= upper_bound) {
                    throw_index_error("out-of-range index in '", path, "'", i);
                }
                // Testing each difference against the room left below the
                // bound cannot overflow, unlike adding it first.
                unsigned long long running = values[0];
                for (size_t k = 1; k < values.size(); ++k) {
                    const unsigned long long difference = values[k];
                    if (difference == 0) {
                        throw_index_error("duplicate index in '", path, "'", i);
                    }
                    if (difference >= upper_bound - running) {
                        throw_index_error("out-of-range index in '", path, "'", i);
                    }
                    running += difference;
                }
            }
            if (i == expected) {
                throw_index_error("number of lines in '", path,
                                  "' exceeds that expected from its '*.ranges.gz' file", expected);
            }
            if (plain.position() - start - 1 != line_bytes[i]) {
                throw_index_error("number of bytes per line in '", path,
                                  "' is not the same as that expected from the '*.ranges.gz' file", i);
            }

            if constexpr (compare_gzip) {
                if (!gzip_valid) {
                    throw std::runtime_error("early termination of the Gzipped version of '" + path + "'");
                }
                gzip_values.clear();
                read_index_line(*gzip, gzip_valid, gzip_path, i, gzip_values);
                if (gzip_values != values) {
                    throw_index_error("different indices between '", path, "' and its Gzipped version", i);
                }
            }

            for (size_t k = 1; k < values.size(); ++k) {
                values[k] += values[k - 1];
            }
            const std::vector<unsigned long long>& decoded = values;
            callback(i, decoded);

            if (!plain_valid) {
                lines_read = i + 1;
                break;
            }
        }
    }

    if (lines_read != expected) {
        throw_index_error("number of lines in '", path,
                          "' is less than that expected from its '*.ranges.gz' file", lines_read);
    }
}

// Callback for a token file: line i must list exactly the sets recorded in
// the token map for token i of the token range file. Holds references to
// the token list and the map, which must outlive it; the file names are bare
// names for its messages.
class TokenCheck {
public:
    TokenCheck(const std::vector<std::string>& tokens, const TokenMap& token_map, std::string kind,
               std::string token_file, std::string range_file)
        : tokens_(&tokens), token_map_(&token_map), kind_(std::move(kind)), token_file_(std::move(token_file)),
          range_file_(std::move(range_file)) {}

    void operator()(unsigned long long line, const std::vector<unsigned long long>& sets) const;

private:
    const std::vector<std::string>* tokens_;
    const TokenMap* token_map_;
    std::string kind_;
    std::string token_file_;
    std::string range_file_;
};

// For each gene, the increasing list of sets that set2gene.tsv lists it in.
// A gene that no set has listed yet has an empty list; the lists are only
// stored up to the greatest gene listed so far, so memory follows the
// database's content rather than the gene count it is given.
class GeneTable {
public:
    // Throws std::length_error when num_genes lists could never be held.
    explicit GeneTable(unsigned long long num_genes);

    // genes must be increasing and below the gene count; set must be greater
    // than every set added before.
    void add_set(unsigned long long set, const std::vector<unsigned long long>& genes);

    const std::vector<unsigned long long>& sets_of(unsigned long long gene) const {
        return gene < lists_.size() ? lists_[gene] : empty_;
    }

private:
    std::vector<std::vector<unsigned long long>> lists_;
    std::vector<unsigned long long> empty_;
};

// Callback for set2gene.tsv: line i must list as many genes as the size of
// set i in sets.tsv.ranges.gz; then i is added to the gene table under each
// of its genes. sizes must hold an entry for every line checked.
class SetSizeCheckAndFill {
public:
    SetSizeCheckAndFill(const std::vector<unsigned long long>& sizes, GeneTable& table)
        : sizes_(&sizes), table_(&table) {}

    void operator()(unsigned long long set, const std::vector<unsigned long long>& genes) const;

private:
    const std::vector<unsigned long long>* sizes_;
    GeneTable* table_;
};

// Callback for gene2set.tsv: line i must list exactly the sets that the gene
// table holds for gene i.
class GeneTableCheck {
public:
    explicit GeneTableCheck(const GeneTable& table) : table_(&table) {}

    void operator()(unsigned long long gene, const std::vector<unsigned long long>& sets) const;

private:
    const GeneTable* table_;
};

}  // namespace internal
}  // namespace tarvo

#endif
