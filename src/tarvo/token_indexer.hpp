// Builds the name and description token maps of a sets file on a worker
// thread while the caller goes on reading the file.
#ifndef TARVO_TOKEN_INDEXER_HPP
#define TARVO_TOKEN_INDEXER_HPP

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "set_details.hpp"

namespace tarvo {
namespace internal {

// add() copies a set's name and description into a batch; full batches are
// tokenized into the two maps (add_tokens) on the worker, in order, while
// the next batch fills. finish() hands over the last batch, waits for it,
// then sorts both maps' streams on the worker and the caller's thread at
// once (see TokenMap::sort_stream), merges them and rethrows anything
// thrown; only then may the maps be used.
// Destroying the indexer without finish() stops the worker and leaves the
// maps partly filled. Without a thread, batches are tokenized in place.
class TokenIndexer {
public:
    TokenIndexer(TokenMap& names, TokenMap& descriptions);
    ~TokenIndexer();
    TokenIndexer(const TokenIndexer&) = delete;
    TokenIndexer& operator=(const TokenIndexer&) = delete;

    // Sets must come in increasing order, as add_tokens requires.
    void add(unsigned long long set, const std::string& name, const std::string& description);
    void finish();

private:
    void work();
    // Tokenizes every record of batch into the maps.
    void index(const std::vector<char>& batch);
    // Waits until the worker is idle, rethrowing what it threw.
    void wait_idle(std::unique_lock<std::mutex>& lock);
    void hand_over();
    // Sorts the two maps' streams not yet taken by either thread.
    void sort_streams();

    TokenMap* names_;
    TokenMap* descriptions_;
    std::vector<char> filling_;  // caller's batch
    std::vector<char> pending_;  // worker's batch; empty when idle

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    bool stop_ = false;
    bool finishing_ = false;  // the worker is to help sort the maps' streams
    std::atomic<size_t> next_stream_{0};
    std::exception_ptr error_;
    bool direct_ = false;
    std::thread worker_;
};

}  // namespace internal
}  // namespace tarvo

#endif
