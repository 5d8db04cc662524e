/*
 * Feeds each set's texts to two token maps, then finishes the names' map on the calling thread and
 * the descriptions' map on the worker, with busy_ tracking the latter.
 */
#include "tarvo/database/token_indexer.hpp"

#include <algorithm>

#include "tarvo/shared/tokenizer.hpp"

namespace tarvo {
namespace internal {

TokenIndexer::~TokenIndexer() {
    // busy_ is not valid if finish_names() never queued the task or finish_descriptions() already
    // took its result. wait() does not rethrow, so a failed task cannot throw from the destructor.
    if (busy_.valid()) {
        busy_.wait();
    }
}

void TokenIndexer::tokenize(unsigned long long set, const std::string& text, TokenMap& map) {
    if (padded_.size() < text.size() + token_padding) {
        padded_.resize(text.size() + token_padding);
    }
    std::copy(text.begin(), text.end(), padded_.begin());
    add_tokens(set, padded_.data(), text.size(), map);
}

void TokenIndexer::add(unsigned long long set, const std::string& name, const std::string& description) {
    tokenize(set, name, *names_);
    tokenize(set, description, *descriptions_);
}

void TokenIndexer::finish_names() {
    names_->finish();
    busy_ = worker_->run([this] { descriptions_->finish(); });
}

void TokenIndexer::finish_descriptions() {
    if (busy_.valid()) {
        streamkit::await(busy_);
    }
}

}  // namespace internal
}  // namespace tarvo
