/*
 * Copies each row's genes into one packed output in the sequence `order` gives, sorting every set
 * ascending, and stops at the first set that holds a gene twice.
 */
#include "set_genes.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tarvo {
namespace internal {

std::optional<RepeatedGene> arrange_set_genes(const int* genes, size_t gene_count, const int* sizes, size_t rows,
                                              const int* order, int* out, int* out_sizes) {
    // Row r's genes lie at [starts[r], starts[r + 1]): sizes 2, 0, 3 give starts 0, 2, 2, 5.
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
    size_t at = 0;
    for (size_t k = 0; k < rows; ++k) {
        const int row = order[k];
        // With no row taken twice, the copies total at most gene_count, so `out` needs no more
        // room than that.
        if (row < 0 || static_cast<size_t>(row) >= rows || seen[static_cast<size_t>(row)]) {
            throw std::invalid_argument("order is not a permutation of the rows");
        }
        seen[static_cast<size_t>(row)] = true;
        const size_t size = static_cast<size_t>(sizes[row]);
        int* set = out + at;
        std::copy(genes + starts[row], genes + starts[row] + size, set);
        if (!std::is_sorted(set, set + size)) {
            std::sort(set, set + size);
        }
        // Equal genes are neighbours once sorted, so this finds the row's smallest repeated gene;
        // out_sizes[k] is then left unwritten.
        const int* repeat = std::adjacent_find(set, set + size);
        if (repeat != set + size) {
            return RepeatedGene{static_cast<size_t>(row), *repeat};
        }
        out_sizes[k] = sizes[row];
        at += size;
    }
    return std::nullopt;
}

}  // namespace internal
}  // namespace tarvo
