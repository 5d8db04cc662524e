// Inflating gzip members with a faster inflater than zlib's, where one was
// found when the package was built (ISA-L), with zlib as the reference.
//
// zlib decides every result and every message: FastGunzip only carries on
// while all is plainly well (members with at most a file name in their
// header, whole, their length and checksum right) and gives up on anything
// else, without a word. Whoever uses it then replays the same bytes with
// zlib from their start, the way it would have read them had zlib been used
// alone, so a damaged, cut or unusual file behaves exactly as with zlib.
#ifndef STREAMKIT_INFLATER_HPP
#define STREAMKIT_INFLATER_HPP

#include <cstddef>
#include <memory>

namespace streamkit {

// Whether the fast inflater was built in and zlib is not asked for alone
// (see ZlibOnlyScope).
bool fast_inflater_enabled();

// While alive, gzip data is inflated with zlib alone, in every thread: the
// reference the fast inflater is compared with. Scopes nest.
class ZlibOnlyScope {
public:
    ZlibOnlyScope();
    ~ZlibOnlyScope();
    ZlibOnlyScope(const ZlibOnlyScope&) = delete;
    ZlibOnlyScope& operator=(const ZlibOnlyScope&) = delete;
};

// Whether bytes start a gzip member, as zlib judges it: its two magic bytes.
inline bool gzip_magic(const unsigned char* bytes, size_t size) {
    return size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

class FastGunzip {
public:
    enum class Status {
        MORE,        // wants more input, or more room for output
        MEMBER_END,  // a member ended well; the input stops right after it
        GIVE_UP      // damaged, cut or unusual: for zlib to judge
    };

    FastGunzip();
    ~FastGunzip();
    FastGunzip(const FastGunzip&) = delete;
    FastGunzip& operator=(const FastGunzip&) = delete;

    // Inflates from [in, in + in_size) into [out, out + out_size), moving
    // both past what it consumed and wrote. The input must start a member
    // when the last call ended one (or none was made). `input_ends` says no
    // byte follows this input. A member's header is taken only whole: MORE
    // with nothing consumed asks for more input in one piece with the rest.
    Status inflate(const unsigned char*& in, size_t& in_size, unsigned char*& out, size_t& out_size,
                   bool input_ends);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace streamkit

#endif
