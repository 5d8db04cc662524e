// Builds the name and description token maps of a sets file on the worker
// while the caller goes on reading the file.
#ifndef TARVO_TOKEN_INDEXER_HPP
#define TARVO_TOKEN_INDEXER_HPP

#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include "../streamkit/worker.hpp"
#include "token_map.hpp"

namespace tarvo {
namespace internal {

// add() copies a set's name and description into a batch; full batches are
// tokenized into the two maps (add_tokens) on the worker, in order, while
// the next batch fills. finish_names() hands over the last batch, finishes
// the names' map and leaves the worker finishing the descriptions' map, so
// that the caller can use the names' map meanwhile; finish_descriptions()
// waits for that. Each rethrows anything thrown on either thread.
// Destroying the indexer before both calls waits for the worker's task in
// hand and leaves the maps unfinished.
class TokenIndexer {
public:
    TokenIndexer(TokenMap& names, TokenMap& descriptions, streamkit::Worker& worker);
    ~TokenIndexer();
    TokenIndexer(const TokenIndexer&) = delete;
    TokenIndexer& operator=(const TokenIndexer&) = delete;

    // Sets must come in increasing order, as add_tokens requires.
    void add(unsigned long long set, const std::string& name, const std::string& description);
    void finish_names();
    void finish_descriptions();

private:
    void hand_over();
    // Waits for the worker's task in hand, if any, rethrowing what it threw.
    void wait();
    // Tokenizes every record of a batch into the maps.
    void index(const std::vector<char>& batch);

    TokenMap* names_;
    TokenMap* descriptions_;
    streamkit::Worker* worker_;
    std::vector<char> filling_;  // the caller's batch
    std::vector<char> pending_;  // the worker's batch
    std::future<void> busy_;     // the worker's task in hand, if any
};

}  // namespace internal
}  // namespace tarvo

#endif
