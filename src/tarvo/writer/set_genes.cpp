#include "tarvo/writer/set_genes.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <vector>

namespace tarvo {
namespace writer {

namespace {

// Each row's genes sorted on its own: for genes spread over a range much
// wider than their number, where counting them by value would not pay.
std::optional<RepeatedGene> sort_rows(const int* genes, const std::vector<size_t>& starts, const int* sizes,
                                      size_t rows, const int* order, int* out) {
    size_t at = 0;
    for (size_t k = 0; k < rows; ++k) {
        const int row = order[k];
        const size_t size = static_cast<size_t>(sizes[row]);
        int* set = out + at;
        std::copy(genes + starts[row], genes + starts[row] + size, set);
        if (!std::is_sorted(set, set + size)) {
            std::sort(set, set + size);
        }
        const int* repeat = std::adjacent_find(set, set + size);
        if (repeat != set + size) {
            return RepeatedGene{static_cast<size_t>(row), *repeat};
        }
        at += size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<RepeatedGene> arrange_set_genes(const int* genes, size_t gene_count, const int* sizes, size_t rows,
                                              const int* order, int* out, int* out_sizes) {
    std::vector<size_t> starts(rows + 1, 0);
    for (size_t r = 0; r < rows; ++r) {
        if (sizes[r] < 0) {
            throw std::invalid_argument("negative set size");
        }
        starts[r + 1] = starts[r] + static_cast<size_t>(sizes[r]);
    }
    if (starts[rows] != gene_count) {
        throw std::invalid_argument("set sizes do not add up to the genes given");
    }
    std::vector<bool> seen(rows, false);
    for (size_t k = 0; k < rows; ++k) {
        const int row = order[k];
        if (row < 0 || static_cast<size_t>(row) >= rows || seen[static_cast<size_t>(row)]) {
            throw std::invalid_argument("order is not a permutation of the rows");
        }
        seen[static_cast<size_t>(row)] = true;
        out_sizes[k] = sizes[row];
    }
    if (gene_count == 0) {
        return std::nullopt;
    }
    const auto bounds = std::minmax_element(genes, genes + gene_count);
    const long long lowest = *bounds.first;
    const unsigned long long span =
        static_cast<unsigned long long>(static_cast<long long>(*bounds.second) - lowest) + 1;
    if (span > 2 * static_cast<unsigned long long>(gene_count) + 1024) {
        return sort_rows(genes, starts, sizes, rows, order, out);
    }
    // Two counting sorts instead of one sort per row: the rows (in the order
    // written) of every gene, then every gene, in increasing order, appended
    // to each of its rows, which leaves each row's genes increasing.
    const auto value = [lowest](int gene) { return static_cast<size_t>(static_cast<long long>(gene) - lowest); };
    std::vector<size_t> gene_starts(static_cast<size_t>(span) + 1, 0);
    for (size_t i = 0; i < gene_count; ++i) {
        ++gene_starts[value(genes[i]) + 1];
    }
    for (size_t g = 0; g < span; ++g) {
        gene_starts[g + 1] += gene_starts[g];
    }
    // Per row written: where its genes start in `out`, and where its next
    // one goes.
    std::vector<size_t> row_starts(rows);
    std::vector<size_t> filled(rows);
    std::vector<unsigned> rows_of_genes(gene_count);
    {
        std::vector<size_t> next(gene_starts.begin(), gene_starts.end() - 1);
        size_t at = 0;
        for (size_t k = 0; k < rows; ++k) {
            row_starts[k] = at;
            filled[k] = at;
            const int row = order[k];
            for (size_t i = starts[row]; i < starts[row + 1]; ++i) {
                rows_of_genes[next[value(genes[i])]++] = static_cast<unsigned>(k);
            }
            at += static_cast<size_t>(sizes[row]);
        }
    }
    // A row that lists a gene twice gets it twice in a row; the first such
    // gene found for a row is its smallest.
    size_t repeated_at = rows;
    int repeated_gene = 0;
    for (size_t g = 0; g < span; ++g) {
        const int gene = static_cast<int>(static_cast<long long>(g) + lowest);
        for (size_t j = gene_starts[g]; j < gene_starts[g + 1]; ++j) {
            const size_t k = rows_of_genes[j];
            const size_t at = filled[k]++;
            if (k < repeated_at && at > row_starts[k] && out[at - 1] == gene) {
                repeated_at = k;
                repeated_gene = gene;
            }
            out[at] = gene;
        }
    }
    if (repeated_at < rows) {
        return RepeatedGene{static_cast<size_t>(order[repeated_at]), repeated_gene};
    }
    return std::nullopt;
}

}  // namespace writer
}  // namespace tarvo
