#include "index_lists.hpp"

#include <algorithm>
#include <utility>

namespace tarvo {
namespace internal {

void throw_index_error(const char* head, const std::string& path, const char* tail, unsigned long long line) {
    // append_line_number begins with the single blank that these messages
    // have before "(line".
    throw std::runtime_error(head + path + tail + append_line_number(line));
}

namespace {

// Parses the digits at p (one or more, up to the first non-digit, which lies
// before end) the slow way. Returns false for more than 20 digits or a value
// of 2^64 or more.
bool parse_digits(const char*& p, const char* end, unsigned long long& value) {
    constexpr unsigned long long limit = 18446744073709551615ULL / 10;
    value = 0;
    while (p < end && static_cast<unsigned char>(*p - '0') <= 9) {
        const unsigned digit = static_cast<unsigned>(*p - '0');
        if (value > limit || (value == limit && digit > 5)) {
            return false;
        }
        value = value * 10 + digit;
        ++p;
    }
    return true;
}

}  // namespace

bool parse_index_line_in_memory(const char* begin, const char* end, const char* readable_end,
                                std::vector<unsigned long long>& values) {
    const size_t before = values.size();
    const char* p = begin;
    while (true) {
        const char* start = p;
        unsigned long long value = 0;
        bool done = false;
        if (readable_end - p >= 8) {
            // Eight bytes at once: the digits' values, and a high bit in
            // every byte that is not a digit (a carry out of such a byte
            // only disturbs later bytes).
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            const std::uint64_t digits = word ^ 0x3030303030303030ULL;
            const std::uint64_t others = ((digits + 0x7676767676767676ULL) | digits) & 0x8080808080808080ULL;
            if (others != 0) {
                const unsigned count = static_cast<unsigned>(__builtin_ctzll(others)) >> 3;
                if (count == 0) {
                    break;
                }
                // Right-align the digits, then combine pairs, quads, octets.
                std::uint64_t v = digits << (8 * (8 - count));
                v = ((v & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
                v = ((v & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
                value = ((v & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
                p += count;
                done = true;
            }
        }
        if (!done && !parse_digits(p, end, value)) {
            break;
        }
        const size_t digits = static_cast<size_t>(p - start);
        if (digits == 0 || (digits > 1 && *start == '0')) {
            break;
        }
        values.push_back(value);
        if (p == end) {
            return true;
        }
        if (*p != '\t') {
            break;
        }
        ++p;
    }
    values.resize(before);
    return false;
}

void TokenCheck::operator()(unsigned long long line, const std::vector<unsigned long long>& sets) const {
    const std::string& token = (*tokens_)[line];
    SetList recorded;
    if (!token_map_->find(token, recorded)) {
        throw std::runtime_error("token '" + token + "' in '" + range_file_ + "' is not present in " + kind_ +
                                 " in 'sets.tsv'");
    }
    if (recorded != sets) {
        throw std::runtime_error("sets for token '" + token + "' in '" + token_file_ + "' are inconsistent with " +
                                 kind_ + " in 'sets.tsv'");
    }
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
