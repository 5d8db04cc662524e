// A buffered character reader: draws chunks of a fixed size from a byte
// source and hands out their bytes one at a time or in bulk.
#ifndef STREAMKIT_BUFFERED_READER_HPP
#define STREAMKIT_BUFFERED_READER_HPP

#include <cstddef>
#include <cstring>
#include <vector>

namespace streamkit {

// Every reader of the validators uses chunks of this size.
constexpr size_t default_buffer_size = 65536;

// Reads `source` (anything with size_t read(unsigned char*, size_t), which
// it does not own and which must outlive it) in chunks of chunk_size bytes.
// The first chunk is read at construction; a short chunk is the stream's
// last, after which the source is not asked again. So after every move the
// reader knows whether another byte follows: valid() is exact, and a parser
// needs no flag of its own to tell the end of the data.
//
// The bytes held, [data(), data() + held()), are followed by at least
// `padding` readable bytes of unspecified value, so that a parser may load
// whole words at any byte it holds without testing how far it may read.
template<class Source>
class BufferedReader {
public:
    static constexpr size_t padding = 64;

    BufferedReader(Source& source, size_t chunk_size) : source_(&source), chunk_size_(chunk_size > 0 ? chunk_size : 1) {
        buffer_.resize(chunk_size_ + padding);
        read_ = read_into(0);
        available_ = read_;
    }
    explicit BufferedReader(Source& source) : BufferedReader(source, default_buffer_size) {}
    BufferedReader(const BufferedReader&) = delete;
    BufferedReader& operator=(const BufferedReader&) = delete;

    // True while a current byte exists.
    bool valid() const { return current_ < available_; }

    // The current byte; only meaningful while valid().
    char get() const { return buffer_[current_]; }

    // Moves past the current byte and returns the new valid().
    bool advance() {
        ++current_;
        return current_ < available_ || next_chunk();
    }

    // Moves past k bytes, at most held(), and returns the new valid(); the
    // next chunk is read once the bytes held are used up.
    bool skip(size_t k) {
        current_ += k;
        return current_ < available_ || next_chunk();
    }

    // Number of stream bytes before the current byte; the stream's length
    // once the reader is exhausted.
    size_t position() const { return consumed_ + current_; }

    // The bytes held from the current one on.
    const char* data() const { return buffer_.data() + current_; }
    size_t held() const { return available_ - current_; }

    // Reads one more chunk after the bytes held, which stay where data()
    // shows them (moved, so that earlier pointers into the reader no longer
    // hold), so that more of the stream lies in one piece. Returns false,
    // holding what it held, once the stream (or the fence) has no more bytes.
    bool extend() {
        if (consumed_ + available_ >= fence_ || (ended_ && available_ == read_)) {
            return false;
        }
        const size_t kept = read_ - current_;
        const size_t shown = available_ - current_;
        std::memmove(buffer_.data(), buffer_.data() + current_, kept);
        consumed_ += current_;
        current_ = 0;
        if (!ended_ && kept == shown) {
            if (buffer_.size() < kept + chunk_size_ + padding) {
                buffer_.resize(kept + chunk_size_ + padding);
            }
            read_ = kept + read_into(kept);
        } else {
            read_ = kept;
        }
        show();
        return available_ > shown;
    }

    // Makes the stream seem to end at stream position `fence` (at least
    // position()), or where it really ends if that comes first: a parser
    // then reads no further into a line than the fence lets it, however long
    // the line really is. No fence is set at first; max_fence lifts one.
    static constexpr size_t max_fence = static_cast<size_t>(-1);
    void set_fence(size_t fence) {
        fence_ = fence;
        show();
    }

    // True when the reader stands at its fence and the stream goes on past
    // it: what ended a parse there was the fence, not the stream's end.
    bool at_fence() const { return position() >= fence_ && current_ < read_; }

private:
    size_t read_into(size_t offset) {
        const size_t got = source_->read(reinterpret_cast<unsigned char*>(buffer_.data() + offset), chunk_size_);
        ended_ = got < chunk_size_;
        return got;
    }

    // The bytes read that lie before the fence are the ones shown.
    void show() {
        available_ = fence_ - consumed_ < read_ ? fence_ - consumed_ : read_;
    }

    bool next_chunk() {
        if (current_ < read_) {
            return false;  // held at the fence
        }
        consumed_ += read_;
        current_ = 0;
        read_ = ended_ ? 0 : read_into(0);
        show();
        return available_ > 0;
    }

    Source* source_;
    size_t chunk_size_;
    std::vector<char> buffer_;
    size_t available_ = 0;  // bytes shown: read_, or fewer before a fence
    size_t read_ = 0;       // bytes of the stream in the buffer
    size_t current_ = 0;
    size_t consumed_ = 0;
    size_t fence_ = max_fence;
    bool ended_ = false;
};

}  // namespace streamkit

#endif
