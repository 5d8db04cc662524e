// The three range loaders: layouts, parse errors naming the range file and
// line, the cumulative-sum bound, the line-count guards and open failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "tarvo/format/range_loaders.hpp"

using file_fixture::TempDir;
using file_fixture::with_path;
namespace format = tarvo::format;

namespace {

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        out += (out.empty() ? "" : " ") + part;
    }
    return out;
}

// What a loader gave, written as text: the entries separated by blanks
// (name:length for the named layout, length/size for the sized one), or '!'
// and the message of the error it threw.
std::string outcome(const std::function<std::string()>& load) {
    try {
        return load();
    } catch (const std::runtime_error& e) {
        return "!" + std::string(e.what());
    }
}

// The line count, when lines were read past those kept, ends the text as
// " (of N)".
// One worker serves every load of the file's tests.
streamkit::Worker& worker() {
    static streamkit::Worker shared;
    return shared;
}

std::string count_of(unsigned long long lines, size_t kept) {
    return lines == kept ? "" : " (of " + std::to_string(lines) + ")";
}

std::string plain(const std::string& path, const format::RangeLimits& limits = {}) {
    return outcome([&] {
        const format::Ranges ranges = format::load_ranges(path, worker(), limits);
        std::vector<std::string> parts;
        for (unsigned long long length : ranges.line_bytes) {
            parts.push_back(std::to_string(length));
        }
        return join(parts) + count_of(ranges.lines, parts.size());
    });
}

std::string named(const std::string& path, const format::RangeLimits& limits = {}) {
    return outcome([&] {
        format::NamedRanges ranges = format::load_named_ranges(path, worker(), limits);
        EXPECT_EQ(ranges.names.size(), ranges.line_bytes.size());
        std::vector<std::string> parts;
        for (size_t k = 0; k < ranges.names.size(); ++k) {
            parts.push_back(ranges.names[k] + ":" + std::to_string(ranges.line_bytes[k]));
        }
        return join(parts) + count_of(ranges.lines, parts.size());
    });
}

std::string sized(const std::string& path, const format::RangeLimits& limits = {}) {
    return outcome([&] {
        format::RangesWithSizes ranges = format::load_ranges_with_sizes(path, worker(), limits);
        EXPECT_EQ(ranges.line_bytes.size(), ranges.sizes.size());
        std::vector<std::string> parts;
        for (size_t k = 0; k < ranges.line_bytes.size(); ++k) {
            parts.push_back(std::to_string(ranges.line_bytes[k]) + "/" + std::to_string(ranges.sizes[k]));
        }
        return join(parts) + count_of(ranges.lines, parts.size());
    });
}

using Loader = std::string (*)(const std::string&, const format::RangeLimits&);

format::RangeLimits max_lines(unsigned long long lines) {
    format::RangeLimits limits;
    limits.max_lines = lines;
    return limits;
}

struct Case {
    std::string content;   // decompressed text of the range file
    std::string expected;  // "{path}" stands for the range file's path
};

void check_cases(const std::vector<Case>& cases, Loader load) {
    TempDir dir;
    std::string path = dir.file("x.tsv.ranges.gz");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        file_fixture::write_gzip(path, c.content);
        EXPECT_EQ(load(path, {}), with_path(c.expected, path));
    }
}

}  // namespace

