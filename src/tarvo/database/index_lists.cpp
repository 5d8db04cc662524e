/*
 * Compares decoded index lists with what was recorded elsewhere and throws at the first
 * difference. TokenCheck looks up its tokens once, when constructed, and then compares one line
 * per call; StoredLists keeps lists in one flat array for a later comparison. SetSizeCheckAndFill
 * fills the gene table that GeneTableCheck reads, so it must be done with every set before the
 * other starts.
 */
#include "tarvo/database/index_lists.hpp"

#include <utility>

namespace tarvo {
namespace internal {

TokenCheck::TokenCheck(const std::vector<std::string>& tokens, const TokenMap& token_map, std::string kind,
                       std::string token_file, std::string range_file)
    : tokens_(&tokens), kind_(std::move(kind)), token_file_(std::move(token_file)),
      range_file_(std::move(range_file)), lists_(tokens.size()), found_(tokens.size()) {
    token_map.find_many(tokens.data(), tokens.size(), lists_.data(), found_.data());
}

void TokenCheck::operator()(unsigned long long line, const SetList& sets) const {
    if (line + 1 < lists_.size()) {
        lists_[line + 1].prefetch();
    }
    // Tested before the lists are compared, so that a missing token is reported as missing and not
    // as inconsistent.
    if (!found_[line]) {
        throw std::runtime_error("token '" + (*tokens_)[line] + "' in '" + range_file_ + "' is not present in " +
                                 kind_ + " in 'sets.tsv'");
    }
    if (lists_[line] != sets) {
        throw std::runtime_error("sets for token '" + (*tokens_)[line] + "' in '" + token_file_ +
                                 "' are inconsistent with " + kind_ + " in 'sets.tsv'");
    }
}

void StoredLists::reserve(size_t values, size_t lists) {
    values_.reserve(values);
    ends_.reserve(lists);
}

void StoredLists::add(const std::vector<unsigned long long>& list) {
    values_.append(list.begin(), list.end());
    ends_.push_back(values_.size());
}

SetList StoredLists::operator[](size_t k) const {
    // List k starts where list k - 1 ends: with ends 3, 3 and 5, list 1 is empty and list 2 is the
    // 2 values from position 3.
    const size_t begin = k == 0 ? 0 : ends_[k - 1];
    return values_.slice(begin, ends_[k] - begin);
}

void SetSizeCheckAndFill::operator()(unsigned long long set, const std::vector<unsigned long long>& genes) {
    if (genes.size() != (*sizes_)[set]) {
        throw std::runtime_error("size of set " + std::to_string(set) +
                                 " from 'sets.tsv.ranges.gz' does not match with that in 'set2gene.tsv'");
    }
    table_->add_set(set, genes);
}

void GeneTableCheck::operator()(unsigned long long gene, const std::vector<unsigned long long>& sets) {
    // The first call makes the table build its lists, after which it takes no more sets.
    if (table_->sets_of(gene) != sets) {
        throw std::runtime_error("sets for gene " + std::to_string(gene) +
                                 " in 'gene2set.tsv' are inconsistent with 'set2gene.tsv'");
    }
}

}  // namespace internal
}  // namespace tarvo
