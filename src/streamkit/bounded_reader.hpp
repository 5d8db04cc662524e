// A byte source that cuts another off at a size it may not pass: the stream
// of a gzip file is only as long as its decompression makes it, so a small
// file can stand for an endless one.
#ifndef STREAMKIT_BOUNDED_READER_HPP
#define STREAMKIT_BOUNDED_READER_HPP

#include <atomic>
#include <cstddef>

#include "streamkit/reader.hpp"

namespace streamkit {

// Hands out the bytes of `source` (which it does not own) up to `limit` in
// all, and ends the stream there: a consumer reads what a stream of that
// length would hold. When the source had more, exceeded() turns true (it may
// be asked from another thread than the one reading); the consumer, having
// reached the end at position limit, then reports the size rather than
// whatever the cut made of the data.
class BoundedReader final : public Reader {
public:
    BoundedReader(Reader& source, unsigned long long limit) : source_(&source), limit_(limit) {}

    size_t read(unsigned char* buffer, size_t n) override {
        if (total_ == limit_) {
            // One byte more tells whether the stream goes on.
            unsigned char probe;
            if (n > 0 && source_->read(&probe, 1) == 1) {
                exceeded_ = true;
            }
            return 0;
        }
        const unsigned long long room = limit_ - total_;
        const size_t asked = n > room ? static_cast<size_t>(room) : n;
        const size_t got = source_->read(buffer, asked);
        total_ += got;
        if (got == asked && asked < n) {
            unsigned char probe;
            if (source_->read(&probe, 1) == 1) {
                exceeded_ = true;
            }
        }
        return got;
    }

    bool exceeded() const { return exceeded_; }
    unsigned long long limit() const { return limit_; }

private:
    Reader* source_;
    unsigned long long limit_;
    unsigned long long total_ = 0;
    std::atomic<bool> exceeded_{false};
};

}  // namespace streamkit

#endif
