/*
 * Inflates gzip members through ISA-L when TARVO_HAVE_ISAL is defined, and otherwise gives up at
 * once. A call to inflate() resumes where the last one stopped: it parses the header itself, lets
 * ISA-L inflate the data and keep a checksum, then compares that and the byte count with the
 * trailer. The phase, the count and a partly read trailer live in State between calls. A
 * process-wide count of ZlibOnlyScope objects turns fast_inflater_enabled() off.
 */
#include "streamkit/inflater.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>

#ifdef TARVO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace streamkit {

namespace {

// A count, not a flag, so that scopes overlapping across threads work: with two alive, the end of
// one leaves 1 and zlib stays alone.
std::atomic<int> zlib_only_scopes{0};

}  // namespace

ZlibOnlyScope::ZlibOnlyScope() { ++zlib_only_scopes; }

ZlibOnlyScope::~ZlibOnlyScope() { --zlib_only_scopes; }

#ifdef TARVO_HAVE_ISAL

bool fast_inflater_enabled() { return zlib_only_scopes.load() == 0; }

namespace {

enum class Phase { HEADER, BODY, TRAILER };

constexpr unsigned char flag_text = 0x01;
constexpr unsigned char flag_name = 0x08;
// A header longer than this (a very long name) is left to zlib.
constexpr size_t longest_header = 65536;

// Bytes 78 56 34 12 (hex) give 0x12345678.
uint32_t little_endian_32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

struct FastGunzip::State {
    inflate_state isal;
    Phase phase = Phase::HEADER;
    uint32_t member_size = 0;  // modulo 2^32, as the trailer keeps it
    unsigned char trailer[8];
    size_t trailer_have = 0;
};

FastGunzip::FastGunzip() : state_(new State) {}

FastGunzip::~FastGunzip() = default;

FastGunzip::Status FastGunzip::inflate(const unsigned char*& in, size_t& in_size, unsigned char*& out,
                                       size_t& out_size, bool input_ends) {
    State& s = *state_;
    // More input is worth asking for only if some may come and the header is not overlong: 4 bytes
    // of 10 give MORE, or GIVE_UP when the input ends there.
    const auto wait_for = [&](size_t wanted) {
        return in_size < wanted && !input_ends && in_size < longest_header ? Status::MORE : Status::GIVE_UP;
    };
    while (true) {
        if (s.phase == Phase::HEADER) {
            // The gzip headers zlib and gzip write, and a file name; any other
            // field, flag or method is zlib's to judge.
            if (in_size < 10) {
                return wait_for(10);
            }
            if (!gzip_magic(in, in_size) || in[2] != 8 || (in[3] & ~(flag_text | flag_name)) != 0) {
                return Status::GIVE_UP;
            }
            size_t length = 10;
            if (in[3] & flag_name) {
                const void* end = std::memchr(in + 10, 0, in_size - 10);
                if (end == nullptr) {
                    return wait_for(in_size + 1);
                }
                // Counts the closing zero: a name of one letter has it at index 11, so the length
                // is 12.
                length = static_cast<size_t>(static_cast<const unsigned char*>(end) - in) + 1;
            }
            in += length;
            in_size -= length;
            isal_inflate_init(&s.isal);
            // Set after the init, which clears it. The header is already behind, so ISA-L gets
            // bare deflate data and just keeps the gzip checksum.
            s.isal.crc_flag = ISAL_GZIP_NO_HDR;
            s.member_size = 0;
            s.phase = Phase::BODY;
        }
        if (s.phase == Phase::BODY) {
            constexpr size_t piece = std::numeric_limits<uint32_t>::max() / 2;
            s.isal.next_in = const_cast<unsigned char*>(in);
            s.isal.avail_in = static_cast<uint32_t>(std::min(in_size, piece));
            s.isal.next_out = out;
            s.isal.avail_out = static_cast<uint32_t>(std::min(out_size, piece));
            const uint32_t in_before = s.isal.avail_in;
            const uint32_t out_before = s.isal.avail_out;
            const int status = isal_inflate(&s.isal);
            const size_t consumed = in_before - s.isal.avail_in;
            const size_t produced = out_before - s.isal.avail_out;
            in += consumed;
            in_size -= consumed;
            out += produced;
            out_size -= produced;
            s.member_size += static_cast<uint32_t>(produced);
            if (status < 0) {
                return Status::GIVE_UP;
            }
            if (s.isal.block_state != ISAL_BLOCK_FINISH) {
                // With room left in the output, it is input that ISA-L lacks. With none left, it
                // may still hold output, so the caller is asked for room.
                if (in_size == 0 && input_ends && out_size > 0) {
                    return Status::GIVE_UP;  // cut
                }
                return Status::MORE;
            }
            // ISA-L may have taken the first bytes of the trailer into its
            // bit buffer, after the bits that pad the last byte of the data.
            s.trailer_have = 0;
            if (s.isal.tmp_in_size != 0 || s.isal.read_in_length < 0 || s.isal.read_in_length > 64) {
                return Status::GIVE_UP;
            }
            const unsigned held = static_cast<unsigned>(s.isal.read_in_length);
            // With 19 bits held, the low 3 are padding and the other 16 are two trailer bytes,
            // lowest first. The limit of 64 bits above keeps the loop within the trailer's 8
            // bytes.
            uint64_t bits = held % 8 == 0 ? s.isal.read_in : s.isal.read_in >> (held % 8);
            for (unsigned k = 0; k < held / 8; ++k, bits >>= 8) {
                s.trailer[s.trailer_have++] = static_cast<unsigned char>(bits & 0xff);
            }
            s.phase = Phase::TRAILER;
        }
        // The trailer: the checksum and length of what the member gave. Found
        // right, it also shows that the member ends where it is taken to.
        const size_t take = std::min(in_size, sizeof s.trailer - s.trailer_have);
        // After two bytes from the bit buffer, at most six are taken here, so `in` stops right
        // after the member.
        std::memcpy(s.trailer + s.trailer_have, in, take);
        s.trailer_have += take;
        in += take;
        in_size -= take;
        if (s.trailer_have < sizeof s.trailer) {
            return input_ends ? Status::GIVE_UP : Status::MORE;
        }
        if (little_endian_32(s.trailer) != s.isal.crc || little_endian_32(s.trailer + 4) != s.member_size) {
            return Status::GIVE_UP;
        }
        // The next call expects a header, so the caller must first check that another member
        // follows.
        s.phase = Phase::HEADER;
        return Status::MEMBER_END;
    }
}

#else

bool fast_inflater_enabled() { return false; }

// Empty but complete, as destroying the unique_ptr requires.
struct FastGunzip::State {};

FastGunzip::FastGunzip() = default;

FastGunzip::~FastGunzip() = default;

FastGunzip::Status FastGunzip::inflate(const unsigned char*&, size_t&, unsigned char*&, size_t&, bool) {
    return Status::GIVE_UP;
}

#endif

}  // namespace streamkit
