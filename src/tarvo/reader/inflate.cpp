#include "tarvo/reader/inflate.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include <zlib.h>

#include "streamkit/fault.hpp"
#include "streamkit/inflater.hpp"

namespace tarvo {
namespace reader {

namespace {

bool gzip_magic(const char* bytes, size_t size) {
    return size >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f && static_cast<unsigned char>(bytes[1]) == 0x8b;
}

[[noreturn]] void damaged(const std::string& path, const char* message) {
    throw streamkit::Fault(streamkit::Rule::damaged_gzip, path, {message != nullptr ? message : "unknown error"});
}

[[noreturn]] void too_large(const std::string& path, size_t ceiling) {
    throw streamkit::Fault(streamkit::Rule::larger_than_declared, path, {std::to_string(ceiling)});
}

// Owns a zlib stream for inflating gzip members.
class Inflater {
public:
    explicit Inflater(const std::string& path) : path_(path) {
        stream_.zalloc = Z_NULL;
        stream_.zfree = Z_NULL;
        stream_.opaque = Z_NULL;
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
            damaged(path_, stream_.msg != nullptr ? stream_.msg : "out of memory");
        }
    }
    ~Inflater() { inflateEnd(&stream_); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    z_stream& stream() { return stream_; }

private:
    const std::string& path_;
    z_stream stream_{};
};

}  // namespace

size_t deflate_ceiling(size_t compressed) {
    const size_t limit = std::numeric_limits<size_t>::max() / 2048;
    return compressed > limit ? std::numeric_limits<size_t>::max() : compressed * 1032 + 65536;
}

namespace {

// Room for inflated bytes, left uninitialised, of `wanted` bytes, keeping
// the `produced` bytes already there.
void grow_room(Content& content, size_t produced, size_t wanted) {
    format::LargeBytes larger = format::make_large_bytes(wanted);
    if (produced > 0) {
        std::memcpy(larger.get(), content.owned.get(), produced);
    }
    content.owned = std::move(larger);
    content.capacity = wanted;
}

// The first room for inflating `size` compressed bytes: four times as
// much, at least 1 MiB, never past the hard limit.
size_t first_room(size_t size, size_t hard) {
    return std::min(hard, std::max<size_t>(size * 4, size_t{1} << 20));
}

// The fast inflater over the whole of gzip bytes, into room grown as zlib's
// loop grows it. Nothing when it gives up, or when the data would fill the
// room to its hard limit (what to do there is zlib's to say: it may find a
// fault past the limit, or not).
std::optional<Content> inflate_fast(const char* bytes, size_t size, size_t hard) {
    Content content;
    size_t produced = 0;
    grow_room(content, produced, first_room(size, hard));
    streamkit::FastGunzip gunzip;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes);
    size_t in_size = size;
    while (true) {
        if (produced == content.capacity) {
            if (produced >= hard) {
                return std::nullopt;
            }
            grow_room(content, produced, std::min(hard, content.capacity * 2));
        }
        unsigned char* out = reinterpret_cast<unsigned char*>(content.owned.get()) + produced;
        size_t out_size = content.capacity - produced;
        const unsigned char* const out_start = out;
        const size_t in_before = in_size;
        const streamkit::FastGunzip::Status status = gunzip.inflate(in, in_size, out, out_size, true);
        produced += static_cast<size_t>(out - out_start);
        if (status == streamkit::FastGunzip::Status::GIVE_UP ||
            (status == streamkit::FastGunzip::Status::MORE && in_size == in_before && out == out_start)) {
            return std::nullopt;
        }
        if (status == streamkit::FastGunzip::Status::MEMBER_END && !streamkit::gzip_magic(in, in_size)) {
            break;
        }
    }
    if (produced >= hard) {
        return std::nullopt;
    }
    content.data = content.owned.get();
    content.size = produced;
    return content;
}

}  // namespace

Content inflate_bounded(const char* bytes, size_t size, size_t ceiling, Excess excess, const std::string& path) {
    Content content;
    if (!gzip_magic(bytes, size)) {
        if (size > ceiling) {
            if (excess == Excess::FAIL) {
                too_large(path, ceiling);
            }
            size = ceiling;
        }
        content.data = bytes;
        content.size = size;
        return content;
    }
    // Room grows with what is produced, never past the ceiling (plus one
    // byte, to tell a file that is exactly at the ceiling from a larger
    // one), and is left uninitialised: inflating writes it.
    const size_t hard = ceiling == std::numeric_limits<size_t>::max() ? ceiling : ceiling + 1;
    if (streamkit::fast_inflater_enabled()) {
        std::optional<Content> fast = inflate_fast(bytes, size, hard);
        if (fast) {
            return std::move(*fast);
        }
    }
    Inflater inflater(path);
    z_stream& stream = inflater.stream();
    size_t produced = 0;
    size_t consumed = 0;
    constexpr size_t piece = std::numeric_limits<uInt>::max() / 2;
    grow_room(content, produced, first_room(size, hard));
    while (true) {
        if (produced == content.capacity) {
            if (produced >= hard) {
                break;
            }
            grow_room(content, produced, std::min(hard, content.capacity * 2));
        }
        const size_t in_left = size - consumed;
        const size_t out_left = content.capacity - produced;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes + consumed));
        stream.avail_in = static_cast<uInt>(std::min(in_left, piece));
        stream.next_out = reinterpret_cast<Bytef*>(content.owned.get() + produced);
        stream.avail_out = static_cast<uInt>(std::min(out_left, piece));
        const uInt in_before = stream.avail_in;
        const uInt out_before = stream.avail_out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        consumed += in_before - stream.avail_in;
        produced += out_before - stream.avail_out;
        if (status == Z_STREAM_END) {
            // Another member may follow; anything else ends the data.
            if (!gzip_magic(bytes + consumed, size - consumed)) {
                break;
            }
            if (inflateReset(&stream) != Z_OK) {
                damaged(path, stream.msg);
            }
            continue;
        }
        if (status == Z_BUF_ERROR) {
            if (consumed == size) {
                damaged(path, "unexpected end of file");
            }
            continue;  // more room is made above
        }
        if (status != Z_OK) {
            damaged(path, stream.msg != nullptr ? stream.msg : zError(status));
        }
        if (consumed == size && stream.avail_out != 0) {
            damaged(path, "unexpected end of file");
        }
    }
    if (produced > ceiling) {
        if (excess == Excess::FAIL) {
            too_large(path, ceiling);
        }
        produced = ceiling;
    }
    content.data = content.owned.get();
    content.size = produced;
    return content;
}

