// Inflating a gzip file held in memory, with a ceiling on what it may grow
// to: a reader takes whole files into memory, and a small damaged or hostile
// file must not make it allocate without end.
#ifndef TARVO_READER_INFLATE_HPP
#define TARVO_READER_INFLATE_HPP

#include <atomic>
#include <cstddef>
#include <future>
#include <memory>
#include <string>

#include "streamkit/worker.hpp"
#include "tarvo/format/large_array.hpp"

namespace tarvo {
namespace reader {

// What to do with content past the ceiling.
enum class Excess {
    FAIL,  // the file is larger than it may be: an error naming it
    STOP   // only a prefix is wanted (what follows is never looked at)
};

// Bytes of a file as its reader sees them: either the caller's own bytes
// (not gzip data, passed through as a gzip file reader would) or an owned,
// inflated copy. `data` stays valid as long as both this and the caller's
// bytes do.
struct Content {
    format::LargeBytes owned;
    size_t capacity = 0;  // bytes allocated for `owned`
    const char* data = nullptr;
    size_t size = 0;
};

// The most a gzip file of `compressed` bytes can give: deflate never
// expands more than 1032 times (plus the members' headers).
size_t deflate_ceiling(size_t compressed);

// Inflates [bytes, bytes + size): gzip data with any number of members one
// after the other (anything after a member that does not start another is
// ignored, as zlib's file reader does), or plain bytes, returned as they
// are. At most `ceiling` bytes are produced: with Excess::FAIL a file that
// gives more throws "'<path>' is larger than the database declares (more
// than N bytes)"; with Excess::STOP inflating stops there. Damaged or cut
// gzip data throws "damaged gzip data in '<path>': " + zlib's message.
Content inflate_bounded(const char* bytes, size_t size, size_t ceiling, Excess excess, const std::string& path);

// Inflates gzip bytes on a worker into room for `ceiling` bytes, stopping
// there (as Excess::STOP), while its owner reads what is already inflated.
// The bytes must outlive it; the worker must too. Plain bytes are not
// copied: they are all available at once.
class BackgroundInflate {
public:
    BackgroundInflate(const char* bytes, size_t size, size_t ceiling, const std::string& path,
                      streamkit::Worker& worker);
    // Stops the inflating and waits for the worker to let go.
    ~BackgroundInflate();
    BackgroundInflate(const BackgroundInflate&) = delete;
    BackgroundInflate& operator=(const BackgroundInflate&) = delete;

    // The inflated bytes start here; the first available() of them are
    // there to read.
    const char* data() const { return data_; }
    // Waits until more than `have` bytes are inflated, or there will be no
    // more, and returns how many are; no more than `have` means the content
    // has ended. Throws what inflating threw (damaged data) once the bytes
    // before the damage are used up.
    size_t more_than(size_t have);
    // Stops inflating, waits for the worker and hands over the content (its
    // size is what was inflated when it stopped).
    Content finish();

private:
    void inflate_all();
    bool inflate_fast(size_t& published);

    const char* bytes_;
    size_t size_;
    size_t capacity_;
    std::string path_;
    format::LargeBytes owned_;
    const char* data_;
    std::atomic<size_t> produced_{0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> cancelled_{false};
    std::future<void> done_;
    bool waited_ = false;
};

}  // namespace reader
}  // namespace tarvo

#endif
