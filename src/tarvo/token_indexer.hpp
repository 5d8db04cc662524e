// Builds the name and description token maps of a sets file on the worker
// while the caller goes on reading the file.
#ifndef TARVO_TOKEN_INDEXER_HPP
#define TARVO_TOKEN_INDEXER_HPP

#include <atomic>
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
// the names' map with the caller's thread and the worker sorting its streams
// together, and leaves the worker sorting the descriptions' map, so that the
// caller can use the names' map meanwhile; finish_descriptions() helps with
// what is left of that and finishes the descriptions' map. Each rethrows
// anything thrown on either thread. Destroying the indexer before both calls
// stops its work (after the batch or stream in hand) and leaves the maps
// unfinished.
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
    // Tokenizes every record of a batch into the maps.
    void index(const std::vector<char>& batch);
    // Sorts the streams of map that neither thread has taken yet.
    static void sort_streams(TokenMap& map, std::atomic<size_t>& next);
    // Sorts the streams of map along with the worker's task in hand, waits
    // for it, rethrows what either thread threw, and finishes the map.
    void sort_along(TokenMap& map, std::atomic<size_t>& next);

    TokenMap* names_;
    TokenMap* descriptions_;
    streamkit::Worker* worker_;
    std::vector<char> filling_;  // the caller's batch
    std::vector<char> pending_;  // the worker's batch
    std::future<void> busy_;     // the worker's task in hand, if any
    std::atomic<size_t> next_name_stream_{0};
    std::atomic<size_t> next_description_stream_{0};
};

}  // namespace internal
}  // namespace tarvo

#endif
