#include "tarvo/format/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tarvo/format/words.hpp"

namespace tarvo {
namespace format {

namespace {

// For each byte value: the byte a token keeps (ASCII letters lower-cased,
// digits and the dash unchanged), or 0 for a separator. Computed without the
// locale so that bytes of 128 and above always separate.
constexpr std::array<char, 256> make_token_bytes() {
    std::array<char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-') {
            table[b] = static_cast<char>(b);
        } else if (b >= 'A' && b <= 'Z') {
            table[b] = static_cast<char>(b - 'A' + 'a');
        }
    }
    return table;
}

constexpr std::array<char, 256> token_bytes = make_token_bytes();

// add_tokens lower-cases by setting bit 5, which must give what the table keeps.
constexpr bool kept_bytes_are_bit5_set() {
    for (int b = 0; b < 256; ++b) {
        if (token_bytes[b] != 0 && token_bytes[b] != static_cast<char>(b | 0x20)) {
            return false;
        }
    }
    return true;
}
static_assert(kept_bytes_are_bit5_set(), "token bytes are not the text's bytes with bit 5 set");

#if defined(__SSE2__)
// Bit k set when byte k of the 16 at p is not a token byte.
inline unsigned separator_mask(const unsigned char* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A letter's lower-case offset from 'a' is at most 25, a digit's offset
    // from '0' at most 9, as unsigned bytes.
    const __m128i letter_offset = _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i digit_offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(letter_offset, _mm_set1_epi8(25)), letter_offset);
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(digit_offset, _mm_set1_epi8(9)), digit_offset);
    const __m128i dash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), dash))) & 0xFFFFU;
}
#endif

// The end of the token that starts at i, a token byte of [bytes, bytes +
// size), sixteen bytes at a time where SSE2 is there (the text's padding
// covers the bytes past its end).
inline size_t token_end(const unsigned char* bytes, size_t i, size_t size) {
#if defined(__SSE2__)
    static_assert(token_padding >= 16, "a 16-byte load at a text's last byte must stay in its padding");
    while (true) {
        const unsigned separators = separator_mask(bytes + i);
        if (separators != 0) {
            return std::min(size, i + static_cast<size_t>(__builtin_ctz(separators)));
        }
        i += 16;
        if (i >= size) {
            return size;
        }
    }
#else
    while (i < size && token_bytes[bytes[i]] != 0) {
        ++i;
    }
    return i;
#endif
}

}  // namespace

// Every byte a token keeps is the text's byte with bit 5 set (upper-case
// letters gain it; lower-case letters, digits and the dash have it), so a
// token is lower-cased eight bytes at a time.
void add_tokens(unsigned long long set_index, const char* text, size_t size, TokenMap& tokens) {
    static_assert(token_padding >= 8, "a token's last word is loaded whole");
    constexpr std::uint64_t lower = 0x2020202020202020ULL;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // The whole text lower-cased (separators change too, but no token holds
    // one), here for most texts and in `long_text` for longer ones.
    char short_text[512];
    std::vector<char> long_text;
    char* lowered = short_text;
    if (size + 8 > sizeof short_text) {
        long_text.resize(size + 8);
        lowered = long_text.data();
    }
    for (size_t at = 0; at < size; at += 8) {
        store_le64(lowered + at, load_le64(text + at) | lower);
    }
    // Keys are handed over a batch at a time, so that the map fetches
    // their slots together.
    constexpr size_t batch = 16;
    TokenKey keys[batch];
    size_t held = 0;
    size_t i = 0;
    while (i < size) {
        while (i < size && token_bytes[bytes[i]] == 0) {
            ++i;
        }
        if (i == size) {
            break;
        }
        const size_t start = i;
        i = token_end(bytes, i, size);
        keys[held++] = token_key(lowered + start, i - start);
        if (held == batch) {
            tokens.add_many(keys, held, set_index);
            held = 0;
        }
    }
    tokens.add_many(keys, held, set_index);
}

void add_tokens(unsigned long long set_index, const std::string& text, TokenMap& tokens) {
    std::vector<char> padded(text.size() + token_padding);
    std::copy(text.begin(), text.end(), padded.begin());
    add_tokens(set_index, padded.data(), text.size(), tokens);
}

std::vector<FoundToken> find_tokens(const char* text, size_t size) {
    std::vector<FoundToken> found;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        if (token_bytes[bytes[i]] == 0) {
            ++i;
            continue;
        }
        FoundToken token{i, std::string()};
        while (i < size && token_bytes[bytes[i]] != 0) {
            token.token.push_back(token_bytes[bytes[i]]);
            ++i;
        }
        found.push_back(std::move(token));
    }
    return found;
}

}  // namespace format
}  // namespace tarvo
