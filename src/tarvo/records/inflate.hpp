// Inflating a gzip file held in memory, with a ceiling on what it may grow
// to: a reader takes whole files into memory, and a small damaged or hostile
// file must not make it allocate without end.
#ifndef TARVO_RECORDS_INFLATE_HPP
#define TARVO_RECORDS_INFLATE_HPP

#include <cstddef>
#include <memory>
#include <string>

namespace tarvo {
namespace records {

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
    std::unique_ptr<char[]> owned;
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

}  // namespace records
}  // namespace tarvo

#endif
