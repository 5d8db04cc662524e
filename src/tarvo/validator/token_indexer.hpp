// Builds the name and description token maps of a sets file as the file is
// read, and finishes them so that the caller can use the names' map while
// the descriptions' map is finished on the worker.
#ifndef TARVO_VALIDATOR_TOKEN_INDEXER_HPP
#define TARVO_VALIDATOR_TOKEN_INDEXER_HPP

#include <cstddef>
#include <deque>
#include <future>
#include <string>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/format/token_map.hpp"

namespace tarvo {
namespace validator {

// add() tokenizes a set's name into the names' map (add_tokens) in place
// and copies its description into a batch; full batches are tokenized into
// the descriptions' map on the worker, which while sets.tsv is read has
// less to do than the caller. At most max_batches batches are held at once:
// add() waits for the oldest before starting another. finish_names() waits
// for every batch, finishes the names' map and leaves the worker finishing
// the descriptions' map; finish_descriptions() waits for that, rethrowing
// what it threw. Destroying the indexer waits for whatever it left on the
// worker. The descriptions' map is touched by the worker alone until
// finish_descriptions() returns.
class TokenIndexer {
public:
    TokenIndexer(format::TokenMap& names, format::TokenMap& descriptions, streamkit::Worker& worker)
        : names_(&names), descriptions_(&descriptions), worker_(&worker) {}
    ~TokenIndexer();
    TokenIndexer(const TokenIndexer&) = delete;
    TokenIndexer& operator=(const TokenIndexer&) = delete;

    // Sets must come in increasing order, as add_tokens requires.
    void add(unsigned long long set, const std::string& name, const std::string& description);
    void finish_names();
    void finish_descriptions();

    // Texts gathered before a batch goes to the worker, and batches held.
    static constexpr size_t batch_bytes = size_t{1} << 18;
    static constexpr size_t max_batches = 3;

private:
    // Descriptions one after the other, each followed by the padding that
    // add_tokens reads.
    struct Batch {
        struct Text {
            unsigned long long set;
            size_t start;
            size_t size;
        };
        std::vector<char> bytes;
        std::vector<Text> texts;
        std::future<void> done;
    };

    // Appends text and its padding to the open batch, returning where it
    // starts.
    size_t append(const std::string& text);
    // Hands the open batch to the worker.
    void send();
    // Waits for the oldest batch sent, keeping its buffers for reuse.
    void wait_oldest();

    format::TokenMap* names_;
    format::TokenMap* descriptions_;
    streamkit::Worker* worker_;
    std::vector<char> padded_;  // a name with the padding add_tokens reads
    Batch open_;
    std::deque<Batch> sent_;
    std::vector<Batch> spare_;
    std::future<void> busy_;  // the descriptions' map being finished
};

}  // namespace validator
}  // namespace tarvo

#endif
