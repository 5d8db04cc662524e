// Sorted byte-range extraction: locate_sorted_byte_ranges over arbitrary
// positions, block sizes and vector lengths. On success every slice must lie
// inside its block's held bytes and cover exactly its request.
#include <limits>
#include <stdexcept>
#include <vector>

#include "fuzz_support.hpp"
#include "tarvo/ranges/byte_ranges.hpp"

using fuzz_support::require;
using tarvo::ranges::PositionView;

namespace {

// Positions are mostly small, so that blocks and requests meet; a flag
// lets full 32-bit values (R's NA among them) through.
std::int32_t position(fuzz_support::Cursor& input, bool wide) {
    if (wide) {
        return static_cast<std::int32_t>(input.u32());
    }
    // Reading the byte as signed gives -64 to 191: 0x00 becomes 64, 0xFF becomes 63 and 0x80
    // becomes -64, so a few negative positions still turn up.
    return static_cast<std::int32_t>(static_cast<int8_t>(input.byte())) + 64;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz_support::max_input) {
        return 0;
    }
    fuzz_support::Cursor input(data, size);
    const uint8_t shape = input.byte();
    const uint8_t flags = input.byte();
    // The low three bits give 0 to 7 blocks and the high five give 0 to 31 requests: a shape of 26
    // means 2 blocks and 3 requests.
    const size_t num_blocks = shape & 7u;
    const size_t num_requests = shape >> 3;
    const bool wide = flags & 1u;

    std::vector<std::int32_t> block_starts, block_ends, request_starts, request_ends;
    std::vector<size_t> block_sizes;
    for (size_t k = 0; k < num_blocks; ++k) {
        std::int32_t start = position(input, wide);
        std::int32_t end = position(input, wide);
        block_starts.push_back(start);
        block_ends.push_back(end);
        // Mostly the size the range implies; sometimes whatever comes.
        std::int64_t implied = static_cast<std::int64_t>(end) - start;
        // Ends are exclusive, so 64 to 70 implies 6 bytes. The difference is taken in 64 bits
        // because wide positions could overflow 32; a reversed range goes negative and turns into
        // a huge size_t.
        block_sizes.push_back((flags & 2u) ? input.byte() : static_cast<size_t>(implied));
    }
    for (size_t r = 0; r < num_requests; ++r) {
        request_starts.push_back(position(input, wide));
        request_ends.push_back(position(input, wide));
    }
    // Vectors of the wrong length.
    if ((flags & 4u) && !block_ends.empty()) {
        block_ends.pop_back();
    }
    if ((flags & 8u) && !request_ends.empty()) {
        request_ends.pop_back();
    }
    // The extra start has neither an end nor a size to match it.
    if (flags & 16u) {
        block_starts.push_back(0);
    }
    auto view = [](const std::vector<std::int32_t>& v) { return PositionView{v.data(), v.size()}; };

    try {
        // INT32_MIN is R's missing integer, which only wide positions can produce.
        auto slices = tarvo::ranges::locate_sorted_byte_ranges(view(block_starts), view(block_ends), block_sizes,
                                                               view(request_starts), view(request_ends),
                                                               std::numeric_limits<std::int32_t>::min());
        require(slices.size() == request_starts.size(), "one slice per request");
        size_t previous = 0;
        for (size_t r = 0; r < slices.size(); ++r) {
            const auto& slice = slices[r];
            // Must come first, since the checks below index by slice.block.
            require(slice.block < block_sizes.size(), "slice names no block");
            // Equal is allowed, as several requests may fall in one block.
            require(slice.block >= previous, "block cursor moved back");
            previous = slice.block;
            // Testing the offset first keeps the subtraction from wrapping, as offset + length
            // might. With 10 bytes held and offset 4, length may be at most 6.
            require(slice.offset <= block_sizes[slice.block] &&
                        slice.length <= block_sizes[slice.block] - slice.offset,
                    "slice outside its block's bytes");
            require(static_cast<std::int64_t>(block_starts[slice.block]) + static_cast<std::int64_t>(slice.offset) ==
                        request_starts[r],
                    "slice does not start at its request");
            require(static_cast<std::int64_t>(request_starts[r]) + static_cast<std::int64_t>(slice.length) ==
                        request_ends[r],
                    "slice does not end at its request");
        }
    } catch (const std::runtime_error&) {
    }
    // Reached after a std::runtime_error too, which counts as a valid rejection; an exception of
    // another type escapes and ends the run.
    return 0;
}
