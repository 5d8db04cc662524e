// Loaders of the range files that sit beside every text file of a database:
// gzip text with one line per line of the indexed file, giving the line's byte
// length (newline excluded) and, in the named and sized layouts, a name or a
// size. Each loader checks every field and that the sum of (length + 1) over
// the file fits in 64 bits, and throws std::runtime_error otherwise.
#ifndef TARVO_RANGE_LOADERS_HPP
#define TARVO_RANGE_LOADERS_HPP

#include <string>
#include <vector>

namespace tarvo {
namespace internal {

struct NamedRanges {
    std::vector<std::string> names;
    std::vector<unsigned long long> line_bytes;
};

struct RangesWithSizes {
    std::vector<unsigned long long> line_bytes;
    std::vector<unsigned long long> sizes;
};

// Plain layout: one length per line.
std::vector<unsigned long long> load_ranges(const std::string& path);

// Named layout: name, tab, length. At most 4294967295 lines.
NamedRanges load_named_ranges(const std::string& path);

// Sized layout: length, tab, size. At most 4294967295 lines.
RangesWithSizes load_ranges_with_sizes(const std::string& path);

// Throws "cumulative sum of bytes should fit in a 64-bit integer" unless the
// sum of (length + 1) over line_bytes is at most 2^64 - 1.
void check_cumulative_bytes(const std::vector<unsigned long long>& line_bytes);

// The line-count limit of the named and sized loaders.
constexpr unsigned long long max_sized_range_lines = 4294967295ULL;

}  // namespace internal
}  // namespace tarvo

#endif
