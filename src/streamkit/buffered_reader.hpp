// A buffered character reader that draws fixed-size chunks from a byte source
// and hands out one byte at a time through inline operations. The only
// virtual call is one refill() per full chunk consumed.
#ifndef STREAMKIT_BUFFERED_READER_HPP
#define STREAMKIT_BUFFERED_READER_HPP

#include <cstddef>
#include <vector>

namespace streamkit {

template<typename T>
class BufferedReader {
public:
    explicit BufferedReader(size_t buffer_size) : buffer_(buffer_size) {}
    virtual ~BufferedReader() = default;
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;

    // Reads the next chunk into the start of the buffer; returns its length.
    virtual size_t refill() = 0;
    // Reads one buffer size of bytes into destination instead.
    virtual size_t refill(T* destination) = 0;

    // True while a current byte exists.
    bool valid() const { return current_ < available_; }

    // The current byte; only meaningful while valid().
    T get() const { return buffer_[current_]; }

    // Moves past the current byte and returns the new valid(). A short chunk
    // marks the end of the stream, so the source is not asked again after it.
    bool advance() {
        ++current_;
        if (current_ < available_) {
            return true;
        }
        consumed_ += available_;
        current_ = 0;
        if (available_ < buffer_.size()) {
            available_ = 0;
            return false;
        }
        available_ = refill();
        return available_ > 0;
    }

    // Number of stream bytes before the current byte; the stream's length once
    // the reader is exhausted.
    size_t position() const { return consumed_ + current_; }

    // Bulk access to the rest of the current chunk: the bytes from the current
    // one to the chunk's end. skip(k) with k < chunk_remaining() moves past k
    // bytes without leaving the chunk.
    const T* chunk_pointer() const { return buffer_.data() + current_; }
    size_t chunk_remaining() const { return available_ - current_; }
    void skip(size_t k) { current_ += k; }

protected:
    std::vector<T> buffer_;
    size_t available_ = 0;
    size_t current_ = 0;
    size_t consumed_ = 0;
};

// Buffered reader over a non-owning pointer to a source (RawFileReader,
// GzipFileReader or MemoryReader). The first chunk is read at construction,
// so an empty stream gives a reader that is invalid from the start.
template<typename T, class SourcePointer>
class SerialBufferedReader final : public BufferedReader<T> {
public:
    SerialBufferedReader(SourcePointer source, size_t buffer_size)
        : BufferedReader<T>(buffer_size), source_(source) {
        this->available_ = SerialBufferedReader::refill();
    }

    size_t refill() override { return refill(this->buffer_.data()); }

    size_t refill(T* destination) override {
        return source_->read(reinterpret_cast<unsigned char*>(destination), this->buffer_.size());
    }

private:
    SourcePointer source_;
};

// Every reader of the validators uses chunks of this size.
constexpr size_t default_buffer_size = 65536;

}  // namespace streamkit

#endif
