// The gene table of a validation: for each gene, the sets that set2gene.tsv
// lists it in, to be compared with gene2set.tsv.
#ifndef TARVO_GENE_TABLE_HPP
#define TARVO_GENE_TABLE_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

#include "set_list.hpp"

namespace tarvo {
namespace internal {

// For each gene, the increasing list of sets that set2gene.tsv lists it in.
// A gene that no set has listed has an empty list. While sets are added,
// each (set, gene) pair goes to the block of its gene's 256-gene range, so
// that appends touch few places; the first lookup of a gene in a block sorts
// that block by gene in place, its pairs becoming the genes' lists of sets.
// Pairs and lists take 32 bits while every set index is below 2^24, 64 bits
// after that. Blocks exist only up to the greatest gene listed, so memory
// follows the database's content rather than the gene count given.
class GeneTable {
public:
    // Throws std::length_error when num_genes lists could never be held.
    explicit GeneTable(unsigned long long num_genes);

    // genes must be increasing and below the gene count; set must be greater
    // than every set added before. Throws std::logic_error once the table has
    // been looked up, std::length_error for a set index of 2^56 or more
    // (more sets than any file can list).
    void add_set(unsigned long long set, const std::vector<unsigned long long>& genes);

    // The sets of gene, valid until the table goes. The first lookup in a
    // block of genes sorts that block.
    SetList sets_of(unsigned long long gene);

private:
    static constexpr unsigned block_bits = 8;
    static constexpr size_t block_genes = size_t{1} << block_bits;
    static constexpr unsigned long long block_mask = block_genes - 1;

    // Before its first lookup a block holds its pairs as set << block_bits |
    // the gene's low bits, in the order added; after it, the sets of its
    // genes one gene after the other, gene g's from starts[g & block_mask].
    struct Block {
        std::vector<std::uint32_t> narrow;
        std::vector<unsigned long long> wide;
        std::vector<size_t> starts;
    };

    void widen();

    std::vector<Block> blocks_;
    bool wide_ = false;
    bool looked_up_ = false;
};

}  // namespace internal
}  // namespace tarvo

#endif
