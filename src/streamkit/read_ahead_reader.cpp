/*
 * Keeps a queue of chunks that a worker fills while read() copies from the front one. Once a chunk
 * is used up, its buffer goes to the spares and a new chunk is requested, which keeps the queue's
 * length steady until a short chunk or an exception ends the stream.
 */
#include "streamkit/read_ahead_reader.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace streamkit {

ReadAheadReader::ReadAheadReader(Reader& source, Worker& worker, size_t chunk_size, size_t depth)
    : source_(&source), worker_(&worker), chunk_size_(chunk_size > 0 ? chunk_size : 1) {
    // At least one, since read() takes the front chunk without checking for an empty queue.
    for (size_t k = 0; k < std::max<size_t>(depth, 1); ++k) {
        request();
    }
}

ReadAheadReader::~ReadAheadReader() {
    // Set before the waits so that queued tasks return without reading; they must still finish, as
    // they use this object and its chunks.
    dropped_ = true;
    for (Chunk& chunk : chunks_) {
        if (chunk.done.valid()) {
            chunk.done.wait();
        }
    }
}

void ReadAheadReader::request() {
    chunks_.emplace_back();
    Chunk* chunk = &chunks_.back();
    if (!spare_.empty()) {
        chunk->bytes = std::move(spare_.back());
        spare_.pop_back();
    }
    // Elements of a deque stay in place while others come and go at its ends.
    chunk->done = worker_->run([this, chunk] {
        if (source_done_ || dropped_) {
            return;
        }
        if (!chunk->bytes) {
            chunk->bytes.reset(new unsigned char[chunk_size_]);
        }
        try {
            chunk->count = source_->read(chunk->bytes.get(), chunk_size_);
        } catch (...) {
            source_done_ = true;
            throw;
        }
        source_done_ = chunk->count < chunk_size_;
    });
}

size_t ReadAheadReader::read(unsigned char* buffer, size_t n) {
    size_t total = 0;
    while (total < n && !finished_) {
        Chunk& chunk = chunks_.front();
        if (chunk.done.valid()) {
            try {
                await(chunk.done);
            } catch (...) {
                finished_ = true;
                throw;
            }
        }
        const size_t take = std::min(n - total, chunk.count - offset_);
        if (take > 0) {
            std::memcpy(buffer + total, chunk.bytes.get() + offset_, take);
        }
        total += take;
        offset_ += take;
        if (offset_ == chunk.count) {
            // With chunks of 4, a source of 10 bytes gives 4, 4 and 2, and the 2 ends it; one of 8
            // needs a third chunk of 0.
            finished_ = chunk.count < chunk_size_;
            offset_ = 0;
            spare_.push_back(std::move(chunk.bytes));
            chunks_.pop_front();
            if (!finished_) {
                request();
            }
        }
    }
    return total;
}

}  // namespace streamkit
