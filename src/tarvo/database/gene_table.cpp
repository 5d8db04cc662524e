/*
 * Turns lists of genes per set into lists of sets per gene. add_set() appends each set's genes to
 * one flat array and notes where they end; the first sets_of() builds lists_ from these, frees
 * them and closes the table to further sets, so all adding must come before any lookup.
 */
#include "tarvo/database/gene_table.hpp"

#include <stdexcept>

namespace tarvo {
namespace internal {

// With up to 2^32 genes the largest index is 2^32 - 1, which still fits the 32-bit array.
GeneTable::GeneTable(unsigned long long num_genes) : narrow_genes_(num_genes <= 0x100000000ULL) {
    if (num_genes > std::vector<std::vector<unsigned long long>>().max_size()) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
}

void GeneTable::add_set(unsigned long long set, const std::vector<unsigned long long>& genes) {
    if (built_) {
        throw std::logic_error("the gene table cannot grow once it has been looked up");
    }
    if (genes.empty()) {
        return;
    }
    if (narrow_genes_) {
        genes_.insert(genes_.end(), genes.begin(), genes.end());
    } else {
        wide_genes_.insert(wide_genes_.end(), genes.begin(), genes.end());
    }
    // Stores the end of the set's genes: sets of 2 and then 3 genes get ends 2 and 5.
    sets_.emplace_back(set, narrow_genes_ ? genes_.size() : wide_genes_.size());
    // Looking at the last gene is enough only if genes is in increasing order.
    if (genes.back() > max_gene_) {
        max_gene_ = genes.back();
    }
}

void GeneTable::reserve(size_t genes) {
    if (narrow_genes_) {
        genes_.reserve(genes);
    } else {
        wide_genes_.reserve(genes);
    }
}

SetList GeneTable::sets_of(unsigned long long gene) {
    if (!built_) {
        const size_t gene_count = sets_.empty() ? 0 : static_cast<size_t>(max_gene_) + 1;
        if (narrow_genes_) {
            lists_.build(genes_, sets_, gene_count);
        } else {
            lists_.build(wide_genes_, sets_, gene_count);
        }
        LargeArray<std::uint32_t>().swap(genes_);
        LargeArray<unsigned long long>().swap(wide_genes_);
        std::vector<std::pair<unsigned long long, size_t>>().swap(sets_);
        built_ = true;
    }
    // Genes above the highest one added have no key and get an empty list.
    return gene < lists_.keys() ? lists_[static_cast<size_t>(gene)] : SetList();
}

}  // namespace internal
}  // namespace tarvo
