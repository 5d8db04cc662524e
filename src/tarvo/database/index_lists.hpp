// The index-list files of a database (set2gene.tsv, gene2set.tsv,
// tokens-names.tsv and tokens-descriptions.tsv): their checker, and the
// callbacks that cross-check the decoded lists against the sets file, the
// token maps and each other.
#ifndef TARVO_INDEX_LISTS_HPP
#define TARVO_INDEX_LISTS_HPP

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/database/file_and_copy.hpp"
#include "tarvo/database/gene_table.hpp"
#include "tarvo/shared/field_parsing.hpp"
#include "tarvo/shared/index_array.hpp"
#include "tarvo/shared/index_lines.hpp"
#include "tarvo/shared/token_map.hpp"

namespace tarvo {
namespace internal {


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
            const size_t size = gather_line(reader);
            if (size > 0 && (size == 1 || parse_index_fields(reader.data(), reader.data() + size - 1, values_))) {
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
                read_index_line(reader, path_, line, values_);
            }
            decode_index_deltas(values_.data(), values_.size(), upper_bound_, path_, line);
        }

        // A copy that repeats the plain line byte for byte holds the same
        // values; any other line is parsed, to report what parsing it
        // reports, and its values decoded as the plain line's were (the
        // same differences give the same sums, and only they).
        void copy_line(CopyReader& reader, unsigned long long line) {
            if (text_ != nullptr && skip_repeated_line(reader, text_, text_size_)) {
                return;
            }
            copy_values_.clear();
            read_index_line(reader, copy_path_, line, copy_values_);
            for (size_t k = 1; k < copy_values_.size(); ++k) {
                copy_values_[k] += copy_values_[k - 1];
            }
            if (copy_values_ != values_) {
                throw_index_error("different indices between '", path_, "' and its Gzipped version", line);
            }
        }

        // The copy repeats the line.
        static size_t copy_extra_bytes() { return 0; }
        // A copy's line that goes on past the plain line's holds other values.
        void copy_too_long(unsigned long long line) {
            throw_index_error("different indices between '", path_, "' and its Gzipped version", line);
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
    walk_file_and_copy(path, with_copy, line_bytes, WalkMessages{"", false}, worker, lines);
}

// Callback for a token file: line i must list exactly the sets recorded in
// the token map for token i of the token range file. Every token is looked
// up when the callback is constructed (the lookups are independent, so their
// cache misses overlap), and the next line's list is fetched into cache while
// a line is compared. Holds references to the token list and the map, which
// must outlive it; the file names are bare names for its messages.
class TokenCheck {
public:
    TokenCheck(const std::vector<std::string>& tokens, const TokenMap& token_map, std::string kind,
               std::string token_file, std::string range_file);

    void operator()(unsigned long long line, const std::vector<unsigned long long>& sets) const {
        (*this)(line, SetList(nullptr, sets.data(), sets.size()));
    }
    void operator()(unsigned long long line, const SetList& sets) const;

private:
    const std::vector<std::string>* tokens_;
    std::string kind_;
    std::string token_file_;
    std::string range_file_;
    // Per token: its sets, and whether the map has it.
    std::vector<SetList> lists_;
    std::vector<unsigned char> found_;
};

// The decoded lists of an index-list file, kept one after the other to be
// checked later: add() is a callback for check_indices.
class StoredLists {
public:
    // Every index added must be below upper_bound.
    explicit StoredLists(unsigned long long upper_bound) : values_(IndexArray::below(upper_bound)) {}

    // Makes room for `values` indices in `lists` lists.
    void reserve(size_t values, size_t lists);
    void add(const std::vector<unsigned long long>& list);
    size_t size() const { return ends_.size(); }
    // List k, valid until the next add().
    SetList operator[](size_t k) const;

private:
    IndexArray values_;
    std::vector<size_t> ends_;
};

// Callback for set2gene.tsv: line i must list as many genes as the size of
// set i in sets.tsv.ranges.gz; then i is added to the gene table under each
// of its genes. sizes must hold an entry for every line checked.
class SetSizeCheckAndFill {
public:
    SetSizeCheckAndFill(const std::vector<unsigned long long>& sizes, GeneTable& table)
        : sizes_(&sizes), table_(&table) {}

    void operator()(unsigned long long set, const std::vector<unsigned long long>& genes);

private:
    const std::vector<unsigned long long>* sizes_;
    GeneTable* table_;
};

// Callback for gene2set.tsv: line i must list exactly the sets that the gene
// table holds for gene i.
class GeneTableCheck {
public:
    explicit GeneTableCheck(GeneTable& table) : table_(&table) {}

    void operator()(unsigned long long gene, const std::vector<unsigned long long>& sets);

private:
    GeneTable* table_;
};

}  // namespace internal
}  // namespace tarvo

#endif
