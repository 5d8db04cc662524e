#include "token_indexer.hpp"

#include <cstring>
#include <system_error>
#include <utility>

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

TokenIndexer::TokenIndexer(TokenMap& names, TokenMap& descriptions) : names_(&names), descriptions_(&descriptions) {
    filling_.reserve(batch_bytes + 4096);
    pending_.reserve(batch_bytes + 4096);
    try {
        worker_ = std::thread(&TokenIndexer::work, this);
    } catch (const std::system_error&) {
        direct_ = true;
    }
}

TokenIndexer::~TokenIndexer() {
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        ready_.notify_one();
        worker_.join();
    }
}

void TokenIndexer::index(const std::vector<char>& batch) {
    std::string name;
    std::string description;
    const char* p = batch.data();
    const char* end = p + batch.size();
    while (p < end) {
        const auto set = take<unsigned long long>(p);
        const auto name_size = take<size_t>(p);
        name.assign(p, name_size);
        p += name_size;
        const auto description_size = take<size_t>(p);
        description.assign(p, description_size);
        p += description_size;
        add_tokens(set, name, *names_);
        add_tokens(set, description, *descriptions_);
    }
}

void TokenIndexer::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        ready_.wait(lock, [this] { return stop_ || !pending_.empty() || finishing_; });
        if (stop_) {
            return;
        }
        const bool last = pending_.empty();
        lock.unlock();
        try {
            if (last) {
                sort_streams();
            } else {
                index(pending_);
            }
        } catch (...) {
            lock.lock();
            error_ = std::current_exception();
            pending_.clear();
            finishing_ = false;
            idle_.notify_one();
            return;
        }
        lock.lock();
        pending_.clear();
        if (last) {
            finishing_ = false;
            idle_.notify_one();
            return;
        }
        idle_.notify_one();
    }
}

void TokenIndexer::wait_idle(std::unique_lock<std::mutex>& lock) {
    idle_.wait(lock, [this] { return pending_.empty() && !finishing_; });
    if (error_) {
        std::rethrow_exception(error_);
    }
}

void TokenIndexer::hand_over() {
    if (direct_) {
        index(filling_);
        filling_.clear();
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_idle(lock);
        pending_.swap(filling_);
    }
    ready_.notify_one();
    filling_.clear();
}

void TokenIndexer::add(unsigned long long set, const std::string& name, const std::string& description) {
    put_bytes(filling_, &set, sizeof set);
    put_text(filling_, name);
    put_text(filling_, description);
    if (filling_.size() >= batch_bytes) {
        hand_over();
    }
}

void TokenIndexer::finish() {
    if (!filling_.empty()) {
        hand_over();
    }
    if (direct_) {
        names_->size();
        descriptions_->size();
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_idle(lock);
        names_->prepare_sort();
        descriptions_->prepare_sort();
        next_stream_ = 0;
        finishing_ = true;
    }
    ready_.notify_one();
    // Whatever happens here, the worker is waited for before the maps go.
    std::exception_ptr own_error;
    try {
        sort_streams();
    } catch (...) {
        own_error = std::current_exception();
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return !finishing_; });
    }
    if (own_error) {
        std::rethrow_exception(own_error);
    }
    if (error_) {
        std::rethrow_exception(error_);
    }
    names_->merge_streams();
    descriptions_->merge_streams();
}

void TokenIndexer::sort_streams() {
    const size_t names = names_->stream_count();
    const size_t total = names + descriptions_->stream_count();
    for (size_t next = next_stream_++; next < total; next = next_stream_++) {
        if (next < names) {
            names_->sort_stream(next);
        } else {
            descriptions_->sort_stream(next - names);
        }
    }
}

}  // namespace internal
}  // namespace tarvo