TEST(RangeLoaders, PlainLayout) {
    check_cases(
        {
            {"", ""},
            {"0\n", "0"},
            {"5\n0\n12\n", "5 0 12"},
            {"18446744073709551614\n", "18446744073709551614"},
            {"18446744073709551615\n", "!cumulative sum of bytes should fit in a 64-bit integer"},
            {"9223372036854775807\n9223372036854775807\n", "!cumulative sum of bytes should fit in a 64-bit integer"},
            {"9223372036854775807\n9223372036854775806\n", "9223372036854775807 9223372036854775806"},
            {"0\n18446744073709551614\n", "!cumulative sum of bytes should fit in a 64-bit integer"},
            // Every line is parsed before the sum is tested.
            {"18446744073709551615\n1\nx\n", "!non-digit character detected in '{path}'  (line 3)"},
            {"007\n", "!leading zero detected in '{path}'  (line 1)"},
            {"5\n\n", "!empty field detected in '{path}'  (line 2)"},
            {"\n5\n", "!empty field detected in '{path}'  (line 1)"},
            {"5\n12", "!no terminating newline in '{path}'  (line 2)"},
            {"5\t6\n", "!non-digit character detected in '{path}'  (line 1)"},
            {"5\n18446744073709551616\n", "!integer overflow in '{path}'  (line 2)"},
        },
        plain);
}

TEST(RangeLoaders, NamedLayout) {
    check_cases(
        {
            {"", ""},
            {"apoptosis\t5\ncell\t0\n\t12\n", "apoptosis:5 cell:0 :12"},
            {"a\t18446744073709551614\n", "a:18446744073709551614"},
            {"a\t9223372036854775807\nb\t9223372036854775807\n",
             "!cumulative sum of bytes should fit in a 64-bit integer"},
            {"a\t5\nb\n", "!string containing a newline or tab in '{path}'  (line 2)"},
            {"a\t5\t6\n", "!non-digit character detected in '{path}'  (line 1)"},
            {"a\t5\n\n", "!string containing a newline or tab in '{path}'  (line 2)"},
            {"a\t5\nb\t", "!no terminating newline in '{path}'  (line 2)"},
            {"a\t5\nb", "!no terminating newline in '{path}'  (line 2)"},
            {"a\t007\n", "!leading zero detected in '{path}'  (line 1)"},
            {"a\t\n", "!empty field detected in '{path}'  (line 1)"},
        },
        named);
}

TEST(RangeLoaders, SizedLayout) {
    check_cases(
        {
            {"", ""},
            {"5\t3\n0\t0\n12\t18446744073709551615\n", "5/3 0/0 12/18446744073709551615"},
            {"18446744073709551614\t7\n", "18446744073709551614/7"},
            {"18446744073709551615\t7\n", "!cumulative sum of bytes should fit in a 64-bit integer"},
            {"5\n", "!non-digit character detected in '{path}'  (line 1)"},
            {"5\t3\t1\n", "!non-digit character detected in '{path}'  (line 1)"},
            {"5\t3\n\n", "!non-digit character detected in '{path}'  (line 2)"},
            {"5\t3\n6\t", "!no terminating newline in '{path}'  (line 2)"},
            {"5\t3\n6\t2", "!no terminating newline in '{path}'  (line 2)"},
            {"007\t3\n", "!leading zero detected in '{path}'  (line 1)"},
            {"5\t03\n", "!leading zero detected in '{path}'  (line 1)"},
            {"\t3\n", "!empty field detected in '{path}'  (line 1)"},
        },
        sized);
}

// A file with no bytes at all (not even a gzip header) reads as empty text.
TEST(RangeLoaders, ZeroByteFile) {
    TempDir dir;
    std::string path = dir.file("empty.ranges.gz");
    file_fixture::write_file(path, "");
    EXPECT_EQ(plain(path), "");
    EXPECT_EQ(named(path), "");
    EXPECT_EQ(sized(path), "");
}

