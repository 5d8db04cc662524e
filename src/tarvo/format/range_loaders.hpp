// Loaders of the range files that sit beside every text file of a database:
// gzip text with one line per line of the indexed file, giving the line's byte
// length (newline excluded) and, in the named and sized layouts, a name or a
// size. Each loader checks every field it reads and that the sum of
// (length + 1) over the lines read fits in 64 bits, and throws
// std::runtime_error otherwise.
#ifndef TARVO_FORMAT_RANGE_LOADERS_HPP
#define TARVO_FORMAT_RANGE_LOADERS_HPP

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "streamkit/fault.hpp"
#include "streamkit/worker.hpp"

namespace tarvo {
namespace format {

constexpr unsigned long long all_lines = 18446744073709551615ULL;

// How much of a range file a loader reads and keeps. A range file that is
// wrong by its line count alone need not be held whole to be refused: lines
// past `keep` are parsed and counted but not kept, and reading stops once
// `read` lines have been read.
struct RangeLimits {
    unsigned long long keep = all_lines;
    unsigned long long read = all_lines;
    // The line-count guard fails on reading line index max_lines (at most
    // max_lines lines are accepted); absent, the loader's own limit:
    // max_range_lines for the plain layout, max_sized_range_lines for the
    // others, as their messages say. A small limit lets tests reach it.
    std::optional<unsigned long long> max_lines;
    // Bytes that the names of a named range file may take in all; absent,
    // the names bound nothing and unbounded_bytes bounds the file.
    std::optional<unsigned long long> name_bytes;
    // The most bytes the file may inflate to when the line count bounds it
    // not (read is all_lines); otherwise the bound is what `read` lines of
    // the layout can take, with name_bytes for the names.
    unsigned long long unbounded_bytes = all_lines;
};

// The limits for the range file of the text file at described_path, whose
// every line takes at least one byte, so that its checker reports the same
// from the first (byte size + 1) lines as from any longer list: no more are
// kept, and none for a missing file, which its checker cannot open. When
// the caller will compare the line count with `count`, reading stops at the
// line past it (pass all_lines for a count not known yet); with no count to
// compare with, reading stops where keeping does.
RangeLimits limits_for(const std::string& described_path, std::optional<unsigned long long> count);

// Plain layout: one length per line; `lines` counts every line read, kept
// or not.
struct Ranges {
    std::vector<unsigned long long> line_bytes;
    unsigned long long lines = 0;
};

// Named layout: name, tab, length.
struct NamedRanges {
    std::vector<std::string> names;
    std::vector<unsigned long long> line_bytes;
    unsigned long long lines = 0;
};

// Sized layout: length, tab, size.
struct RangesWithSizes {
    std::vector<unsigned long long> line_bytes;
    std::vector<unsigned long long> sizes;
    unsigned long long lines = 0;
};

// Called with each line's index and name, kept or not, in line order.
using NameVisitor = std::function<void(unsigned long long line, const std::string& name)>;

// The file is inflated on `worker` while its lines are parsed.
Ranges load_ranges(const std::string& path, streamkit::Worker& worker, const RangeLimits& limits = RangeLimits());
NamedRanges load_named_ranges(const std::string& path, streamkit::Worker& worker,
                              const RangeLimits& limits = RangeLimits(), const NameVisitor& visit = nullptr);
RangesWithSizes load_ranges_with_sizes(const std::string& path, streamkit::Worker& worker,
                                       const RangeLimits& limits = RangeLimits());

// The same loaders over the inflated text [text, text + size) of a range
// file held in memory; path names it in messages.
Ranges parse_ranges(const char* text, size_t size, const std::string& path, const RangeLimits& limits = RangeLimits());
NamedRanges parse_named_ranges(const char* text, size_t size, const std::string& path,
                               const RangeLimits& limits = RangeLimits());
RangesWithSizes parse_ranges_with_sizes(const char* text, size_t size, const std::string& path,
                                        const RangeLimits& limits = RangeLimits());

// The fault of a file that inflates past its bound.
streamkit::Fault inflated_size_fault(const std::string& path, unsigned long long bound);

// Line-count limits: the plain loader stops only where the 64-bit line index
// would wrap; the named and sized loaders stop at 2^32 - 1 lines, as their
// "32-bit" messages say.
constexpr unsigned long long max_range_lines = 18446744073709551615ULL;
constexpr unsigned long long max_sized_range_lines = 4294967295ULL;

}  // namespace format
}  // namespace tarvo

#endif
