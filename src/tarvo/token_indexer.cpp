#include "token_indexer.hpp"

#include <cstring>
#include <exception>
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
    next_name_stream_ = TokenMap::stream_count();
    next_description_stream_ = TokenMap::stream_count();
    if (busy_.valid()) {
        busy_.wait();
    }
}

// A batch holds, per set, its index and its two texts with their sizes,
// then token_padding bytes for add_tokens to read past the last text.
void TokenIndexer::index(const std::vector<char>& batch) {
    const char* p = batch.data();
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
    if (busy_.valid()) {
        streamkit::await(busy_);
    }
    pending_.swap(filling_);
    filling_.clear();
    busy_ = worker_->run([this] { index(pending_); });
}

void TokenIndexer::add(unsigned long long set, const std::string& name, const std::string& description) {
    put_bytes(filling_, &set, sizeof set);
    put_text(filling_, name);
    put_text(filling_, description);
    if (filling_.size() >= batch_bytes) {
        hand_over();
    }
}

void TokenIndexer::sort_streams(TokenMap& map, std::atomic<size_t>& next) {
    TokenMap::SortScratch scratch;
    for (size_t index = next++; index < TokenMap::stream_count(); index = next++) {
        map.sort_stream(index, scratch);
    }
}

void TokenIndexer::sort_along(TokenMap& map, std::atomic<size_t>& next) {
    // Whatever happens here, the worker's sorting ends before the map is used.
    std::exception_ptr own_error;
    try {
        sort_streams(map, next);
    } catch (...) {
        own_error = std::current_exception();
        next = TokenMap::stream_count();
    }
    if (busy_.valid()) {
        streamkit::await(busy_);
    }
    if (own_error) {
        std::rethrow_exception(own_error);
    }
    map.finish();
}

void TokenIndexer::finish_names() {
    if (!filling_.empty()) {
        hand_over();
    }
    if (busy_.valid()) {
        streamkit::await(busy_);
    }
    busy_ = worker_->run([this] { sort_streams(*names_, next_name_stream_); });
    sort_along(*names_, next_name_stream_);
    busy_ = worker_->run([this] { sort_streams(*descriptions_, next_description_stream_); });
}

void TokenIndexer::finish_descriptions() { sort_along(*descriptions_, next_description_stream_); }

}  // namespace internal
}  // namespace tarvo