BackgroundInflate::BackgroundInflate(const char* bytes, size_t size, size_t ceiling, const std::string& path,
                                     streamkit::Worker& worker)
    : bytes_(bytes), size_(size), path_(path), data_(bytes) {
    if (!gzip_magic(bytes, size)) {
        produced_ = std::min(size, ceiling);
        ended_ = true;
        waited_ = true;
        return;
    }
    capacity_ = ceiling;
    owned_ = format::make_large_bytes(capacity_);
    data_ = owned_.get();
    done_ = worker.run([this] { inflate_all(); });
}

BackgroundInflate::~BackgroundInflate() {
    if (!waited_) {
        cancelled_ = true;
        done_.wait();
    }
}

// The worker's task: inflates member after member into the fixed room,
// publishing each step's output, until the data end, the room is full or
// the owner cancels. A fault is thrown into the task's future, and the end
// is published in every case.
void BackgroundInflate::inflate_all() {
    struct PublishEnd {
        std::atomic<bool>& ended;
        ~PublishEnd() { ended.store(true, std::memory_order_release); }
    } publish_end{ended_};
    size_t published = 0;
    if (streamkit::fast_inflater_enabled() && inflate_fast(published)) {
        return;
    }
    // zlib inflates from the start, in the same steps as it would alone;
    // what the fast inflater published already goes to scratch room (the
    // owner may be reading it), and only what follows into the content.
    std::unique_ptr<char[]> scratch;
    Inflater inflater(path_);
    z_stream& stream = inflater.stream();
    constexpr size_t step = size_t{1} << 18;
    size_t produced = 0;
    size_t consumed = 0;
    while (produced < capacity_ && !cancelled_.load(std::memory_order_relaxed)) {
        const bool replaying = produced < published;
        if (replaying && !scratch) {
            scratch.reset(new char[step]);
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes_ + consumed));
        stream.avail_in = static_cast<uInt>(std::min(size_ - consumed, step));
        stream.next_out = reinterpret_cast<Bytef*>(replaying ? scratch.get() : owned_.get() + produced);
        stream.avail_out = static_cast<uInt>(std::min(capacity_ - produced, step));
        const uInt in_before = stream.avail_in;
        const uInt out_before = stream.avail_out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        consumed += in_before - stream.avail_in;
        const size_t before = produced;
        produced += out_before - stream.avail_out;
        if (replaying && produced > published) {
            std::memcpy(owned_.get() + published, scratch.get() + (published - before), produced - published);
        }
        if (produced > published) {
            published = produced;
            produced_.store(produced, std::memory_order_release);
        }
        if (status == Z_STREAM_END) {
            if (!gzip_magic(bytes_ + consumed, size_ - consumed)) {
                return;
            }
            if (inflateReset(&stream) != Z_OK) {
                damaged(path_, stream.msg);
            }
            continue;
        }
        if (status == Z_BUF_ERROR && consumed == size_) {
            damaged(path_, "unexpected end of file");
        }
        if (status != Z_OK && status != Z_BUF_ERROR) {
            damaged(path_, stream.msg != nullptr ? stream.msg : zError(status));
        }
        if (consumed == size_ && stream.avail_out != 0 && status == Z_OK && in_before == 0) {
            damaged(path_, "unexpected end of file");
        }
    }
}

