#include "tarvo/validator/index_lists.hpp"

#include "tarvo/format/database_files.hpp"

#include <algorithm>
#include <utility>

namespace tarvo {
namespace validator {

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

void check_set_genes(const std::string& path, unsigned long long num_genes,
                     const std::vector<unsigned long long>& line_bytes, const std::vector<unsigned long long>& sizes,
                     GeneTable& table, streamkit::Worker& worker) {
    // Room made beforehand saves growing the table's array as it fills, up
    // to this many genes; beyond it, the array grows as it is filled.
    constexpr unsigned long long max_reserved_genes = 1ULL << 26;
    table.reserve(room_for_values(line_bytes, max_reserved_genes));
    check_indices(path, true, num_genes, line_bytes, worker, SetSizeCheckAndFill(sizes, table, path));
}

void check_gene_sets(const std::string& path, unsigned long long total_sets,
                     const std::vector<unsigned long long>& line_bytes, GeneTable& table, streamkit::Worker& worker) {
    check_indices(path, true, total_sets, line_bytes, worker, GeneTableCheck(table, path));
}

void SetSizeCheckAndFill::operator()(unsigned long long set, const std::vector<unsigned long long>& genes) {
    if (genes.size() != (*sizes_)[set]) {
        throw streamkit::Fault(streamkit::Rule::set_size_differs, path_, streamkit::AtLine{set},
                               {std::to_string(set),
                                format::file_name(format::TextFile::SETS, format::FileKind::RANGES),
                                format::file_name(format::TextFile::SET_GENES)});
    }
    table_->add_set(set, genes);
}

void GeneTableCheck::operator()(unsigned long long gene, const std::vector<unsigned long long>& sets) {
    if (table_->sets_of(gene) != sets) {
        throw streamkit::Fault(streamkit::Rule::gene_sets_differ, path_, streamkit::AtLine{gene},
                               {std::to_string(gene), format::file_name(format::TextFile::GENE_SETS),
                                format::file_name(format::TextFile::SET_GENES)});
    }
}

}  // namespace validator
}  // namespace tarvo
