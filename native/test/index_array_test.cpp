// Indices in 32 or 64 bits: the width each bound gets, and every index read
// back whole, at the edges of both widths, from the array and from the
// stored lists of an index-list file.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tarvo/validator/token_checks.hpp"
#include "tarvo/format/index_array.hpp"

using tarvo::format::IndexArray;
using Values = std::vector<unsigned long long>;

namespace {

// This is the first value that no longer fits in 32 bits, so the cases step across it one index at
// a time.
constexpr unsigned long long two_to_32 = 1ULL << 32;

// The operand of sizeof is not evaluated, so asking an array that holds no indices yet for its
// width reads no element.
size_t bytes_per_index(const IndexArray& array) {
    return array.visit([](const auto& values) { return sizeof(values[0]); });
}

}  // namespace

TEST(IndexArray, KeepsIndicesWholeAtTheEdgesOfEachWidth) {
    struct Case {
        bool below;  // made with below(bound), or with up_to(largest)
        unsigned long long limit;
        size_t bytes;
        Values values;
    };
    // below(n) has n - 1 as its largest index and up_to(n) has n itself, so the switch to 8 bytes
    // comes one apart: below(2^32) still fits in 4 bytes, while up_to(2^32) needs 8. An empty
    // range, below(0), takes the narrow width.
    const std::vector<Case> cases = {
        {true, 0, 4, {}},
        {true, 1, 4, {0}},
        {true, two_to_32, 4, {two_to_32 - 1, 0, 7}},
        {true, two_to_32 + 1, 8, {two_to_32, 0, two_to_32 - 1}},
        {true, ~0ULL, 8, {~0ULL - 1, 3}},
        {false, 0, 4, {0}},
        {false, two_to_32 - 1, 4, {two_to_32 - 1, 2}},
        {false, two_to_32, 8, {two_to_32, 1}},
        {false, ~0ULL, 8, {~0ULL, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.below ? "below " : "up to ") + std::to_string(c.limit));
        IndexArray array = c.below ? IndexArray::below(c.limit) : IndexArray::up_to(c.limit);
        EXPECT_EQ(bytes_per_index(array), c.bytes);
        array.append(c.values.begin(), c.values.end());
        // The checks that follow index up to c.values.size(), so a wrong size has to end the test
        // here.
        ASSERT_EQ(array.size(), c.values.size());
        EXPECT_EQ(array.slice(0, array.size()), c.values);
        for (size_t k = 0; k < c.values.size(); ++k) {
            EXPECT_EQ(array[k], c.values[k]);
            EXPECT_EQ(array.slice(k, 1)[0], c.values[k]);
        }
        // StoredLists is built here from an exclusive limit, so only the cases made with below()
        // carry over to it.
        if (!c.below) {
            continue;
        }
        // Stored lists: an empty one, the first index alone, the rest.
        tarvo::validator::StoredLists lists(c.limit);
        lists.reserve(1, 1);
        lists.add({});
        if (!c.values.empty()) {
            lists.add(Values(c.values.begin(), c.values.begin() + 1));
            // With a single value this range is empty, so the case {0} stores an empty list last
            // as well as first, and the count is still 3.
            lists.add(Values(c.values.begin() + 1, c.values.end()));
        }
        ASSERT_EQ(lists.size(), c.values.empty() ? 1u : 3u);
        EXPECT_EQ(lists[0], Values{});
        if (!c.values.empty()) {
            EXPECT_EQ(lists[1], Values{c.values[0]});
            EXPECT_EQ(lists[2], Values(c.values.begin() + 1, c.values.end()));
            EXPECT_EQ(lists[1].to_vector(), Values{c.values[0]});
        }
    }
}

// Lists compare by their indices, whatever width either is held in.
TEST(IndexArray, ListsOfEitherWidthCompareByTheirIndices) {
    IndexArray narrow = IndexArray::up_to(10);
    IndexArray wide = IndexArray::up_to(two_to_32);
    const Values values = {1, 4, 9};
    narrow.append(values.begin(), values.end());
    wide.append(values.begin(), values.end());
    // The last value has the same low 32 bits as 9, so a comparison that narrowed the wide side to
    // 32 bits would wrongly find the lists equal.
    const Values other_values = {1, 4, 9 + two_to_32};
    IndexArray other = IndexArray::up_to(two_to_32 + 9);
    other.append(other_values.begin(), other_values.end());

    EXPECT_EQ(narrow.slice(0, 3), wide.slice(0, 3));
    EXPECT_EQ(wide.slice(0, 3), narrow.slice(0, 3));
    EXPECT_NE(narrow.slice(0, 3), other.slice(0, 3));
    EXPECT_NE(other.slice(0, 3), narrow.slice(0, 3));
    EXPECT_NE(narrow.slice(0, 3), narrow.slice(0, 2));
    // Empty lists are equal wherever they start, even at the very end of the array, as slice(3, 0)
    // does here.
    EXPECT_EQ(narrow.slice(1, 0), wide.slice(3, 0));
    EXPECT_EQ(tarvo::format::SetList(), Values{});
    EXPECT_NE(wide.slice(0, 3), other_values);
}
