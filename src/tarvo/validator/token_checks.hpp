// The token files of a database (tokens-names.tsv, tokens-descriptions.tsv
// and their range files) checked against the words of sets.tsv: each range
// file lists distinct tokens in order, as many as the words of its kind, and
// each token file's line i lists exactly the sets whose names (or
// descriptions) hold token i.
#ifndef TARVO_VALIDATOR_TOKEN_CHECKS_HPP
#define TARVO_VALIDATOR_TOKEN_CHECKS_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/validator/token_indexer.hpp"
#include "tarvo/format/index_array.hpp"
#include "tarvo/format/set_list.hpp"
#include "tarvo/format/token_map.hpp"

namespace tarvo {
namespace validator {

// Checks both token files and their range files under prefix against the
// token maps of sets.tsv's names and descriptions, in this order: the names'
// range file and token file, then the descriptions' (total_sets sets in
// all). The names' map must be finished; the descriptions' map is finished
// by indexer.finish_descriptions() while the descriptions' token file is
// read. Throws streamkit::Fault at the first fault. Both maps are emptied on
// return, and their memory handed back to the system.
void check_token_files(const std::string& prefix, unsigned long long total_sets, format::TokenMap& name_tokens,
                       format::TokenMap& description_tokens, TokenIndexer& indexer, streamkit::Worker& worker);

// Callback for a token file: line i must list exactly the sets recorded in
// the token map for token i of the token range file. Every token is looked
// up when the callback is constructed (the lookups are independent, so their
// cache misses overlap), and the next line's list is fetched into cache while
// a line is compared. Holds references to the token list and the map, which
// must outlive it; the file names are bare names for its messages, found
// under prefix.
class TokenCheck {
public:
    TokenCheck(const std::vector<std::string>& tokens, const format::TokenMap& token_map, std::string kind,
               std::string prefix, std::string token_file, std::string range_file);

    void operator()(unsigned long long line, const std::vector<unsigned long long>& sets) const {
        (*this)(line, format::SetList(nullptr, sets.data(), sets.size()));
    }
    void operator()(unsigned long long line, const format::SetList& sets) const;

private:
    const std::vector<std::string>* tokens_;
    std::string kind_;
    std::string prefix_;
    std::string token_file_;
    std::string range_file_;
    // Per token: its sets, and whether the map has it.
    std::vector<format::SetList> lists_;
    std::vector<unsigned char> found_;
};

// The decoded lists of an index-list file, kept one after the other to be
// checked later: add() is a callback for check_indices.
class StoredLists {
public:
    // Every index added must be below upper_bound.
    explicit StoredLists(unsigned long long upper_bound) : values_(format::IndexArray::below(upper_bound)) {}

    // Makes room for `values` indices in `lists` lists.
    void reserve(size_t values, size_t lists);
    void add(const std::vector<unsigned long long>& list);
    size_t size() const { return ends_.size(); }
    // List k, valid until the next add().
    format::SetList operator[](size_t k) const;

private:
    format::IndexArray values_;
    std::vector<size_t> ends_;
};

}  // namespace validator
}  // namespace tarvo

#endif
