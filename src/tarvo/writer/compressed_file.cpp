#include "tarvo/writer/compressed_file.hpp"

#include <stdexcept>
#include <utility>

namespace tarvo {
namespace writer {

namespace {

// Chunks large enough that handing one over costs little next to
// compressing it, and small enough that when the writer is done, the two
// threads finish the last ones at about the same time. Eight in flight
// keep both busy while the writer fills the next.
constexpr size_t chunk_size = 1 << 18;
constexpr size_t chunks_in_flight = 8;

}  // namespace

CompressedFile::CompressedFile(const std::string& path, const std::string& name, int level,
                               streamkit::Worker* worker, const FileCalls& calls)
    : worker_(worker) {
    file_ = std::make_unique<FileSink>(path, name, calls);
    gzip_ = std::make_unique<GzipSink>(*file_, level, name);
    filling_.reserve(chunk_size);
}

CompressedFile::~CompressedFile() {
    for (auto& chunk : in_flight_) {
        if (chunk->done.valid()) {
            chunk->done.wait();
        }
    }
}

void CompressedFile::hand_over(bool last) {
    if (worker_ == nullptr) {
        gzip_->write(filling_.data(), filling_.size());
        filling_.clear();
        if (last) {
            gzip_->finish();
        }
        return;
    }
    std::unique_ptr<Chunk> chunk;
    if (in_flight_.size() >= chunks_in_flight) {
        // The oldest chunk's storage is used again once it is compressed.
        chunk = std::move(in_flight_.front());
        in_flight_.pop_front();
        worker_->help(chunk->done);
    } else {
        chunk = std::make_unique<Chunk>();
    }
    chunk->bytes.swap(filling_);
    filling_.clear();
    if (!last && filling_.capacity() < chunk_size) {
        filling_.reserve(chunk_size);
    }
    Chunk* task_chunk = chunk.get();
    GzipSink* gzip = gzip_.get();
    // The file's chunks are one strand: whichever thread takes one, they
    // go into the stream in order.
    chunk->done = worker_->share([task_chunk, gzip, last] {
        gzip->write(task_chunk->bytes.data(), task_chunk->bytes.size());
        if (last) {
            gzip->finish();
        }
    }, gzip);
    in_flight_.push_back(std::move(chunk));
}

void CompressedFile::write(const char* data, size_t size) {
    if (closed_) {
        throw std::logic_error("write to a closed compressed file");
    }
    while (size > 0) {
        const size_t room = chunk_size - filling_.size();
        const size_t take = size < room ? size : room;
        filling_.append(data, take);
        data += take;
        size -= take;
        if (filling_.size() == chunk_size) {
            hand_over(false);
        }
    }
}

void CompressedFile::close() {
    if (closed_) {
        throw std::logic_error("compressed file closed twice");
    }
    closed_ = true;
    hand_over(true);
}

void CompressedFile::wait() {
    if (!closed_) {
        throw std::logic_error("wait for a compressed file that is not closed");
    }
    while (!in_flight_.empty()) {
        std::unique_ptr<Chunk> chunk = std::move(in_flight_.front());
        in_flight_.pop_front();
        worker_->help(chunk->done);
    }
}

}  // namespace writer
}  // namespace tarvo
