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
#include "tarvo/format/database_files.hpp"
#include "tarvo/format/range_loaders.hpp"
#include "tarvo/format/token_map.hpp"

namespace tarvo {

namespace {

using streamkit::Fault;
using streamkit::Rule;
using format::FileKind;
using format::TextFile;
using format::file_name;

// Checks the collection files and returns the number of sets that the
// collections report. The collection ranges are released on return.
unsigned long long check_collections(const std::string& prefix, unsigned long long max_inflated_bytes,
                                     streamkit::Worker& worker) {
    const std::string path = prefix + file_name(TextFile::COLLECTIONS);
    const std::string range_path = prefix + file_name(TextFile::COLLECTIONS, FileKind::RANGES);
    format::RangeLimits limits = format::limits_for(path, std::nullopt);
    limits.unbounded_bytes = max_inflated_bytes;
    const format::RangesWithSizes collections = format::load_ranges_with_sizes(range_path, worker, limits);
    validator::check_collection_details(path, collections.line_bytes, collections.sizes, worker);

    unsigned long long total_sets = 0;
    for (unsigned long long size : collections.sizes) {
        if (size > ~total_sets) {
            throw Fault(Rule::set_count_overflow, range_path, {file_name(TextFile::COLLECTIONS, FileKind::RANGES)});
        }
        total_sets += size;
    }
    return total_sets;
}

// Checks sets.tsv with its copy and range file, then both token files with
// theirs, and returns the set sizes.
std::vector<unsigned long long> check_sets_and_tokens(const std::string& prefix, unsigned long long total_sets,
                                                      streamkit::Worker& worker) {
    const std::string range_path = prefix + file_name(TextFile::SETS, FileKind::RANGES);
    format::RangesWithSizes sets = format::load_ranges_with_sizes(
        range_path, worker, format::limits_for(prefix + file_name(TextFile::SETS), total_sets));
    if (sets.lines != total_sets) {
        throw Fault(Rule::set_total_differs, range_path,
                    {file_name(TextFile::SETS), file_name(TextFile::COLLECTIONS, FileKind::RANGES)});
    }

    // The sets' texts are tokenized as sets.tsv is read, while the worker
    // inflates its copy, and the descriptions' token map is finished on the
    // worker while the names' tokens are checked and the descriptions' token
    // file is read. The maps outlive the indexer, which waits for the worker
    // when it goes.
    format::TokenMap name_tokens;
    format::TokenMap description_tokens;
    // Room for the most occurrences the lines' lengths allow: mapped, not
    // touched, until the tokens come.
    constexpr unsigned long long max_reserved_occurrences = 1ULL << 24;
    const size_t room = validator::room_for_values(sets.line_bytes, max_reserved_occurrences);
    name_tokens.reserve(room);
    description_tokens.reserve(room);
    validator::TokenIndexer indexer(name_tokens, description_tokens, worker);
    validator::check_set_details(prefix + file_name(TextFile::SETS), sets.line_bytes, sets.sizes, worker,
                                 [&](unsigned long long set, const std::string& name, const std::string& description) {
                                     indexer.add(set, name, description);
                                 });
    indexer.finish_names();
    // The line lengths are done with; only the sizes are needed later.
    std::vector<unsigned long long>().swap(sets.line_bytes);

    validator::check_token_files(prefix, total_sets, name_tokens, description_tokens, indexer, worker);
    return std::move(sets.sizes);
}

// Loads the range file of an index-list file, which must have `count`
// lines (the count of what `counted` names).
format::Ranges load_index_ranges(const std::string& prefix, TextFile file, unsigned long long count,
                                 const char* counted, streamkit::Worker& worker) {
    const std::string range_file = file_name(file, FileKind::RANGES);
    format::Ranges ranges =
        format::load_ranges(prefix + range_file, worker, format::limits_for(prefix + file_name(file), count));
    if (ranges.lines != count) {
        throw Fault(Rule::index_line_count, prefix + range_file, {range_file, counted});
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

    validator::GeneTable gene_table(num_genes, &worker);
    {
        const format::Ranges set_lines =
            load_index_ranges(prefix, TextFile::SET_GENES, total_sets, "the total number of sets", worker);
        validator::check_set_genes(prefix + file_name(TextFile::SET_GENES), num_genes, set_lines.line_bytes, set_sizes,
                                   gene_table, worker);
    }
    std::vector<unsigned long long>().swap(set_sizes);

    const format::Ranges gene_lines =
        load_index_ranges(prefix, TextFile::GENE_SETS, num_genes, "the total number of genes", worker);
    validator::check_gene_sets(prefix + file_name(TextFile::GENE_SETS), total_sets, gene_lines.line_bytes, gene_table,
                               worker);
}

}  // namespace tarvo
