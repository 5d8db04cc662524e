/*
 * Exercises locate_sorted_byte_ranges through two tables, one of inputs it accepts and one of
 * inputs it refuses. Each row holds a Case; the loop derives the block sizes unless the row
 * supplies its own, and locate passes everything on with the missing marker. Accepted rows are
 * compared as the text describe builds from the slices, refused rows by the message error_of
 * catches. Slices number blocks from 0, while the messages number blocks and requests from 1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarvo/ranges/byte_ranges.hpp"

namespace {

using tarvo::ranges::ByteRangeSlice;
using tarvo::ranges::locate_sorted_byte_ranges;
using tarvo::ranges::PositionView;

using Positions = std::vector<std::int32_t>;

// Passes on just the vector's pointer and length, so the vector has to stay alive while the view
// is in use; in locate the Case outlives the call.
PositionView view(const Positions& p) {
    return {p.data(), p.size()};
}

// Blocks whose held sizes match their ranges unless `sizes` says otherwise.
struct Case {
    Positions block_starts, block_ends;
    std::vector<std::size_t> sizes;
    Positions request_starts, request_ends;
};

std::vector<std::size_t> matching_sizes(const Positions& starts, const Positions& ends) {
    std::vector<std::size_t> sizes;
    // Stops at the shorter list, so rows with unequal starts and ends are not read past their end.
    for (std::size_t k = 0; k < starts.size() && k < ends.size(); ++k) {
        // Widened before subtracting: 2147483647 - (-2147483647) is 4294967294, which overflows 32
        // bits.
        sizes.push_back(static_cast<std::size_t>(std::int64_t(ends[k]) - starts[k]));
    }
    return sizes;
}

// R's missing integer, which the binding passes as the missing position.
constexpr std::int32_t missing = std::numeric_limits<std::int32_t>::min();

std::vector<ByteRangeSlice> locate(const Case& c) {
    return locate_sorted_byte_ranges(view(c.block_starts), view(c.block_ends), c.sizes, view(c.request_starts),
                                     view(c.request_ends), missing);
}

// Only std::runtime_error is turned into text; another exception type escapes and fails the test.
// A call that returns gives "no error", which matches no expected message.
std::string error_of(const Case& c) {
    try {
        locate(c);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Each slice is followed by a space, so expected strings end in one and an empty result is "".
std::string describe(const std::vector<ByteRangeSlice>& slices) {
    std::string out;
    for (const ByteRangeSlice& s : slices) {
        out += std::to_string(s.block) + ":" + std::to_string(s.offset) + "+" + std::to_string(s.length) + " ";
    }
    return out;
}

}  // namespace

TEST(ByteRanges, FindsEachRequestWithAForwardCursor) {
    struct Expected {
        const char* name;
        Case c;
        const char* slices;  // block:offset+length per request
    };
    const Positions starts{0, 100, 200}, ends{50, 150, 260};
    // Sizes are left as {} because the loop fills them in. With the overlapping blocks, [25, 30)
    // fits both [0, 30) and [10, 40) and the first wins, giving 0:25+5; [35, 45) fits only [20,
    // 50), giving 2:15+10. An empty request may sit on a block's end: 150 in [100, 150) is 1:50+0.
    // The extreme block starts at the minimum plus one, since the minimum itself marks a missing
    // value, so -1 lies at offset 2147483646.
    const std::vector<Expected> cases = {
        {"no requests", {starts, ends, {}, {}, {}}, ""},
        {"no requests, no blocks", {{}, {}, {}, {}, {}}, ""},
        {"whole blocks", {starts, ends, {}, {0, 200}, {50, 260}}, "0:0+50 2:0+60 "},
        {"several in one block, skipping one", {starts, ends, {}, {1, 10, 49, 205}, {5, 20, 50, 210}},
         "0:1+4 0:10+10 0:49+1 2:5+5 "},
        {"empty request", {starts, ends, {}, {120, 150}, {120, 150}}, "1:20+0 1:50+0 "},
        {"first enclosing of overlapping blocks", {{0, 10, 20}, {30, 40, 50}, {}, {15, 25, 35}, {25, 30, 45}},
         "0:15+10 0:25+5 2:15+10 "},
        {"negative and extreme positions",
         {{std::numeric_limits<std::int32_t>::min() + 1}, {std::numeric_limits<std::int32_t>::max()}, {}, {-1}, {1}},
         "0:2147483646+2 "},
    };
    for (const Expected& e : cases) {
        Case c = e.c;
        c.sizes = matching_sizes(c.block_starts, c.block_ends);
        EXPECT_EQ(describe(locate(c)), e.slices) << e.name;
    }
}

TEST(ByteRanges, RejectsInconsistentOrUnenclosedRequests) {
    constexpr std::int32_t na = missing;
    const std::string not_found = "failed to find an enclosing byte range for a requested range";
    struct Expected {
        const char* name;
        Case c;
        // True keeps the row's sizes, for rows where the sizes are wrong or the block ranges are
        // themselves invalid; false has them derived.
        bool own_sizes;
        std::string message;
    };
    const Positions starts{0, 100}, ends{50, 150};
    // Requests [120, 130) then [10, 20) fail because the first moves the search to the second
    // block and it does not go back. In the last row [60, 70) lies in a gap, yet the missing end
    // of the second request is what gets reported, so validation covers the whole input before any
    // lookup.
    const std::vector<Expected> cases = {
        {"end one past the block", {starts, ends, {}, {140}, {151}}, false, not_found},
        {"request only an earlier block encloses", {starts, ends, {}, {120, 10}, {130, 20}}, false, not_found},
        {"request in a gap", {starts, ends, {}, {60}, {70}}, false, not_found},
        {"straddles two blocks", {{0, 10}, {10, 20}, {}, {5}, {15}}, false, not_found},
        {"no blocks", {{}, {}, {}, {0}, {0}}, false, not_found},
        {"block_starts too short", {{0}, ends, {50, 50}, {}, {}}, true,
         "block_starts should have one entry per block: length 1, expected 2"},
        {"block_ends too long", {starts, {50, 150, 200}, {50, 50}, {}, {}}, true,
         "block_ends should have one entry per block: length 3, expected 2"},
        {"request_ends too short", {starts, ends, {}, {1, 2}, {3}}, false,
         "request_ends should have one entry per request: length 1, expected 2"},
        {"request_ends too long", {starts, ends, {}, {}, {3}}, false,
         "request_ends should have one entry per request: length 1, expected 0"},
        {"block shorter than its range", {starts, ends, {50, 49}, {}, {}}, true,
         "block 2 should have length 50 to match its range [100, 150), not 49"},
        {"block longer than its range", {starts, ends, {51, 50}, {}, {}}, true,
         "block 1 should have length 50 to match its range [0, 50), not 51"},
        {"block ending before its start", {{10}, {5}, {0}, {}, {}}, true,
         "block 1 should not end before it starts: [10, 5)"},
        {"request ending before its start", {starts, ends, {}, {0, 30}, {10, 20}}, false,
         "request 2 should not end before it starts: [30, 20)"},
        {"missing block start", {{0, na}, ends, {50, 50}, {}, {}}, true, "missing value in block_starts for block 2"},
        {"missing block end", {starts, {na, 150}, {50, 50}, {}, {}}, true, "missing value in block_ends for block 1"},
        {"missing request start", {starts, ends, {}, {na}, {1}}, false,
         "missing value in request_starts for request 1"},
        {"missing request end", {starts, ends, {}, {0, 1}, {1, na}}, false,
         "missing value in request_ends for request 2"},
        {"checks come before the search", {starts, ends, {}, {60, 0}, {70, na}}, false,
         "missing value in request_ends for request 2"},
    };
    for (const Expected& e : cases) {
        Case c = e.c;
        if (!e.own_sizes) {
            c.sizes = matching_sizes(c.block_starts, c.block_ends);
        }
        EXPECT_EQ(error_of(c), e.message) << e.name;
    }
}