// The fast inflater's turn: member after member into the fixed room,
// publishing as it goes. True when the data ended soundly, or the room is
// full where a member ends soundly (zlib would stop there too, whatever
// follows); false when zlib must take over (what was published by then is
// in `published`).
bool BackgroundInflate::inflate_fast(size_t& published) {
    streamkit::FastGunzip gunzip;
    constexpr size_t step = size_t{1} << 18;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes_);
    size_t in_size = size_;
    unsigned char* const room = reinterpret_cast<unsigned char*>(owned_.get());
    size_t produced = 0;
    while (!cancelled_.load(std::memory_order_relaxed)) {
        unsigned char* out = room + produced;
        size_t out_size = std::min(capacity_ - produced, step);
        const size_t in_before = in_size;
        const streamkit::FastGunzip::Status status = gunzip.inflate(in, in_size, out, out_size, true);
        const size_t wrote = static_cast<size_t>(out - (room + produced));
        if (status == streamkit::FastGunzip::Status::GIVE_UP) {
            return false;
        }
        if (wrote > 0) {
            produced += wrote;
            published = produced;
            produced_.store(produced, std::memory_order_release);
        }
        if (status == streamkit::FastGunzip::Status::MEMBER_END) {
            if (produced == capacity_ || !streamkit::gzip_magic(in, in_size)) {
                return true;
            }
        } else if (wrote == 0 && in_size == in_before) {
            return false;  // more than the room takes: zlib says how it ends
        }
    }
    return true;
}

size_t BackgroundInflate::more_than(size_t have) {
    size_t available = produced_.load(std::memory_order_acquire);
    if (available > have) {
        return available;
    }
    for (unsigned turn = 0;; ++turn) {
        // The end is read before the count, so a count read after an end
        // that was published is final.
        const bool ended = ended_.load(std::memory_order_acquire);
        available = produced_.load(std::memory_order_acquire);
        if (available > have) {
            return available;
        }
        if (ended) {
            if (!waited_) {
                waited_ = true;
                streamkit::await(done_);
            }
            return available;
        }
        if (turn < 200) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
}

Content BackgroundInflate::finish() {
    if (!waited_) {
        cancelled_ = true;
        waited_ = true;
        done_.wait();
    }
    Content content;
    content.size = produced_.load(std::memory_order_acquire);
    content.capacity = owned_ ? capacity_ : 0;
    content.owned = std::move(owned_);
    content.data = content.owned ? content.owned.get() : data_;
    return content;
}

}  // namespace reader
}  // namespace tarvo
