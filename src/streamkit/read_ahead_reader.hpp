// A byte source that reads another one on a worker, a few chunks ahead of
// its consumer, so that decompressing a gzip file overlaps with parsing what
// was already decompressed.
#ifndef STREAMKIT_READ_AHEAD_READER_HPP
#define STREAMKIT_READ_AHEAD_READER_HPP

#include <atomic>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <vector>

#include "streamkit/buffered_reader.hpp"
#include "streamkit/reader.hpp"
#include "streamkit/worker.hpp"

namespace streamkit {

// Hands out the bytes of `source` as source.read() would, for any sequence
// of read() sizes. The worker asks the source for chunk_size bytes at a time
// and stops after the first short chunk or exception, so the source sees the
// calls a consumer reading chunk_size bytes at a time would make, at most
// `depth` chunks early. An exception thrown by the source is rethrown by the
// read() that reaches its place in the stream, after all bytes before it
// were handed out. The source and the worker must outlive this reader, and
// nobody else may read the source meanwhile.
class ReadAheadReader final : public Reader {
public:
    ReadAheadReader(Reader& source, Worker& worker, size_t chunk_size = default_buffer_size, size_t depth = 8);
    // Chunks not yet being read are dropped; the one being read is waited for.
    ~ReadAheadReader() override;
    ReadAheadReader(const ReadAheadReader&) = delete;
    ReadAheadReader& operator=(const ReadAheadReader&) = delete;

    size_t read(unsigned char* buffer, size_t n) override;

private:
    // Chunk buffers are left uninitialized: the source writes what is read.
    using Buffer = std::unique_ptr<unsigned char[]>;
    struct Chunk {
        Buffer bytes;
        size_t count = 0;
        std::future<void> done;
    };

    // Asks the worker for the next chunk.
    void request();

    Reader* source_;
    Worker* worker_;
    size_t chunk_size_;
    // Chunks asked for, in stream order; the consumer takes from the front.
    std::deque<Chunk> chunks_;
    std::vector<Buffer> spare_;
    // Set by the worker's tasks only (they run one at a time): the source
    // gave a short chunk or threw, so it is not asked again.
    bool source_done_ = false;
    std::atomic<bool> dropped_{false};
    size_t offset_ = 0;      // bytes of the front chunk handed out
    bool finished_ = false;  // the stream's last chunk has been handed out
};

}  // namespace streamkit

#endif
