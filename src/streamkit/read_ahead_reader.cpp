#include "read_ahead_reader.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace streamkit {

ReadAheadReader::ReadAheadReader(Reader& source, size_t chunk_size, size_t depth)
    : source_(&source), chunk_size_(chunk_size > 0 ? chunk_size : 1), slots_(depth > 0 ? depth : 1) {
    try {
        worker_ = std::thread(&ReadAheadReader::work, this);
    } catch (const std::system_error&) {
        direct_ = true;
        std::vector<Slot>().swap(slots_);
    }
}

ReadAheadReader::~ReadAheadReader() {
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        emptied_.notify_one();
        worker_.join();
    }
}

void ReadAheadReader::work() {
    while (true) {
        size_t index;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            emptied_.wait(lock, [this] { return stop_ || produced_ - consumed_ < slots_.size(); });
            if (stop_) {
                return;
            }
            index = produced_ % slots_.size();
            // A buffer the consumer is done with serves again, so that a
            // consumer that keeps up leaves most slots without memory.
            if (!slots_[index].data && !spare_.empty()) {
                slots_[index].data = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        // The slot belongs to the worker until produced_ moves past it.
        Slot& slot = slots_[index];
        bool last = false;
        try {
            if (!slot.data) {
                slot.data.reset(new unsigned char[chunk_size_]);
            }
            slot.count = source_->read(slot.data.get(), chunk_size_);
            last = slot.count < chunk_size_;
        } catch (...) {
            slot.count = 0;
            slot.error = std::current_exception();
            last = true;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++produced_;
        }
        filled_.notify_one();
        if (last) {
            return;
        }
    }
}

void ReadAheadReader::wait_for_slot() {
    // A consumer that keeps up finds no slot ready at each chunk; giving up
    // its time slice a number of times before it sleeps spares it the
    // latency of being woken, which on small files costs more than the
    // parsing the worker overlaps with.
    for (int turn = 0; turn < yields_before_sleep; ++turn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (produced_ > consumed_) {
                return;
            }
        }
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    filled_.wait(lock, [this] { return produced_ > consumed_; });
}

size_t ReadAheadReader::read(unsigned char* buffer, size_t n) {
    if (direct_) {
        return source_->read(buffer, n);
    }
    size_t total = 0;
    while (total < n && !finished_) {
        wait_for_slot();
        // The slot belongs to the consumer until consumed_ moves past it.
        Slot& slot = slots_[consumed_ % slots_.size()];
        if (slot.error) {
            finished_ = true;
            std::rethrow_exception(std::exchange(slot.error, nullptr));
        }
        const size_t take = std::min(n - total, slot.count - offset_);
        if (take > 0) {
            std::memcpy(buffer + total, slot.data.get() + offset_, take);
        }
        total += take;
        offset_ += take;
        if (offset_ == slot.count) {
            finished_ = slot.count < chunk_size_;
            offset_ = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                spare_.push_back(std::move(slot.data));
                ++consumed_;
            }
            emptied_.notify_one();
        }
    }
    return total;
}

}  // namespace streamkit
