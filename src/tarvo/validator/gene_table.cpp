/*
 * Inverts lists of genes per set into lists of sets per gene. add_set fills genes_ and sets_; the
 * first sets_of call turns them into lists_, empties both and sets built_, after which no set can
 * be added.
 */
#include "tarvo/validator/gene_table.hpp"

#include <stdexcept>

namespace tarvo {
namespace validator {

GeneTable::GeneTable(unsigned long long num_genes, streamkit::Worker* worker)
    : genes_(format::IndexArray::below(num_genes)), worker_(worker) {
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
    genes_.append(genes.begin(), genes.end());
    // Stores where this set's genes end in genes_: set 0 with genes 2 and 5, then set 3 with gene
    // 5, give (0, 2) and (3, 3).
    sets_.emplace_back(set, genes_.size());
    if (genes.back() > max_gene_) {
        max_gene_ = genes.back();
    }
}

void GeneTable::reserve(size_t genes) { genes_.reserve(genes); }

format::SetList GeneTable::sets_of(unsigned long long gene) {
    if (!built_) {
        const size_t gene_count = sets_.empty() ? 0 : static_cast<size_t>(max_gene_) + 1;
        genes_.visit([&](const auto& genes) { lists_.build(genes, sets_, gene_count, worker_); });
        genes_.release();
        std::vector<std::pair<unsigned long long, size_t>>().swap(sets_);
        built_ = true;
    }
    return gene < lists_.keys() ? lists_[static_cast<size_t>(gene)] : format::SetList();
}

}  // namespace validator
}  // namespace tarvo
