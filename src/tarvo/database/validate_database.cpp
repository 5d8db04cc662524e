#include "tarvo/database/validate_database.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/database/collection_details.hpp"
#include "tarvo/database/free_memory.hpp"
#include "tarvo/database/gene_table.hpp"
#include "tarvo/database/index_lists.hpp"
#include "tarvo/database/set_details.hpp"
#include "tarvo/database/token_indexer.hpp"
#include "tarvo/shared/field_parsing.hpp"
#include "tarvo/shared/range_loaders.hpp"
#include "tarvo/shared/token_map.hpp"

namespace tarvo {

namespace {

using internal::append_line_number;

// Checks the collection files and returns the number of sets that the
// collections report. The collection ranges are released on return.
unsigned long long check_collections(const std::string& prefix, unsigned long long max_inflated_bytes,
                                     streamkit::Worker& worker) {
    const std::string path = prefix + "collections.tsv";
    internal::RangeLimits limits = internal::limits_for(path, std::nullopt);
    limits.unbounded_bytes = max_inflated_bytes;
    const internal::RangesWithSizes collections = internal::load_ranges_with_sizes(path + ".ranges.gz", worker, limits);
    internal::check_collection_details(path, collections.line_bytes, collections.sizes, worker);

    unsigned long long total_sets = 0;
    for (unsigned long long size : collections.sizes) {
        if (size > ~total_sets) {
            throw std::runtime_error(
                "64-bit unsigned integer overflow for the sum of the number of sets in 'collections.tsv.ranges.gz'");
        }
        total_sets += size;
    }
    return total_sets;
}

bool is_token_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The most values that lines of these byte lengths can hold (a line of n
// values takes at least 2n - 1 bytes), but no more than limit: room worth
// making before the lines are read, whatever the lengths claim.
size_t room_for_values(const std::vector<unsigned long long>& line_bytes, unsigned long long limit) {
    unsigned long long bytes = 0;
    for (unsigned long long line : line_bytes) {
        if (line > 2 * limit) {
            return static_cast<size_t>(limit);
        }
        bytes += line;
        if (bytes > 2 * limit) {
            return static_cast<size_t>(limit);
        }
    }
    return static_cast<size_t>(std::min<unsigned long long>((bytes + line_bytes.size()) / 2, limit));
}

// Checks the tokens of a token range file as its loader reads them:
// non-empty, of token bytes only, strictly increasing in unsigned byte
// order. The first fault is kept and reported by report(), once the loader
// has parsed the whole file, so that parse errors anywhere in it come first.
class TokenOrderCheck {
public:
    explicit TokenOrderCheck(const std::string& range_file) : range_file_(range_file) {}

    void operator()(unsigned long long line, const std::string& token) {
        if (!fault_.empty()) {
            return;
        }
        if (token.empty()) {
            fault_ = "token should not be an empty string in '" + range_file_ + "' " + append_line_number(line);
            return;
        }
        for (char c : token) {
            if (!is_token_byte(c)) {
                fault_ = "tokens should only contain lower-case alphabetical characters, digits or a dash in '" +
                         range_file_ + "' " + append_line_number(line);
                return;
            }
        }
        if (line > 0 && token.compare(previous_) <= 0) {
            fault_ = "tokens should be unique and lexicographically sorted in '" + range_file_ + "' " +
                     append_line_number(line);
            return;
        }
        previous_ = token;
    }

    void report() const {
        if (!fault_.empty()) {
            throw std::runtime_error(fault_);
        }
    }

private:
    std::string range_file_;
    std::string previous_;
    std::string fault_;
};

// Loads a token range file and checks its tokens. token_count is the number
// of tokens the file must list, or all_lines when it is not known yet.
//
// Every token is a word of sets.tsv, and distinct tokens are distinct words
// there, so the tokens take no more bytes than sets.tsv, and there are no
// more of them than it has bytes: a count that is not known yet is at most
// that, and reading stops past it.
internal::NamedRanges load_token_ranges(const std::string& prefix, const std::string& token_file,
                                        unsigned long long token_count, streamkit::Worker& worker) {
    const std::string range_file = token_file + ".ranges.gz";
    TokenOrderCheck order(range_file);
    const unsigned long long set_bytes = streamkit::regular_file_size(prefix + "sets.tsv").value_or(0);
    internal::RangeLimits limits =
        internal::limits_for(prefix + token_file, token_count == internal::all_lines ? set_bytes : token_count);
    limits.name_bytes = set_bytes;
    internal::NamedRanges ranges = internal::load_named_ranges(prefix + range_file, worker, limits, std::ref(order));
    order.report();
    return ranges;
}

// The token range file and the token file of one kind ("names" or
// "descriptions"), checked against the token map built from sets.tsv: the
// range file is loaded and checked on construction. check() reads the token
// file against a map that is ready. Or the token file may be read before
// the map is ready (read()) and compared with it after (compare()), with the
// same outcome: the lines read are held, the first fault found in reading
// is kept, and compare() reports any fault in the lines before it first.
class TokenIndexCheck {
public:
    // token_count: the size of the token map, or all_lines when the map is
    // not ready yet.
    TokenIndexCheck(const std::string& prefix, std::string kind, unsigned long long total_sets,
                    unsigned long long token_count, streamkit::Worker& worker)
        : prefix_(prefix), kind_(std::move(kind)), token_file_("tokens-" + kind_ + ".tsv"),
          range_file_(token_file_ + ".ranges.gz"), total_sets_(total_sets), worker_(&worker),
          ranges_(load_token_ranges(prefix, token_file_, token_count, worker)), lists_(total_sets) {}

    void check(const internal::TokenMap& token_map) const {
        check_count(token_map);
        internal::check_indices(prefix_ + token_file_, false, total_sets_, ranges_.line_bytes, *worker_,
                                internal::TokenCheck(ranges_.names, token_map, kind_, token_file_, range_file_));
    }

    void read() {
        try {
            lists_.reserve(room_for_values(ranges_.line_bytes, max_reserved_values), ranges_.line_bytes.size());
            internal::check_indices(
                prefix_ + token_file_, false, total_sets_, ranges_.line_bytes, *worker_,
                [this](unsigned long long, const std::vector<unsigned long long>& sets) { lists_.add(sets); });
        } catch (...) {
            read_error_ = std::current_exception();
        }
    }

    void compare(const internal::TokenMap& token_map) const {
        check_count(token_map);
        const internal::TokenCheck check(ranges_.names, token_map, kind_, token_file_, range_file_);
        for (size_t line = 0; line < lists_.size(); ++line) {
            check(line, lists_[line]);
        }
        if (read_error_) {
            std::rethrow_exception(read_error_);
        }
    }

private:
    void check_count(const internal::TokenMap& token_map) const {
        if (ranges_.lines != token_map.size()) {
            throw std::runtime_error("different number of tokens from " + kind_ + " between '" + range_file_ +
                                     "' and 'sets.tsv'");
        }
    }

    std::string prefix_;
    std::string kind_;
    std::string token_file_;
    std::string range_file_;
    unsigned long long total_sets_;
    streamkit::Worker* worker_;
    internal::NamedRanges ranges_;
    internal::StoredLists lists_;
    std::exception_ptr read_error_;

    // What the line lengths may promise is reserved up to this many values;
    // beyond it, the lists grow as they are read.
    static constexpr unsigned long long max_reserved_values = 1ULL << 22;
};

// Checks sets.tsv with its copy and range file, then both token indexes, and
// returns the set sizes. The set line lengths and the token maps are
// released on return.
std::vector<unsigned long long> check_sets_and_tokens(const std::string& prefix, unsigned long long total_sets,
                                                      streamkit::Worker& worker) {
    internal::RangesWithSizes sets = internal::load_ranges_with_sizes(
        prefix + "sets.tsv.ranges.gz", worker, internal::limits_for(prefix + "sets.tsv", total_sets));
    if (sets.lines != total_sets) {
        throw std::runtime_error(
            "total number of sets in 'sets.tsv' does not match with the reported number from "
            "'collections.tsv.ranges.gz'");
    }

    // The sets' texts are tokenized as sets.tsv is read, while the worker
    // inflates its copy, and the descriptions' token map is finished on the
    // worker while the names' tokens are checked and the descriptions' token
    // file is read. The maps outlive the indexer, which waits for the worker
    // when it goes.
    internal::TokenMap name_tokens;
    internal::TokenMap description_tokens;
    internal::TokenIndexer indexer(name_tokens, description_tokens, worker);
    internal::check_set_details(prefix + "sets.tsv", sets.line_bytes, sets.sizes, worker,
                                [&](unsigned long long set, const std::string& name, const std::string& description) {
                                    indexer.add(set, name, description);
                                });
    indexer.finish_names();
    // The line lengths are done with; only the sizes are needed later.
    std::vector<unsigned long long>().swap(sets.line_bytes);

    TokenIndexCheck(prefix, "names", total_sets, name_tokens.size(), worker).check(name_tokens);
    TokenIndexCheck descriptions(prefix, "descriptions", total_sets, internal::all_lines, worker);
    descriptions.read();
    indexer.finish_descriptions();
    descriptions.compare(description_tokens);
    // The maps, partly built on the worker's thread, are freed before the
    // lists read above. glibc gives back the free top of a thread's arena only while
    // memory is being freed, and keeps more of it once a large block (the
    // lists) has been freed; malloc_trim does not reach it. Freed first, the
    // maps' memory goes back to the system at once instead of staying
    // resident, by an amount that varies from run to run, under the peak of
    // the gene table.
    name_tokens = internal::TokenMap();
    description_tokens = internal::TokenMap();
    return std::move(sets.sizes);
}

// Room for the gene table's array is made up to this many genes; beyond it,
// the array grows as it is filled.
constexpr unsigned long long max_reserved_genes = 1ULL << 26;

// Loads the range file of an index-list file, which must have `count`
// lines (the count of what `counted` names).
internal::Ranges load_index_ranges(const std::string& prefix, const std::string& file, unsigned long long count,
                                   const char* counted, streamkit::Worker& worker) {
    internal::Ranges ranges =
        internal::load_ranges(prefix + file + ".ranges.gz", worker, internal::limits_for(prefix + file, count));
    if (ranges.lines != count) {
        throw std::runtime_error("number of lines in '" + file + ".ranges.gz' does not match " + counted);
    }
    return ranges;
}

}  // namespace

void validate_database(const std::string& prefix, unsigned long long num_genes, const streamkit::FileSource& files,
                       unsigned long long max_inflated_bytes) {
    const streamkit::FileSourceScope scope(files);
    validate_database(prefix, num_genes, max_inflated_bytes);
}

void validate_database(const std::string& prefix, unsigned long long num_genes, unsigned long long max_inflated_bytes) {
    // Gzip files are inflated on the worker, overlapping with the checks.
    streamkit::Worker worker;
    const unsigned long long total_sets = check_collections(prefix, max_inflated_bytes, worker);
    std::vector<unsigned long long> set_sizes = check_sets_and_tokens(prefix, total_sets, worker);
    // Memory freed on the worker's thread (the descriptions' map, the
    // inflated chunks) stays in its arena; it is handed back before the gene
    // table grows.
    internal::release_free_memory();

    internal::GeneTable gene_table(num_genes);
    {
        const internal::Ranges set_lines =
            load_index_ranges(prefix, "set2gene.tsv", total_sets, "the total number of sets", worker);
        // Room made beforehand saves growing the table's array as it fills.
        gene_table.reserve(room_for_values(set_lines.line_bytes, max_reserved_genes));
        internal::check_indices(prefix + "set2gene.tsv", true, num_genes, set_lines.line_bytes, worker,
                                internal::SetSizeCheckAndFill(set_sizes, gene_table));
    }
    std::vector<unsigned long long>().swap(set_sizes);

    const internal::Ranges gene_lines =
        load_index_ranges(prefix, "gene2set.tsv", num_genes, "the total number of genes", worker);
    internal::check_indices(prefix + "gene2set.tsv", true, total_sets, gene_lines.line_bytes, worker,
                            internal::GeneTableCheck(gene_table));
}

}  // namespace tarvo
