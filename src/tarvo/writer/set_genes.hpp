// Putting the genes of sets into the order the set-to-gene file lists them:
// sets in the order they are written, each set's genes increasing.
#ifndef TARVO_WRITER_SET_GENES_HPP
#define TARVO_WRITER_SET_GENES_HPP

#include <cstddef>
#include <optional>

namespace tarvo {
namespace writer {

// A gene listed twice by the set of row `row`.
struct RepeatedGene {
    size_t row;
    int gene;
};

// Row r of the input lists sizes[r] genes, the rows' genes following each
// other in `genes`. Copies the genes of rows order[0], order[1], ... (rows
// counted from 0) to `out`, each row's sorted increasing, and their sizes
// to out_sizes. Returns the first row in that order that lists a gene more
// than once, with the smallest such gene; out is then incomplete. Throws
// std::invalid_argument when order is not a permutation of the rows.
std::optional<RepeatedGene> arrange_set_genes(const int* genes, size_t gene_count, const int* sizes, size_t rows,
                                              const int* order, int* out, int* out_sizes);

}  // namespace writer
}  // namespace tarvo

#endif
