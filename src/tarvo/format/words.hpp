// Loads and stores of 8- and 4-byte words in little-endian byte order,
// whatever the machine's: the word-at-a-time parsers and hashes take the
// first byte of a text as a word's low byte. Compilers turn these into a
// single move on little-endian machines.
#ifndef TARVO_FORMAT_WORDS_HPP
#define TARVO_FORMAT_WORDS_HPP

#include <cstdint>
#include <cstring>

namespace tarvo {
namespace format {

inline std::uint64_t load_le64(const char* p) {
    unsigned char b[8];
    std::memcpy(b, p, 8);
    return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24 |
           std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 | std::uint64_t{b[6]} << 48 |
           std::uint64_t{b[7]} << 56;
}

inline std::uint32_t load_le32(const char* p) {
    unsigned char b[4];
    std::memcpy(b, p, 4);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

inline void store_le64(char* p, std::uint64_t word) {
    const unsigned char b[8] = {
        static_cast<unsigned char>(word),       static_cast<unsigned char>(word >> 8),
        static_cast<unsigned char>(word >> 16), static_cast<unsigned char>(word >> 24),
        static_cast<unsigned char>(word >> 32), static_cast<unsigned char>(word >> 40),
        static_cast<unsigned char>(word >> 48), static_cast<unsigned char>(word >> 56)};
    std::memcpy(p, b, 8);
}

// The first `size` bytes from p (at most 8) as the low bytes of a word, the
// others zero; reads only those bytes (two overlapping loads, or the first,
// middle and last byte).
inline std::uint64_t load_le_partial(const char* p, size_t size) {
    if (size >= 4) {
        return std::uint64_t{load_le32(p)} | std::uint64_t{load_le32(p + size - 4)} << (8 * (size - 4));
    }
    if (size == 0) {
        return 0;
    }
    const auto byte = [p](size_t k) { return std::uint64_t{static_cast<unsigned char>(p[k])} << (8 * k); };
    return byte(0) | byte(size / 2) | byte(size - 1);
}

}  // namespace format
}  // namespace tarvo

#endif
