#include "index_lists.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo {
namespace internal {

void throw_index_error(const char* head, const std::string& path, const char* tail, unsigned long long line) {
    // append_line_number begins with the single blank that these messages
    // have before "(line".
    throw std::runtime_error(head + path + tail + append_line_number(line));
}

namespace {

// For the (at most 64) bytes [p, p + size): bit k of `tabs` is set when
// byte k is a tab, bit k of `zeros` when it is '0', bit k of `others` when it
// is neither a tab nor a digit. Sixteen bytes are classified at once where
// SSE2 is there; `readable` bytes from p may be read, and bytes past size are
// left out of the masks.
void classify_block(const char* p, size_t size, size_t readable, std::uint64_t& tabs, std::uint64_t& zeros,
                    std::uint64_t& others) {
    tabs = 0;
    zeros = 0;
    std::uint64_t fine = 0;
#if defined(__SSE2__)
    if (readable >= 64) {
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
    } else
#endif
    {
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
    }
    const std::uint64_t in_range = size >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << size) - 1;
    tabs &= in_range;
    zeros &= in_range;
    others = ~fine & in_range;
}

// The value of the digits in the low `size` bytes of word (one to eight;
// the bytes above them are ignored).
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

// The value of the field [start, start + size) of one to eight digits
// (leading zeros are the caller's to reject); `readable` bytes from start
// may be read.
inline unsigned long long short_field_value(const char* start, size_t size, size_t readable) {
    std::uint64_t word = 0;
    if (readable >= 8) {
        std::memcpy(&word, start, 8);
    } else {
        std::memcpy(&word, start, size);
    }
    return digits_value(word, size);
}

// The value of the field [start, start + size) of digits only, or false for
// an empty field, a leading zero or a value of 2^64 or more.
bool field_value(const char* start, size_t size, size_t readable, unsigned long long& value) {
    if (size == 0 || size > 8 || (size > 1 && *start == '0')) {
        return canonical_decimal(start, start + size, value);
    }
    value = short_field_value(start, size, readable);
    return true;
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

bool parse_index_line_in_memory(const char* begin, const char* end, const char* readable_end,
                                std::vector<unsigned long long>& values) {
    const size_t before = values.size();
    const size_t length = static_cast<size_t>(end - begin);
    const char* field = begin;
    std::uint64_t tab_masks[group_blocks];
    // Whether the byte before the current block is a tab (or the line's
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
            classify_block(block, std::min<size_t>(64, static_cast<size_t>(end - block)),
                           static_cast<size_t>(readable_end - block), tab_masks[b], zeros, others);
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
        bool bad = false;
        // Parses the fields ending in the group; with `unchecked`, fields of
        // up to eight digits are loaded as one 8-byte word without testing
        // how far the bytes are readable.
        const auto parse_group = [&](auto unchecked) {
            for (size_t b = 0; b < blocks; ++b) {
                const char* block = begin + group + 64 * b;
                for (std::uint64_t tabs = tab_masks[b]; tabs != 0; tabs &= tabs - 1) {
                    const char* tab = block + __builtin_ctzll(tabs);
                    const size_t size = static_cast<size_t>(tab - field);
                    if (decltype(unchecked)::value && size - 1 < 4) {
                        std::uint32_t word;
                        std::memcpy(&word, field, 4);
                        *out = short_digits_value(word, size);
                    } else if (decltype(unchecked)::value && size - 1 < 8) {
                        std::uint64_t word;
                        std::memcpy(&word, field, 8);
                        *out = digits_value(word, size);
                    } else if (!field_value(field, size, static_cast<size_t>(readable_end - field), *out)) {
                        bad = true;
                    }
                    ++out;
                    field = tab + 1;
                }
            }
        };
        // Every field ending in the group starts before the group's last
        // block ends, so eight bytes can be loaded from any of them when
        // eight bytes past that end are readable.
        if (static_cast<size_t>(readable_end - begin) >= group + 64 * blocks + 8) {
            parse_group(std::true_type());
        } else {
            parse_group(std::false_type());
        }
        if (bad) {
            values.resize(before);
            return false;
        }
    }
    unsigned long long value;
    if (!field_value(field, static_cast<size_t>(end - field), static_cast<size_t>(readable_end - field), value)) {
        values.resize(before);
        return false;
    }
    values.push_back(value);
    return true;
}

TokenCheck::TokenCheck(const std::vector<std::string>& tokens, const TokenMap& token_map, std::string kind,
                       std::string token_file, std::string range_file)
    : tokens_(&tokens), kind_(std::move(kind)), token_file_(std::move(token_file)),
      range_file_(std::move(range_file)), lists_(tokens.size()), found_(tokens.size()) {
    token_map.find_many(tokens.data(), tokens.size(), lists_.data(), found_.data());
}

void TokenCheck::operator()(unsigned long long line, const SetList& sets) const {
    if (line + 1 < lists_.size()) {
        lists_[line + 1].prefetch();
    }
    if (!found_[line]) {
        throw std::runtime_error("token '" + (*tokens_)[line] + "' in '" + range_file_ + "' is not present in " +
                                 kind_ + " in 'sets.tsv'");
    }
    if (lists_[line] != sets) {
        throw std::runtime_error("sets for token '" + (*tokens_)[line] + "' in '" + token_file_ +
                                 "' are inconsistent with " + kind_ + " in 'sets.tsv'");
    }
}

void StoredLists::reserve(size_t values, size_t lists) {
    if (narrow_) {
        narrow_values_.reserve(values);
    } else {
        wide_values_.reserve(values);
    }
    ends_.reserve(lists);
}

void StoredLists::add(const std::vector<unsigned long long>& list) {
    if (narrow_) {
        narrow_values_.insert(narrow_values_.end(), list.begin(), list.end());
        ends_.push_back(narrow_values_.size());
    } else {
        wide_values_.insert(wide_values_.end(), list.begin(), list.end());
        ends_.push_back(wide_values_.size());
    }
}

SetList StoredLists::operator[](size_t k) const {
    const size_t begin = k == 0 ? 0 : ends_[k - 1];
    const size_t size = ends_[k] - begin;
    return narrow_ ? SetList(narrow_values_.data() + begin, nullptr, size)
                   : SetList(nullptr, wide_values_.data() + begin, size);
}

GeneTable::GeneTable(unsigned long long num_genes) {
    if (num_genes > std::vector<std::vector<unsigned long long>>().max_size()) {
        throw std::length_error("cannot create std::vector larger than max_size()");
    }
}

void GeneTable::add_set(unsigned long long set, const std::vector<unsigned long long>& genes) {
    if (looked_up_) {
        throw std::logic_error("the gene table cannot grow once it has been looked up");
    }
    if (genes.empty()) {
        return;
    }
    if (set >> (64 - block_bits) != 0) {
        throw std::length_error("too many sets for the gene table");
    }
    if (!wide_ && set >> (32 - block_bits) != 0) {
        widen();
    }
    const size_t blocks = static_cast<size_t>(genes.back() >> block_bits) + 1;
    if (blocks > blocks_.size()) {
        blocks_.resize(blocks);
    }
    const unsigned long long high = set << block_bits;
    if (wide_) {
        for (unsigned long long gene : genes) {
            blocks_[static_cast<size_t>(gene >> block_bits)].wide.push_back(high | (gene & block_mask));
        }
    } else {
        for (unsigned long long gene : genes) {
            blocks_[static_cast<size_t>(gene >> block_bits)].narrow.push_back(
                static_cast<std::uint32_t>(high | (gene & block_mask)));
        }
    }
}

void GeneTable::widen() {
    for (Block& block : blocks_) {
        block.wide.assign(block.narrow.begin(), block.narrow.end());
        std::vector<std::uint32_t>().swap(block.narrow);
    }
    wide_ = true;
}

namespace {

// Sorts a block's pairs by the gene's low bits (a counting sort, stable, so
// each gene's sets stay increasing), leaving the sets in place, and records
// where each gene's sets start.
template<class Pair>
void sort_block(std::vector<Pair>& pairs, unsigned bits, std::vector<size_t>& starts) {
    const size_t width = size_t{1} << bits;
    starts.assign(width + 1, 0);
    for (Pair pair : pairs) {
        ++starts[static_cast<size_t>(pair & (width - 1)) + 1];
    }
    for (size_t g = 1; g <= width; ++g) {
        starts[g] += starts[g - 1];
    }
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    std::vector<Pair> sets(pairs.size());
    for (Pair pair : pairs) {
        sets[next[static_cast<size_t>(pair & (width - 1))]++] = pair >> bits;
    }
    pairs.swap(sets);
}

}  // namespace

SetList GeneTable::sets_of(unsigned long long gene) const {
    looked_up_ = true;
    const unsigned long long index = gene >> block_bits;
    if (index >= blocks_.size()) {
        return SetList();
    }
    Block& block = blocks_[static_cast<size_t>(index)];
    const size_t size = wide_ ? block.wide.size() : block.narrow.size();
    if (size == 0) {
        return SetList();
    }
    if (block.starts.empty()) {
        if (wide_) {
            sort_block(block.wide, block_bits, block.starts);
        } else {
            sort_block(block.narrow, block_bits, block.starts);
        }
    }
    const size_t low = static_cast<size_t>(gene & block_mask);
    const size_t begin = block.starts[low];
    const size_t count = block.starts[low + 1] - begin;
    return wide_ ? SetList(nullptr, block.wide.data() + begin, count)
                 : SetList(block.narrow.data() + begin, nullptr, count);
}

void SetSizeCheckAndFill::operator()(unsigned long long set, const std::vector<unsigned long long>& genes) const {
    if (genes.size() != (*sizes_)[set]) {
        throw std::runtime_error("size of set " + std::to_string(set) +
                                 " from 'sets.tsv.ranges.gz' does not match with that in 'set2gene.tsv'");
    }
    table_->add_set(set, genes);
}

void GeneTableCheck::operator()(unsigned long long gene, const std::vector<unsigned long long>& sets) const {
    if (table_->sets_of(gene) != sets) {
        throw std::runtime_error("sets for gene " + std::to_string(gene) +
                                 " in 'gene2set.tsv' are inconsistent with 'set2gene.tsv'");
    }
}

}  // namespace internal
}  // namespace tarvo
