#include "gene_table.hpp"

#include <stdexcept>

namespace tarvo {
namespace internal {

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

SetList GeneTable::sets_of(unsigned long long gene) {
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

}  // namespace internal
}  // namespace tarvo
