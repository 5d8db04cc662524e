// A byte source that reads another source on a worker thread, a few chunks
// ahead of its consumer, so that decompressing a gzip file overlaps with
// parsing what was already decompressed.
#ifndef STREAMKIT_READ_AHEAD_READER_HPP
#define STREAMKIT_READ_AHEAD_READER_HPP

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "reader.hpp"

namespace streamkit {

// Hands out the bytes of `source` as source.read() would, for any sequence
// of read() sizes. The worker asks the source for chunk_size bytes at a time
// and stops after the first short chunk or exception, so the source sees the
// calls a consumer reading chunk_size bytes at a time would make, at most
// `depth` chunks early. An exception thrown by the source is rethrown by the
// read() that reaches its place in the stream, after all bytes before it
// were handed out. The source must outlive this reader and must not be used
// by anyone else meanwhile. When no thread can be started, the source is
// read directly on the caller's thread.
class ReadAheadReader final : public Reader {
public:
    ReadAheadReader(Reader& source, size_t chunk_size, size_t depth = 8);
    ~ReadAheadReader() override;
    ReadAheadReader(const ReadAheadReader&) = delete;
    ReadAheadReader& operator=(const ReadAheadReader&) = delete;

    size_t read(unsigned char* buffer, size_t n) override;

private:
    struct Slot {
        std::unique_ptr<unsigned char[]> data;  // null until filled, and once consumed
        size_t count = 0;
        std::exception_ptr error;
    };

    void work();
    // Returns once the worker has filled a slot the consumer has not taken.
    void wait_for_slot();

    // How many times a consumer that finds no slot ready yields before it
    // sleeps.
    static constexpr int yields_before_sleep = 400;

    Reader* source_;
    size_t chunk_size_;
    std::vector<Slot> slots_;

    std::mutex mutex_;
    std::condition_variable filled_;
    std::condition_variable emptied_;
    // Buffers of consumed slots, for the worker to fill again.
    std::vector<std::unique_ptr<unsigned char[]>> spare_;
    size_t produced_ = 0;  // slots filled by the worker, ever
    size_t consumed_ = 0;  // slots handed back by the consumer, ever
    bool stop_ = false;

    // Consumer side only.
    size_t offset_ = 0;     // bytes of the current slot handed out
    bool finished_ = false;  // the stream's last slot has been handed out
    bool direct_ = false;    // no worker: read the source in place

    std::thread worker_;
};

}  // namespace streamkit

#endif
