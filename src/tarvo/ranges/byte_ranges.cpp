/*
 * Maps each requested byte range to the fetched block that encloses it, as a block index counted
 * from 0, an offset and a length. The input is validated first: list lengths, then blocks against
 * the bytes held for them, then requests, so the search can index and subtract without further
 * checks. The search is one forward pass in which all requests share a cursor over the blocks. A
 * broken rule is thrown as a Fault, with no partial result.
 */
#include "tarvo/ranges/byte_ranges.hpp"

#include <stdexcept>
#include <string>

#include "streamkit/fault.hpp"

namespace tarvo {
namespace ranges {

namespace {

using streamkit::Fault;
using streamkit::Rule;

void check_length(PositionView positions, std::size_t expected, const char* name, const char* unit) {
    if (positions.size != expected) {
        throw Fault(Rule::positions_length, "",
                    {name, unit, std::to_string(positions.size), std::to_string(expected)});
    }
}

std::string range_text(std::int32_t start, std::int32_t end) {
    return "[" + std::to_string(start) + ", " + std::to_string(end) + ")";
}

// Checks one range (index counted from 0) and returns its length.
std::size_t check_range(std::int32_t start, std::int32_t end, std::int32_t missing_position, std::size_t index,
                        const char* starts_name, const char* ends_name, const char* unit) {
    std::string which = std::string(unit) + " " + std::to_string(index + 1);
    if (start == missing_position) {
        throw Fault(Rule::position_missing, "", {starts_name, which});
    }
    if (end == missing_position) {
        throw Fault(Rule::position_missing, "", {ends_name, which});
    }
    if (end < start) {
        throw Fault(Rule::range_reversed, "", {which, range_text(start, end)});
    }
    // Up to 2^32 - 2, which needs the 64-bit subtraction.
    return static_cast<std::size_t>(static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start));
}

}  // namespace

std::vector<ByteRangeSlice> locate_sorted_byte_ranges(PositionView block_starts, PositionView block_ends,
                                                      const std::vector<std::size_t>& block_sizes,
                                                      PositionView request_starts, PositionView request_ends,
                                                      std::int32_t missing_position) {
    const std::size_t num_blocks = block_sizes.size();
    const std::size_t num_requests = request_starts.size;
    // These checks must precede the loops, which index the arrays up to num_blocks and
    // num_requests.
    check_length(block_starts, num_blocks, "block_starts", "block");
    check_length(block_ends, num_blocks, "block_ends", "block");
    check_length(request_ends, num_requests, "request_ends", "request");

    for (std::size_t k = 0; k < num_blocks; ++k) {
        std::int32_t start = block_starts.data[k];
        std::int32_t end = block_ends.data[k];
        std::size_t length = check_range(start, end, missing_position, k, "block_starts", "block_ends", "block");
        // Ties positions to held bytes: a block [100, 150) must hold exactly 50. A slice that is
        // inside the block's positions is then inside its bytes too.
        if (block_sizes[k] != length) {
            throw Fault(Rule::block_length, "",
                        {std::to_string(k + 1), std::to_string(length), range_text(start, end),
                         std::to_string(block_sizes[k])});
        }
    }
    for (std::size_t r = 0; r < num_requests; ++r) {
        check_range(request_starts.data[r], request_ends.data[r], missing_position, r, "request_starts",
                    "request_ends", "request");
    }

    std::vector<ByteRangeSlice> slices;
    slices.reserve(num_requests);
    std::size_t cursor = 0;
    for (std::size_t r = 0; r < num_requests; ++r) {
        std::int32_t start = request_starts.data[r];
        std::int32_t end = request_ends.data[r];
        // The cursor stays put after a match, so several requests can share a block. With blocks
        // [0, 100) and [200, 300), request [210, 220) moves it to 1 and gives offset 10, length
        // 10; a later request [5, 8) would find no block.
        while (cursor < num_blocks && !(block_starts.data[cursor] <= start && end <= block_ends.data[cursor])) {
            ++cursor;
        }
        if (cursor == num_blocks) {
            throw Fault(Rule::no_enclosing_range, "");
        }
        // Not negative, because the loop stopped at a block that starts at or before start.
        std::int64_t offset = static_cast<std::int64_t>(start) - static_cast<std::int64_t>(block_starts.data[cursor]);
        std::int64_t length = static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start);
        slices.push_back({cursor, static_cast<std::size_t>(offset), static_cast<std::size_t>(length)});
    }
    return slices;
}

}  // namespace ranges
}  // namespace tarvo