// The guard fails on reading line index max_lines, after that line's fields
// were parsed, last line or not; max_lines lines are accepted.
TEST(RangeLoaders, LineGuards) {
    TempDir dir;
    std::string path = dir.file("guard.ranges.gz");

    file_fixture::write_gzip(path, "1\n2\n3\n");
    EXPECT_EQ(plain(path, max_lines(3)), "1 2 3");
    EXPECT_EQ(plain(path, max_lines(2)), "!number of lines should fit in a 64-bit integer");
    file_fixture::write_gzip(path, "1\n2\nx\n");
    EXPECT_EQ(plain(path, max_lines(2)), with_path("!non-digit character detected in '{path}'  (line 3)", path));

    file_fixture::write_gzip(path, "a\t1\nb\t2\nc\t3\n");
    EXPECT_EQ(named(path, max_lines(3)), "a:1 b:2 c:3");
    EXPECT_EQ(named(path, max_lines(2)), "!number of lines should fit in a 32-bit integer in '" + path + "'");

    file_fixture::write_gzip(path, "1\t0\n2\t0\n3\t0\n4\t0\n");
    EXPECT_EQ(sized(path, max_lines(4)), "1/0 2/0 3/0 4/0");
    EXPECT_EQ(sized(path, max_lines(2)), "!number of lines should fit in a 32-bit integer");
}

TEST(RangeLoaders, OpenFailures) {
    TempDir dir;
    for (const std::string& path : {dir.file("missing.ranges.gz"), dir.path()}) {
        std::string expected = "!failed to open file at '" + path + "'";
        EXPECT_EQ(plain(path), expected);
        EXPECT_EQ(named(path), expected);
        EXPECT_EQ(sized(path), expected);
    }
}

// A damaged file fails with zlib's text when the loader's read reaches it.
TEST(RangeLoaders, TruncatedFile) {
    TempDir dir;
    std::string path = dir.file("cut.ranges.gz");
    std::string content;
    for (int k = 0; k < 50000; ++k) {
        content += std::to_string(k * 7919 % 100003) + "\n";
    }
    file_fixture::write_gzip(path, content);
    file_fixture::truncate_file(path, std::filesystem::file_size(path) / 2);
    EXPECT_EQ(plain(path), "!" + path + ": unexpected end of file");
}

// Well-formed lines inside a chunk are taken in place, others field by
// field; around the first chunk boundary (65536 bytes) both must agree: the
// same entries, and a fault in any line near it reported at its line.
TEST(RangeLoaders, AcrossChunkBoundaries) {
    TempDir dir;
    std::string path = dir.file("long.ranges.gz");
    struct Layout {
        Loader load;
        std::string (*line)(int);
        std::string (*entry)(int);
    };
    const std::vector<Layout> layouts = {
        {plain, [](int k) { return std::to_string(k * 37) + "\n"; }, [](int k) { return std::to_string(k * 37); }},
        {named, [](int k) { return "token" + std::to_string(k) + "\t" + std::to_string(k) + "\n"; },
         [](int k) { return "token" + std::to_string(k) + ":" + std::to_string(k); }},
        {sized, [](int k) { return std::to_string(k) + "\t" + std::to_string(k % 7) + "\n"; },
         [](int k) { return std::to_string(k) + "/" + std::to_string(k % 7); }},
    };
    for (const Layout& layout : layouts) {
        std::vector<std::string> lines;
        std::vector<std::string> entries;
        size_t bytes = 0;
        int straddling = -1;
        for (int k = 0; bytes < 100000; ++k) {
            lines.push_back(layout.line(k));
            entries.push_back(layout.entry(k));
            if (straddling < 0 && bytes + lines.back().size() >= 65536) {
                straddling = k;
            }
            bytes += lines.back().size();
        }
        std::string content;
        for (const std::string& line : lines) {
            content += line;
        }
        file_fixture::write_gzip(path, content);
        EXPECT_EQ(layout.load(path, {}), join(entries));
        for (int k = straddling - 1; k <= straddling + 1; ++k) {
            // A leading zero in the line's last field.
            std::vector<std::string> damaged = lines;
            damaged[k].insert(damaged[k].rfind('\t') == std::string::npos ? 0 : damaged[k].rfind('\t') + 1, "0");
            content.clear();
            for (const std::string& line : damaged) {
                content += line;
            }
            file_fixture::write_gzip(path, content);
            EXPECT_EQ(layout.load(path, {}),
                      with_path("!leading zero detected in '{path}'  (line " + std::to_string(k + 1) + ")", path))
                << k;
        }
    }
}

