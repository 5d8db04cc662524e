// Cutting wanted byte ranges out of larger fetched blocks of one file. Every
// position is a 0-based offset in the file, held as a signed 32-bit integer
// as R holds it; ranges are half-open, [start, end). The caller names the
// value that stands for a missing position, which is then never a position.
#ifndef TARVO_RANGES_BYTE_RANGES_HPP
#define TARVO_RANGES_BYTE_RANGES_HPP

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo {
namespace ranges {

// A borrowed run of positions (an R integer vector's data and length).
struct PositionView {
    const std::int32_t* data;
    std::size_t size;
};

// Where one request's bytes lie: `length` bytes from `offset` in block `block`.
struct ByteRangeSlice {
    std::size_t block;
    std::size_t offset;
    std::size_t length;
};

// Finds, for each request in order, the first block at or after the previous
// request's block that encloses it (block_starts[k] <= start and
// end <= block_ends[k]); the block cursor never moves back, so requests and
// blocks are expected in ascending order. block_sizes[k] is the number of
// bytes actually held for block k.
//
// Before any search it checks, and throws a streamkit::Fault naming the
// first fault (blocks and requests numbered from 1, as R counts them):
// one start and one end per block, one end per request, no missing
// position (one equal to `missing_position`), no range ending before it
// starts, and every block holding exactly end - start bytes. Then it throws the fault of no enclosing range at the
// first request that no block from the cursor onward encloses. On return
// every slice lies inside its block's held bytes.
std::vector<ByteRangeSlice> locate_sorted_byte_ranges(PositionView block_starts, PositionView block_ends,
                                                      const std::vector<std::size_t>& block_sizes,
                                                      PositionView request_starts, PositionView request_ends,
                                                      std::int32_t missing_position);

}  // namespace ranges
}  // namespace tarvo

#endif
