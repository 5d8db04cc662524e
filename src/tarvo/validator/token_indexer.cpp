/*
 * Splits the tokenizing of set texts between two threads: names on the caller's, descriptions in
 * batches on a worker. A batch moves from open_ to sent_ to spare_ and back to open_, so its
 * buffers keep their capacity. Calls go add() for each set, then finish_names(), then
 * finish_descriptions().
 */
#include "tarvo/validator/token_indexer.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "tarvo/format/tokenizer.hpp"

namespace tarvo {
namespace validator {

TokenIndexer::~TokenIndexer() {
    for (Batch& batch : sent_) {
        // Waits without rethrowing, since the worker's task still refers to this batch and the
        // descriptions' map.
        if (batch.done.valid()) {
            batch.done.wait();
        }
    }
    if (busy_.valid()) {
        busy_.wait();
    }
}

size_t TokenIndexer::append(const std::string& text) {
    const size_t start = open_.bytes.size();
    open_.bytes.resize(start + text.size() + format::token_padding);
    std::copy(text.begin(), text.end(), open_.bytes.begin() + static_cast<std::ptrdiff_t>(start));
    // An offset, not a pointer, because later appends may reallocate bytes.
    return start;
}

void TokenIndexer::add(unsigned long long set, const std::string& name, const std::string& description) {
    if (padded_.size() < name.size() + format::token_padding) {
        padded_.resize(name.size() + format::token_padding);
    }
    std::copy(name.begin(), name.end(), padded_.begin());
    format::add_tokens(set, padded_.data(), name.size(), *names_);
    open_.texts.push_back({set, append(description), description.size()});
    if (open_.bytes.size() >= batch_bytes) {
        send();
    }
}

void TokenIndexer::send() {
    if (open_.texts.empty()) {
        return;
    }
    // The open batch counts too: with max_batches 3 and two sent, 2 + 1 >= 3 waits for one,
    // leaving room for this batch and a new open one.
    if (sent_.size() + 1 >= max_batches) {
        wait_oldest();
    }
    // Queued before the task starts, which holds a reference to the element; a deque keeps it
    // valid through push_back and pop_front.
    sent_.push_back(std::move(open_));
    Batch& batch = sent_.back();
    format::TokenMap* descriptions = descriptions_;
    try {
        batch.done = worker_->run([&batch, descriptions] {
            for (const Batch::Text& text : batch.texts) {
                format::add_tokens(text.set, batch.bytes.data() + text.start, text.size, *descriptions);
            }
        });
    } catch (...) {
        // Not handed over: nothing is to be waited for.
        open_ = std::move(sent_.back());
        sent_.pop_back();
        throw;
    }
    if (spare_.empty()) {
        open_ = Batch();
    } else {
        open_ = std::move(spare_.back());
        spare_.pop_back();
    }
}

void TokenIndexer::wait_oldest() {
    std::exception_ptr failure;
    try {
        streamkit::await(sent_.front().done);
    } catch (...) {
        // Held until the batch has left sent_, so a failed batch is not waited for twice.
        failure = std::current_exception();
    }
    Batch kept = std::move(sent_.front());
    sent_.pop_front();
    kept.bytes.clear();
    kept.texts.clear();
    kept.done = std::future<void>();
    spare_.push_back(std::move(kept));
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TokenIndexer::finish_names() {
    send();
    while (!sent_.empty()) {
        wait_oldest();
    }
    std::vector<Batch>().swap(spare_);
    open_ = Batch();
    names_->finish();
    // Started once sent_ is empty, so no batch is still adding to the map.
    busy_ = worker_->run([this] { descriptions_->finish(); });
}

void TokenIndexer::finish_descriptions() {
    if (busy_.valid()) {
        streamkit::await(busy_);
    }
}

}  // namespace validator
}  // namespace tarvo
