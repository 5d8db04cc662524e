/*
 * Turns lists of genes per set into lists of sets per gene. add_set appends to one flat array of
 * genes and notes where each set ends; the first sets_of call runs build, a counting sort by gene
 * that frees those inputs and closes the table to add_set. Values are held in 32 bits where they
 * fit, genes and sets being judged separately.
 */
#include "gene_table.hpp"

#include <stdexcept>

namespace tarvo {
namespace internal {

// At 2^32 genes the greatest index is 2^32 - 1, which still fits 32 bits.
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
    sets_.emplace_back(set, narrow_genes_ ? genes_.size() : wide_genes_.size());
    // genes is increasing, so its last element is its greatest.
    if (genes.back() > max_gene_) {
        max_gene_ = genes.back();
    }
}

void GeneTable::build() {
    const auto sort_by_gene = [this](const auto& genes, auto& lists) {
        const size_t gene_count = sets_.empty() ? 0 : static_cast<size_t>(max_gene_) + 1;
        // One slot more than there are genes, so that gene g's list runs from starts_[g] to
        // starts_[g + 1]. Sets 0 {1, 2} and 1 {1} give counts 0 0 2 1, summed to 0 0 2 3.
        starts_.assign(gene_count + 1, 0);
        for (const auto gene : genes) {
            ++starts_[static_cast<size_t>(gene) + 1];
        }
        for (size_t g = 0; g < gene_count; ++g) {
            starts_[g + 1] += starts_[g];
        }
        std::vector<size_t> next(starts_.begin(), starts_.end() - 1);
        lists.resize(genes.size());
        size_t begin = 0;
        // Sets are visited in the order added, which leaves each gene's list increasing.
        for (const auto& [set, end] : sets_) {
            for (size_t k = begin; k < end; ++k) {
                lists[next[static_cast<size_t>(genes[k])]++] =
                    static_cast<typename std::decay_t<decltype(lists)>::value_type>(set);
            }
            begin = end;
        }
    };
    // Sets arrive in increasing order, so the last is the greatest.
    const bool narrow_sets = sets_.empty() || sets_.back().first <= 0xFFFFFFFFULL;
    if (narrow_genes_) {
        narrow_sets ? sort_by_gene(genes_, lists_) : sort_by_gene(genes_, wide_lists_);
    } else {
        narrow_sets ? sort_by_gene(wide_genes_, lists_) : sort_by_gene(wide_genes_, wide_lists_);
    }
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<std::uint32_t>().swap(genes_);
    std::vector<unsigned long long>().swap(wide_genes_);
    std::vector<std::pair<unsigned long long, size_t>>().swap(sets_);
    built_ = true;
}

SetList GeneTable::sets_of(unsigned long long gene) {
    if (!built_) {
        build();
    }
    // The second test catches the greatest 64-bit value, whose gene + 1 wraps to 0.
    if (gene + 1 >= starts_.size() || gene + 1 == 0) {
        return SetList();
    }
    const size_t begin = starts_[static_cast<size_t>(gene)];
    const size_t count = starts_[static_cast<size_t>(gene) + 1] - begin;
    return wide_lists_.empty() ? SetList(lists_.data() + begin, nullptr, count)
                               : SetList(nullptr, wide_lists_.data() + begin, count);
}

}  // namespace internal
}  // namespace tarvo
