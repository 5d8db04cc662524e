// The index-list files of a database: their checker (of set2gene.tsv,
// gene2set.tsv, tokens-names.tsv and tokens-descriptions.tsv alike), and the
// checks of set2gene.tsv against the set sizes of sets.tsv.ranges.gz and of
// gene2set.tsv against set2gene.tsv. The token files' own checks are in
// token_checks.
#ifndef TARVO_VALIDATOR_INDEX_LISTS_HPP
#define TARVO_VALIDATOR_INDEX_LISTS_HPP

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/validator/file_and_copy.hpp"
#include "tarvo/validator/gene_table.hpp"
#include "tarvo/format/field_parsing.hpp"
#include "tarvo/format/index_array.hpp"
#include "tarvo/format/index_lines.hpp"
#include "tarvo/format/set_list.hpp"

namespace tarvo {
namespace validator {


// Checks the index-list file at path: every line a delta-encoded, strictly
// increasing list of indices below upper_bound, exactly line_bytes.size()
// lines of the recorded byte lengths and, when with_copy, the same lists (as
// written, before decoding) in path + ".gz" (walk_file_and_copy). Calls
// callback(line, decoded list) once per line, in order, after the line
// passed every check. Throws std::runtime_error at the first fault; messages
// name path, parse errors in the copy name path + ".gz".
template<class Callback>
void check_indices(const std::string& path, bool with_copy, unsigned long long upper_bound,
                   const std::vector<unsigned long long>& line_bytes, streamkit::Worker& worker, Callback callback) {
    class IndexLines {
    public:
        IndexLines(const std::string& path, unsigned long long upper_bound, bool with_copy, Callback& callback)
            : path_(path), copy_path_(path + ".gz"), upper_bound_(upper_bound), with_copy_(with_copy),
              callback_(callback) {}

        void plain_line(PlainReader& reader, unsigned long long line) {
            values_.clear();
            text_ = nullptr;
            // A line gathered whole is parsed in place; its bytes are kept
            // for the copy's line to be compared with, in the reader while
            // it still holds them. Any other line is parsed field by field.
            const size_t size = format::gather_line(reader);
            if (size > 0 &&
                (size == 1 || format::parse_index_fields(reader.data(), reader.data() + size - 1, values_))) {
                if (with_copy_) {
                    text_ = reader.data();
                    if (size == reader.held()) {
                        kept_.assign(reader.data(), size);
                        text_ = kept_.data();
                    }
                    text_size_ = size;
                }
                reader.skip(size);
            } else {
                format::read_index_line(reader, path_, line, values_);
            }
            format::decode_index_deltas(values_.data(), values_.size(), upper_bound_, path_, line);
        }

        // A copy that repeats the plain line byte for byte holds the same
        // values; any other line is parsed, to report what parsing it
        // reports, and its values decoded as the plain line's were (the
        // same differences give the same sums, and only they).
        void copy_line(CopyReader& reader, unsigned long long line) {
            if (text_ != nullptr && format::skip_repeated_line(reader, text_, text_size_)) {
                return;
            }
            copy_values_.clear();
            format::read_index_line(reader, copy_path_, line, copy_values_);
            for (size_t k = 1; k < copy_values_.size(); ++k) {
                copy_values_[k] += copy_values_[k - 1];
            }
            if (copy_values_ != values_) {
                throw streamkit::Fault(streamkit::Rule::index_copy_differs, path_, streamkit::AtLine{line});
            }
        }

        // The copy repeats the line.
        static size_t copy_extra_bytes() { return 0; }
        // A copy's line that goes on past the plain line's holds other values.
        void copy_too_long(unsigned long long line) {
            throw streamkit::Fault(streamkit::Rule::index_copy_differs, path_, streamkit::AtLine{line});
        }

        void accept(unsigned long long line) {
            const std::vector<unsigned long long>& decoded = values_;
            callback_(line, decoded);
        }

    private:
        const std::string& path_;
        std::string copy_path_;
        unsigned long long upper_bound_;
        bool with_copy_;
        Callback& callback_;
        std::vector<unsigned long long> values_;
        std::vector<unsigned long long> copy_values_;
        // The plain line's bytes, newline included, when it was parsed in place.
        const char* text_ = nullptr;
        size_t text_size_ = 0;
        std::string kept_;
    };

    IndexLines lines(path, upper_bound, with_copy, callback);
    walk_file_and_copy(path, with_copy, line_bytes, Wording::INDEX, worker, lines);
}

// The most values that lines of these byte lengths can hold (a line of n
// values takes at least 2n - 1 bytes), but no more than limit: room worth
// making before the lines are read, whatever the lengths claim.
size_t room_for_values(const std::vector<unsigned long long>& line_bytes, unsigned long long limit);

// Checks set2gene.tsv at path (line_bytes from its range file) with its
// copy: line i lists as many genes, each below num_genes, as sizes gives set
// i; the sets are added to table under each of their genes.
void check_set_genes(const std::string& path, unsigned long long num_genes,
                     const std::vector<unsigned long long>& line_bytes, const std::vector<unsigned long long>& sizes,
                     GeneTable& table, streamkit::Worker& worker);

// Checks gene2set.tsv at path (line_bytes from its range file) with its
// copy: line i lists exactly the sets, each below total_sets, that table
// holds for gene i.
void check_gene_sets(const std::string& path, unsigned long long total_sets,
                     const std::vector<unsigned long long>& line_bytes, GeneTable& table, streamkit::Worker& worker);

// Callback for set2gene.tsv: line i must list as many genes as the size of
// set i in sets.tsv.ranges.gz; then i is added to the gene table under each
// of its genes. sizes must hold an entry for every line checked; path is
// set2gene.tsv's.
class SetSizeCheckAndFill {
public:
    SetSizeCheckAndFill(const std::vector<unsigned long long>& sizes, GeneTable& table, std::string path)
        : sizes_(&sizes), table_(&table), path_(std::move(path)) {}

    void operator()(unsigned long long set, const std::vector<unsigned long long>& genes);

private:
    const std::vector<unsigned long long>* sizes_;
    GeneTable* table_;
    std::string path_;
};

// Callback for gene2set.tsv: line i must list exactly the sets that the gene
// table holds for gene i; path is gene2set.tsv's.
class GeneTableCheck {
public:
    GeneTableCheck(GeneTable& table, std::string path) : table_(&table), path_(std::move(path)) {}

    void operator()(unsigned long long gene, const std::vector<unsigned long long>& sets);

private:
    GeneTable* table_;
    std::string path_;
};

}  // namespace validator
}  // namespace tarvo

#endif
