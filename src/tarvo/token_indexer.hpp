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
// the next batch fills. finish_names() hands over the last batch, waits for
// it, sorts the names' map on the worker and the caller's thread at once
// (see TokenMap::sort_stream) and leaves the worker sorting the
// descriptions' map, so that the caller can use the names' map meanwhile;
// finish_descriptions() helps with what is left of that and waits for it.
// Each rethrows anything thrown on either thread; a map may be used only
// after its finish call. Destroying the indexer before both calls stops the
// worker (after the sorting in hand, if any) and leaves the maps unusable.
// Without a thread, everything happens in place.
class TokenIndexer {
public:
    TokenIndexer(TokenMap& names, TokenMap& descriptions);
    ~TokenIndexer();
    TokenIndexer(const TokenIndexer&) = delete;
    TokenIndexer& operator=(const TokenIndexer&) = delete;

    // Sets must come in increasing order, as add_tokens requires.
    void add(unsigned long long set, const std::string& name, const std::string& description);
    void finish_names();
    void finish_descriptions();
    void finish() {
        finish_names();
        finish_descriptions();
    }

private:
    enum class Task { none, sort_names, sort_descriptions };

    void work();
    // Tokenizes every record of batch into the maps.
    void index(const std::vector<char>& batch);
    // Waits until the worker has no batch and no task, rethrowing what it
    // threw.
    void wait_idle(std::unique_lock<std::mutex>& lock);
    void hand_over();
    // Sorts the streams of map not yet taken by either thread.
    static void sort_streams(const TokenMap& map, std::atomic<size_t>& next);
    // Gives the worker a task.
    void assign(Task task);
    // Sorts the streams of map along with the worker, waits for it, and
    // rethrows anything thrown.
    void sort_along(const TokenMap& map, std::atomic<size_t>& next);

    TokenMap* names_;
    TokenMap* descriptions_;
    std::vector<char> filling_;  // caller's batch
    std::vector<char> pending_;  // worker's batch; empty when idle

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable idle_;
    bool stop_ = false;
    Task task_ = Task::none;
    std::atomic<size_t> next_name_stream_{0};
    std::atomic<size_t> next_description_stream_{0};
    std::exception_ptr error_;
    bool direct_ = false;
    std::thread worker_;
};

}  // namespace internal
}  // namespace tarvo

#endif
