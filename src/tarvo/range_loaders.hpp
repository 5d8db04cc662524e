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

// The same loaders with the line limit as a parameter: reading line index
// max_lines fails with the loader's line-count message, so at most max_lines
// lines are accepted. The functions above pass max_range_lines and
// max_sized_range_lines; a small limit lets the guard be exercised on small
// files.
std::vector<unsigned long long> load_ranges(const std::string& path, unsigned long long max_lines);
NamedRanges load_named_ranges(const std::string& path, unsigned long long max_lines);
RangesWithSizes load_ranges_with_sizes(const std::string& path, unsigned long long max_lines);

// Throws "cumulative sum of bytes should fit in a 64-bit integer" unless the
// sum of (length + 1) over line_bytes is at most 2^64 - 1.
void check_cumulative_bytes(const std::vector<unsigned long long>& line_bytes);

// Line-count limits: the plain loader stops only where the 64-bit line index
// would wrap; the named and sized loaders stop at 2^32 - 1 lines, as their
// "32-bit" messages say.
constexpr unsigned long long max_range_lines = 18446744073709551615ULL;
constexpr unsigned long long max_sized_range_lines = 4294967295ULL;

}  // namespace internal
}  // namespace tarvo

#endif
