/*
 * Packs each set's index and texts into one buffer while the worker parses a second one back into
 * tokens. Control passes between the threads only when the buffers swap, after the previous task
 * has ended, so neither the buffers nor the maps need a lock. Calls must run add, finish_names,
 * finish_descriptions.
 */
#include "token_indexer.hpp"

#include <cstring>
#include <utility>

#include "tokenizer.hpp"

namespace tarvo {
namespace internal {

namespace {

// A batch is handed over once it holds this many bytes.
constexpr size_t batch_bytes = size_t{1} << 18;

void put_bytes(std::vector<char>& batch, const void* data, size_t size) {
    const size_t used = batch.size();
    batch.resize(used + size);
    if (size > 0) {
        std::memcpy(batch.data() + used, data, size);
    }
}

void put_text(std::vector<char>& batch, const std::string& text) {
    const size_t size = text.size();
    put_bytes(batch, &size, sizeof size);
    put_bytes(batch, text.data(), size);
}

template<class T>
T take(const char*& p) {
    T value;
    // Copied because fields may be unaligned: with 8-byte sizes, a 3-byte name puts the next size
    // at offset 19.
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
    return value;
}

}  // namespace

TokenIndexer::TokenIndexer(TokenMap& names, TokenMap& descriptions, streamkit::Worker& worker)
    : names_(&names), descriptions_(&descriptions), worker_(&worker) {
    filling_.reserve(batch_bytes + 4096);
    pending_.reserve(batch_bytes + 4096);
}

TokenIndexer::~TokenIndexer() {
    // The task uses this object's members, so it must end before they are destroyed; future::wait
    // rethrows nothing, which suits a destructor.
    if (busy_.valid()) {
        busy_.wait();
    }
}

void TokenIndexer::wait() {
    if (busy_.valid()) {
        streamkit::await(busy_);
    }
}

// A batch holds, per set, its index and its two texts with their sizes,
// then token_padding bytes for add_tokens to read past the last text.
void TokenIndexer::index(const std::vector<char>& batch) {
    const char* p = batch.data();
    // Excludes the padding, which would otherwise be parsed as another record.
    const char* end = p + batch.size() - token_padding;
    while (p < end) {
        const auto set = take<unsigned long long>(p);
        const auto name_size = take<size_t>(p);
        const char* name = p;
        p += name_size;
        const auto description_size = take<size_t>(p);
        const char* description = p;
        p += description_size;
        add_tokens(set, name, name_size, *names_);
        add_tokens(set, description, description_size, *descriptions_);
    }
}

void TokenIndexer::hand_over() {
    filling_.resize(filling_.size() + token_padding);
    // Must precede the swap, since the running task still reads pending_.
    wait();
    pending_.swap(filling_);
    filling_.clear();
    busy_ = worker_->run([this] { index(pending_); });
}

void TokenIndexer::add(unsigned long long set, const std::string& name, const std::string& description) {
    put_bytes(filling_, &set, sizeof set);
    put_text(filling_, name);
    put_text(filling_, description);
    // Tested only after a whole set, so no record is split between batches, though a batch may
    // exceed the limit.
    if (filling_.size() >= batch_bytes) {
        hand_over();
    }
}

void TokenIndexer::finish_names() {
    if (!filling_.empty()) {
        hand_over();
    }
    // The last batch still records into the names' map, which finish() closes on the calling
    // thread.
    wait();
    names_->finish();
    busy_ = worker_->run([this] { descriptions_->finish(); });
}

void TokenIndexer::finish_descriptions() { wait(); }

}  // namespace internal
}  // namespace tarvo
