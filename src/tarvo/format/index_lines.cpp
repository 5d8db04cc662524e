#include "tarvo/format/index_lines.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarvo/format/words.hpp"

namespace tarvo {
namespace format {

namespace {

// For the (at most 64) bytes [p, p + size): bit k of `tabs` is set when
// byte k is a tab, bit k of `zeros` when it is '0', bit k of `others` when it
// is neither a tab nor a digit. Sixteen bytes are classified at once where
// SSE2 is there (64 bytes from p are readable), and bytes past size are
// left out of the masks.
void classify_block(const char* p, size_t size, std::uint64_t& tabs, std::uint64_t& zeros, std::uint64_t& others) {
    tabs = 0;
    zeros = 0;
    std::uint64_t fine = 0;
#if defined(__SSE2__)
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i zero_digit = _mm_set1_epi8('0');
    const __m128i nine = _mm_set1_epi8(9);
    for (unsigned k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const __m128i is_tab = _mm_cmpeq_epi8(bytes, tab);
        // A digit's offset from '0' is at most 9 as an unsigned byte.
        const __m128i offset = _mm_sub_epi8(bytes, zero_digit);
        const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset);
        const __m128i is_zero = _mm_cmpeq_epi8(bytes, zero_digit);
        tabs |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_tab))) << (16 * k);
        zeros |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(is_zero))) << (16 * k);
        fine |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_tab, is_digit))))
                << (16 * k);
    }
#else
    for (size_t k = 0; k < size; ++k) {
        const unsigned char c = static_cast<unsigned char>(p[k]);
        if (c == '\t') {
            tabs |= std::uint64_t{1} << k;
            fine |= std::uint64_t{1} << k;
        } else if (static_cast<unsigned char>(c - '0') <= 9) {
            fine |= std::uint64_t{1} << k;
            if (c == '0') {
                zeros |= std::uint64_t{1} << k;
            }
        }
    }
#endif
    const std::uint64_t in_range = size >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
    tabs &= in_range;
    zeros &= in_range;
    others = ~fine & in_range;
}

// The value of the digits in the low `size` bytes of word (one to eight;
// the bytes above them are ignored), the word loaded little-endian.
inline unsigned long long digits_value(std::uint64_t word, size_t size) {
    // Right-align the digits' values, then combine pairs, quads, octets.
    std::uint64_t v = (word ^ 0x3030303030303030ULL) << (8 * (8 - size));
    v = ((v & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return ((v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}

// The value of the digits in the low `size` bytes of word (one to four), as
// digits_value gives it with one step fewer; most indices are that short.
inline unsigned long long short_digits_value(std::uint32_t word, size_t size) {
    std::uint32_t v = (word ^ 0x30303030U) << (8 * (4 - size));
    v = ((v & 0x0F0F0F0FU) * 2561) >> 8;
    return (((v & 0x00FF00FFU) * 6553601) >> 16) & 0xFFFF;
}

// The value of the field [start, start + size) of digits only, or false for
// an empty field or a value of 2^64 or more; a leading zero is the caller's
// to reject. Fields of up to eight digits are loaded as one word (the
// padding covers the bytes past the range).
inline bool field_value(const char* start, size_t size, unsigned long long& value) {
    if (size - 1 < 4) {
        value = short_digits_value(load_le32(start), size);
        return true;
    }
    if (size - 1 < 8) {
        value = digits_value(load_le64(start), size);
        return true;
    }
    return canonical_decimal(start, start + size, value);
}

// The number of bits set in x. Without the popcnt instruction (as the
// package is built by default), the builtin is a call into libgcc.
inline size_t bit_count(std::uint64_t x) {
#if defined(__POPCNT__)
    return static_cast<size_t>(__builtin_popcountll(x));
#else
    x -= (x >> 1) & 0x5555555555555555ULL;
    x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
    return static_cast<size_t>((x * 0x0101010101010101ULL) >> 56);
#endif
}

// Blocks of 64 bytes classified before their fields are parsed.
constexpr size_t group_blocks = 16;

}  // namespace

bool parse_index_fields(const char* begin, const char* end, std::vector<unsigned long long>& values) {
    static_assert(index_padding >= 64, "a block of 64 bytes is loaded at the range's last byte");
    const size_t before = values.size();
    const size_t length = static_cast<size_t>(end - begin);
    const char* field = begin;
    std::uint64_t tab_masks[group_blocks];
    // Whether the byte before the current block is a tab (or the range's
    // start), so that a field starts at the block's first byte.
    std::uint64_t starts_here = 1;
    for (size_t group = 0; group < length; group += 64 * group_blocks) {
        // Classify a group of blocks and count its tabs, so that the values
        // ending in it are written without a check per value. A '0' that
        // starts a field is only allowed as the whole field; such zeros are
        // rare, so each is checked on its own here and no field is checked
        // for a leading zero below.
        const size_t blocks = std::min(group_blocks, (length - group + 63) / 64);
        size_t count = 0;
        for (size_t b = 0; b < blocks; ++b) {
            const char* block = begin + group + 64 * b;
            std::uint64_t zeros;
            std::uint64_t others;
            classify_block(block, std::min<size_t>(64, static_cast<size_t>(end - block)), tab_masks[b], zeros, others);
            if (others != 0) {
                values.resize(before);
                return false;
            }
            for (std::uint64_t leading = zeros & (tab_masks[b] << 1 | starts_here); leading != 0;
                 leading &= leading - 1) {
                const char* zero = block + __builtin_ctzll(leading);
                if (zero + 1 < end && zero[1] != '\t') {
                    values.resize(before);
                    return false;
                }
            }
            starts_here = tab_masks[b] >> 63;
            count += bit_count(tab_masks[b]);
        }
        const size_t used = values.size();
        values.resize(used + count);
        unsigned long long* out = values.data() + used;
        for (size_t b = 0; b < blocks; ++b) {
            const char* block = begin + group + 64 * b;
            for (std::uint64_t tabs = tab_masks[b]; tabs != 0; tabs &= tabs - 1) {
                const char* tab = block + __builtin_ctzll(tabs);
                if (!field_value(field, static_cast<size_t>(tab - field), *out)) {
                    values.resize(before);
                    return false;
                }
                ++out;
                field = tab + 1;
            }
        }
    }
    unsigned long long value;
    if (!field_value(field, static_cast<size_t>(end - field), value)) {
        values.resize(before);
        return false;
    }
    values.push_back(value);
    return true;
}

void decode_index_deltas(unsigned long long* values, size_t count, unsigned long long upper_bound,
                         const std::string& path, unsigned long long line) {
    if (count == 0) {
        return;
    }
    if (values[0] >= upper_bound) {
        throw streamkit::Fault(streamkit::Rule::index_out_of_range, path, streamkit::AtLine{line});
    }
    // Testing each difference against the room left below the bound cannot
    // overflow, unlike adding it first.
    unsigned long long running = values[0];
    for (size_t k = 1; k < count; ++k) {
        const unsigned long long difference = values[k];
        if (difference == 0) {
            throw streamkit::Fault(streamkit::Rule::index_duplicate, path, streamkit::AtLine{line});
        }
        if (difference >= upper_bound - running) {
            throw streamkit::Fault(streamkit::Rule::index_out_of_range, path, streamkit::AtLine{line});
        }
        running += difference;
        values[k] = running;
    }
}

}  // namespace format
}  // namespace tarvo
