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
    if (transposed_) {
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
    const unsigned long long high = set << block_bits;
    if (wide_) {
        if (blocks > buckets_.size()) {
            buckets_.resize(blocks);
        }
        for (unsigned long long gene : genes) {
            buckets_[static_cast<size_t>(gene >> block_bits)].push_back(high | (gene & block_mask));
        }
    } else {
        if (blocks > narrow_buckets_.size()) {
            narrow_buckets_.resize(blocks);
        }
        for (unsigned long long gene : genes) {
            narrow_buckets_[static_cast<size_t>(gene >> block_bits)].push_back(
                static_cast<std::uint32_t>(high | (gene & block_mask)));
        }
    }
    last_set_ = set;
    pairs_ += genes.size();
}

void GeneTable::widen() {
    buckets_.resize(narrow_buckets_.size());
    for (size_t b = 0; b < narrow_buckets_.size(); ++b) {
        buckets_[b].assign(narrow_buckets_[b].begin(), narrow_buckets_[b].end());
        std::vector<std::uint32_t>().swap(narrow_buckets_[b]);
    }
    std::vector<std::vector<std::uint32_t>>().swap(narrow_buckets_);
    wide_ = true;
}

namespace {

// Sorts one bucket's pairs by gene (a counting sort on the low bits, stable,
// so each gene's sets stay increasing) into sets, from position `at`, and
// records where each of its genes' lists starts.
template<class Pair, class Set>
void sort_bucket(const std::vector<Pair>& pairs, unsigned bits, size_t first_gene, std::vector<size_t>& starts,
                 std::vector<Set>& sets, size_t at) {
    const size_t width = size_t{1} << bits;
    std::vector<size_t> next(width, 0);
    for (Pair pair : pairs) {
        ++next[static_cast<size_t>(pair & (width - 1))];
    }
    size_t position = at;
    for (size_t g = 0; g < width; ++g) {
        const size_t count = next[g];
        if (first_gene + g < starts.size()) {
            starts[first_gene + g] = position;
        }
        next[g] = position;
        position += count;
    }
    for (Pair pair : pairs) {
        sets[next[static_cast<size_t>(pair & (width - 1))]++] = static_cast<Set>(pair >> bits);
    }
}

// Sorts every bucket in turn into sets, freeing each once sorted.
template<class Pair, class Set>
void sort_buckets(std::vector<std::vector<Pair>>& buckets, unsigned bits, std::vector<size_t>& starts,
                  std::vector<Set>& sets) {
    size_t at = 0;
    for (size_t b = 0; b < buckets.size(); ++b) {
        sort_bucket(buckets[b], bits, b << bits, starts, sets, at);
        at += buckets[b].size();
        std::vector<Pair>().swap(buckets[b]);
    }
    std::vector<std::vector<Pair>>().swap(buckets);
}

}  // namespace

void GeneTable::transpose() const {
    transposed_ = true;
    const size_t blocks = wide_ ? buckets_.size() : narrow_buckets_.size();
    if (blocks == 0) {
        return;
    }
    const size_t genes = blocks << block_bits;
    starts_.assign(genes + 1, 0);
    starts_[genes] = static_cast<size_t>(pairs_);
    if (!wide_) {
        narrow_sets_.resize(static_cast<size_t>(pairs_));
        sort_buckets(narrow_buckets_, block_bits, starts_, narrow_sets_);
    } else if (last_set_ <= 0xFFFFFFFFULL) {
        narrow_sets_.resize(static_cast<size_t>(pairs_));
        sort_buckets(buckets_, block_bits, starts_, narrow_sets_);
    } else {
        wide_sets_.resize(static_cast<size_t>(pairs_));
        sort_buckets(buckets_, block_bits, starts_, wide_sets_);
    }
}

SetList GeneTable::sets_of(unsigned long long gene) const {
    if (!transposed_) {
        transpose();
    }
    if (starts_.empty() || gene >= starts_.size() - 1) {
        return SetList();
    }
    const size_t begin = starts_[static_cast<size_t>(gene)];
    const size_t size = starts_[static_cast<size_t>(gene) + 1] - begin;
    if (!narrow_sets_.empty()) {
        return SetList(narrow_sets_.data() + begin, nullptr, size);
    }
    return SetList(nullptr, wide_sets_.data() + begin, size);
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