// Lines past `keep` are parsed and counted but not kept; reading stops after
// `read` lines, so that faults past them go unseen.
TEST(RangeLoaders, KeptAndReadLines) {
    TempDir dir;
    const std::string path = dir.file("limits.ranges.gz");
    auto limits = [](unsigned long long keep, unsigned long long read) {
        format::RangeLimits l;
        l.keep = keep;
        l.read = read;
        return l;
    };
    struct Case {
        std::string content;
        Loader load;
        format::RangeLimits limits;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"1\n2\n3\n4\n", plain, limits(2, format::all_lines), "1 2 (of 4)"},
        {"1\n2\n3\n4\n", plain, limits(0, format::all_lines), " (of 4)"},
        {"1\n2\n3\n4\n", plain, limits(9, 4), "1 2 3 4"},
        {"1\n2\n3\n4\n", plain, limits(2, 3), "1 2 (of 3)"},
        {"1\n2\nx\n", plain, limits(2, 2), "1 2"},
        {"1\n2", plain, limits(1, 1), "1"},
        {"1\n2\nx\n", plain, limits(1, format::all_lines), "!non-digit character detected in '{path}'  (line 3)"},
        // The sum runs over every line read, kept or not.
        {"0\n18446744073709551614\n", plain, limits(1, format::all_lines),
         "!cumulative sum of bytes should fit in a 64-bit integer"},
        {"0\n18446744073709551614\n", plain, limits(1, 1), "0"},
        {"a\t1\nb\t2\nc\t3\n", named, limits(1, format::all_lines), "a:1 (of 3)"},
        {"a\t1\nb\t2\nc\t3\n", named, limits(1, 2), "a:1 (of 2)"},
        {"1\t0\n2\t0\n3\t0\n", sized, limits(2, format::all_lines), "1/0 2/0 (of 3)"},
        {"1\t0\n2\t0\n3\t", sized, limits(2, 2), "1/0 2/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content) + " keep " + std::to_string(c.limits.keep) + " read " +
                     std::to_string(c.limits.read));
        file_fixture::write_gzip(path, c.content);
        EXPECT_EQ(c.load(path, c.limits), with_path(c.expected, path));
    }

    // Every name is visited, kept or not.
    file_fixture::write_gzip(path, "a\t1\nb\t2\nc\t3\n");
    std::string visited;
    format::load_named_ranges(path, worker(), limits(1, format::all_lines),
                              [&](unsigned long long line, const std::string& name) {
                                  visited += std::to_string(line) + name;
                              });
    EXPECT_EQ(visited, "0a1b2c");
}

TEST(RangeLoaders, LimitsFromTheDescribedFile) {
    TempDir dir;
    const std::string described = dir.file("x.tsv");
    file_fixture::write_file(described, "ab\n");
    struct Case {
        std::string path;
        std::optional<unsigned long long> count;
        unsigned long long keep;
        unsigned long long read;
    };
    const unsigned long long all = format::all_lines;
    const std::vector<Case> cases = {
        // Three bytes hold at most three lines; a fourth kept makes the
        // checker fail as it would on the whole list.
        {described, std::nullopt, 4, 4},
        {described, 2, 4, 3},
        {described, 10, 4, 11},
        {described, all, 4, all},
        // A missing file (or a directory) keeps nothing: its checker fails
        // on opening it, after every line was parsed and counted.
        {dir.file("missing.tsv"), std::nullopt, 0, all},
        {dir.file("missing.tsv"), 2, 0, 3},
        {dir.path(), std::nullopt, 0, all},
        // Nor does anything that is not a regular file (a device), which its
        // checker refuses to open.
        {"/dev/null", std::nullopt, 0, all},
        {"/dev/null", 5, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + (c.count ? std::to_string(*c.count) : "no count"));
        const format::RangeLimits limits = format::limits_for(c.path, c.count);
        EXPECT_EQ(limits.keep, c.keep);
        EXPECT_EQ(limits.read, c.read);
    }
}
