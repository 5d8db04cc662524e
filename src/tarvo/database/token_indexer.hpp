// Builds the name and description token maps of a sets file as the file is
// read, and finishes them so that the caller can use the names' map while
// the descriptions' map is finished on the worker.
#ifndef TARVO_TOKEN_INDEXER_HPP
#define TARVO_TOKEN_INDEXER_HPP

#include <future>
#include <string>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/shared/token_map.hpp"

namespace tarvo {
namespace internal {

// add() tokenizes a set's name and description into the two maps
// (add_tokens) on the caller's thread, which while sets.tsv is read has
// less to do than the worker inflating its copy. finish_names() finishes
// the names' map and leaves the worker finishing the descriptions' map;
// finish_descriptions() waits for that, rethrowing what it threw.
// Destroying the indexer before finish_descriptions() waits for the worker.
class TokenIndexer {
public:
    TokenIndexer(TokenMap& names, TokenMap& descriptions, streamkit::Worker& worker)
        : names_(&names), descriptions_(&descriptions), worker_(&worker) {}
    ~TokenIndexer();
    TokenIndexer(const TokenIndexer&) = delete;
    TokenIndexer& operator=(const TokenIndexer&) = delete;

    // Sets must come in increasing order, as add_tokens requires.
    void add(unsigned long long set, const std::string& name, const std::string& description);
    void finish_names();
    void finish_descriptions();

private:
    // Tokenizes text from a copy with the padding add_tokens reads.
    void tokenize(unsigned long long set, const std::string& text, TokenMap& map);

    TokenMap* names_;
    TokenMap* descriptions_;
    streamkit::Worker* worker_;
    std::vector<char> padded_;
    std::future<void> busy_;  // the descriptions' map being finished
};

}  // namespace internal
}  // namespace tarvo

#endif
