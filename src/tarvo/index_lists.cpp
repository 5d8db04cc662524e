#include "index_lists.hpp"

#include <utility>

namespace tarvo {
namespace internal {

void throw_index_error(const char* head, const std::string& path, const char* tail, unsigned long long line) {
    // append_line_number begins with the single blank that these messages
    // have before "(line".
    throw std::runtime_error(head + path + tail + append_line_number(line));
}

void TokenCheck::operator()(unsigned long long line, const std::vector<unsigned long long>& sets) const {
    const std::string& token = (*tokens_)[line];
    const auto found = token_map_->find(token);
    if (found == token_map_->end()) {
        throw std::runtime_error("token '" + token + "' in '" + range_file_ + "' is not present in " + kind_ +
                                 " in 'sets.tsv'");
    }
    if (found->second != sets) {
        throw std::runtime_error("sets for token '" + token + "' in '" + token_file_ + "' are inconsistent with " +
                                 kind_ + " in 'sets.tsv'");
    }
}

GeneTable::GeneTable(unsigned long long num_genes) {
    if (num_genes > lists_.max_size()) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
}

void GeneTable::add_set(unsigned long long set, const std::vector<unsigned long long>& genes) {
    if (genes.empty()) {
        return;
    }
    if (genes.back() >= lists_.size()) {
        lists_.resize(genes.back() + 1);
    }
    for (unsigned long long gene : genes) {
        lists_[gene].push_back(set);
    }
}

void SetSizeCheckAndFill::operator()(unsigned long long set, const std::vector<unsigned long long>& genes) const {
    if (genes.size() != (*sizes_)[set]) {
        throw std::runtime_error("size of set " + std::to_string(set) +
                                 " from 'sets.tsv.ranges.gz' does not match with that in 'set2gene.tsv'");
    }
    table_->add_set(set, genes);
}

void GeneTableCheck::operator()(unsigned long long gene, const std::vector<unsigned long long>& sets) const {
    if (table_->sets_of(gene) != sets) {
        throw std::runtime_error("sets for gene " + std::to_string(gene) +
                                 " in 'gene2set.tsv' are inconsistent with 'set2gene.tsv'");
    }
}

}  // namespace internal
}  // namespace tarvo
