#include "tarvo/validator/validate_database.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "streamkit/fault.hpp"
#include "streamkit/worker.hpp"
#include "tarvo/validator/collection_details.hpp"
#include "tarvo/validator/gene_table.hpp"
#include "tarvo/validator/index_lists.hpp"
#include "tarvo/validator/set_details.hpp"
#include "tarvo/validator/token_checks.hpp"
#include "tarvo/validator/token_indexer.hpp"
#include "tarvo/format/range_loaders.hpp"
#include "tarvo/format/token_map.hpp"

namespace tarvo {

namespace {

using streamkit::Fault;
using streamkit::Rule;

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
            throw Fault(Rule::set_count_overflow, path + ".ranges.gz");
        }
        total_sets += size;
    }
    return total_sets;
}

// Checks sets.tsv with its copy and range file, then both token files with
// theirs, and returns the set sizes.
std::vector<unsigned long long> check_sets_and_tokens(const std::string& prefix, unsigned long long total_sets,
                                                      streamkit::Worker& worker) {
    internal::RangesWithSizes sets = internal::load_ranges_with_sizes(
        prefix + "sets.tsv.ranges.gz", worker, internal::limits_for(prefix + "sets.tsv", total_sets));
    if (sets.lines != total_sets) {
        throw Fault(Rule::set_total_differs, prefix + "sets.tsv.ranges.gz");
    }

    // The sets' texts are tokenized as sets.tsv is read, while the worker
    // inflates its copy, and the descriptions' token map is finished on the
    // worker while the names' tokens are checked and the descriptions' token
    // file is read. The maps outlive the indexer, which waits for the worker
    // when it goes.
    internal::TokenMap name_tokens;
    internal::TokenMap description_tokens;
    // Room for the most occurrences the lines' lengths allow: mapped, not
    // touched, until the tokens come.
    constexpr unsigned long long max_reserved_occurrences = 1ULL << 24;
    const size_t room = internal::room_for_values(sets.line_bytes, max_reserved_occurrences);
    name_tokens.reserve(room);
    description_tokens.reserve(room);
    internal::TokenIndexer indexer(name_tokens, description_tokens, worker);
    internal::check_set_details(prefix + "sets.tsv", sets.line_bytes, sets.sizes, worker,
                                [&](unsigned long long set, const std::string& name, const std::string& description) {
                                    indexer.add(set, name, description);
                                });
    indexer.finish_names();
    // The line lengths are done with; only the sizes are needed later.
    std::vector<unsigned long long>().swap(sets.line_bytes);

    internal::check_token_files(prefix, total_sets, name_tokens, description_tokens, indexer, worker);
    return std::move(sets.sizes);
}

// Loads the range file of an index-list file, which must have `count`
// lines (the count of what `counted` names).
internal::Ranges load_index_ranges(const std::string& prefix, const std::string& file, unsigned long long count,
                                   const char* counted, streamkit::Worker& worker) {
    internal::Ranges ranges =
        internal::load_ranges(prefix + file + ".ranges.gz", worker, internal::limits_for(prefix + file, count));
    if (ranges.lines != count) {
        throw Fault(Rule::index_line_count, prefix + file + ".ranges.gz", {file, counted});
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

    internal::GeneTable gene_table(num_genes, &worker);
    {
        const internal::Ranges set_lines =
            load_index_ranges(prefix, "set2gene.tsv", total_sets, "the total number of sets", worker);
        internal::check_set_genes(prefix + "set2gene.tsv", num_genes, set_lines.line_bytes, set_sizes, gene_table,
                                  worker);
    }
    std::vector<unsigned long long>().swap(set_sizes);

    const internal::Ranges gene_lines =
        load_index_ranges(prefix, "gene2set.tsv", num_genes, "the total number of genes", worker);
    internal::check_gene_sets(prefix + "gene2set.tsv", total_sets, gene_lines.line_bytes, gene_table, worker);
}

}  // namespace tarvo
