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
    const char* p = batch.data();
    const char* end = p + batch.size();
    while (p < end) {
        const auto set = take<unsigned long long>(p);
        const auto name_size = take<size_t>(p);
        const char* name = p;
        p += name_size;
        const auto description_size = take<size_t>(p);
        const char* description = p;
        p += description_size;
        // Words of a text may be read past its end, within the batch.
        add_tokens(set, name, name_size, static_cast<size_t>(end - name), *names_);
        add_tokens(set, description, description_size, static_cast<size_t>(end - description), *descriptions_);
    }
}

void TokenIndexer::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        ready_.wait(lock, [this] { return stop_ || !pending_.empty() || task_ != Task::none; });
        if (stop_) {
            return;
        }
        const Task task = task_;
        lock.unlock();
        try {
            if (task == Task::sort_names) {
                sort_streams(*names_, next_name_stream_);
            } else if (task == Task::sort_descriptions) {
                sort_streams(*descriptions_, next_description_stream_);
            } else {
                index(pending_);
            }
        } catch (...) {
            lock.lock();
            error_ = std::current_exception();
            pending_.clear();
            task_ = Task::none;
            idle_.notify_one();
            return;
        }
        lock.lock();
        pending_.clear();
        task_ = Task::none;
        idle_.notify_one();
        if (task == Task::sort_descriptions) {
            return;
        }
    }
}

void TokenIndexer::wait_idle(std::unique_lock<std::mutex>& lock) {
    idle_.wait(lock, [this] { return pending_.empty() && task_ == Task::none; });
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

void TokenIndexer::sort_streams(const TokenMap& map, std::atomic<size_t>& next) {
    const size_t count = map.stream_count();
    TokenMap::SortScratch scratch;
    for (size_t index = next++; index < count; index = next++) {
        map.sort_stream(index, scratch);
    }
}

void TokenIndexer::assign(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = task;
    }
    ready_.notify_one();
}

void TokenIndexer::sort_along(const TokenMap& map, std::atomic<size_t>& next) {
    // Whatever happens here, the worker is waited for before the map is used.
    std::exception_ptr own_error;
    try {
        sort_streams(map, next);
    } catch (...) {
        own_error = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return task_ == Task::none; });
    if (own_error) {
        std::rethrow_exception(own_error);
    }
    if (error_) {
        std::rethrow_exception(error_);
    }
}

void TokenIndexer::finish_names() {
    if (!filling_.empty()) {
        hand_over();
    }
    if (direct_) {
        names_->size();
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wait_idle(lock);
        names_->prepare_sort();
        descriptions_->prepare_sort();
    }
    assign(Task::sort_names);
    sort_along(*names_, next_name_stream_);
    names_->end_sort();
    assign(Task::sort_descriptions);
}

void TokenIndexer::finish_descriptions() {
    if (direct_) {
        descriptions_->size();
        return;
    }
    sort_along(*descriptions_, next_description_stream_);
    descriptions_->end_sort();
}

}  // namespace internal
}  // namespace tarvo
