#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "streamkit/fault.hpp"
#include "tarvo/genes/gene_types.hpp"
#include "tarvo/genes/version.hpp"
#include "tarvo/ranges/multipart.hpp"
#include "tarvo/format/range_loaders.hpp"

namespace {

using streamkit::Fault;
using streamkit::Rule;

// What a caller may act on besides the text: the rule broken, the file and
// the line (counted from 0) where there is one.
TEST(Fault, CarriesItsRuleFileAndLineBesideItsText) {
    struct Case {
        const char* label;
        std::function<void()> run;
        Rule rule;
        std::string file;
        // When false, line is only a filler 0 and is not compared.
        bool has_line;
        unsigned long long line;
        std::string text;
    };
    // Opens a part but has no closing delimiter. It is declared outside the table because the last
    // row's lambda captures it by reference and runs later, in the loop.
    const std::string body = "--B\r\nx";
    // The number after each literal is its length in bytes, newlines included: "3\n1x\n" is 5.
    const std::vector<Case> cases = {
        {"a field", [] { tarvo::format::parse_ranges("3\n1x\n", 5, "r.tsv.ranges"); }, Rule::field_non_digit,
         "r.tsv.ranges", true, 1, "non-digit character detected in 'r.tsv.ranges'  (line 2)"},
        {"a repeated type", [] { tarvo::genes::decode_gene_types("a\nb\na\n", 6, "t.tsv"); },
         Rule::gene_type_repeated, "t.tsv", true, 2, "duplicated gene identifier type 'a' detected in 't.tsv'  (line 3)"},
        // The text is the format's own, naming no file; the file is still
        // the fault's.
        {"a sum of lengths", [] { tarvo::format::parse_ranges("18446744073709551615\n", 21, "r.tsv.ranges"); },
         Rule::byte_sum_overflow, "r.tsv.ranges", false, 0, "cumulative sum of bytes should fit in a 64-bit integer"},
        {"a whole file", [] { tarvo::genes::check_version("/nonexistent/tarvo/gene-version.tsv"); },
         Rule::open_failed, "/nonexistent/tarvo/gene-version.tsv", false, 0,
         "failed to open file at '/nonexistent/tarvo/gene-version.tsv'"},
        {"no file",
         [&body] {
             tarvo::ranges::scan_multipart_ranges(reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                                  "B");
         },
         Rule::multipart_premature, "", false, 0, "premature termination of multipart body"},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            // Records a failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << c.label << ": no fault";
        } catch (const Fault& fault) {
            EXPECT_EQ(fault.rule(), c.rule) << c.label;
            EXPECT_EQ(fault.file(), c.file) << c.label;
            EXPECT_EQ(fault.has_line(), c.has_line) << c.label;
            // The index is read only if both sides have a line; a mismatch was already reported by
            // the check above.
            if (c.has_line && fault.has_line()) {
                EXPECT_EQ(fault.line_index(), c.line) << c.label;
            }
            EXPECT_EQ(std::string(fault.what()), c.text) << c.label;
        }
    }
}

// A file's name is text, never read as a placeholder of the wording.
TEST(Fault, TakesNamesAsTheyAre) {
    // The name contains placeholder-like text and an argument "x" is supplied, so expanding the
    // inserted name would show up as a changed name. The index is 2^64 - 1, whose printed number
    // 2^64 does not fit in 64 bits; a plain increment would wrap to 0.
    const Fault fault(Rule::nul_byte, "a{L}{0}{f}.tsv", streamkit::AtLine{18446744073709551615ULL}, {"x"});
    EXPECT_EQ(std::string(fault.what()), "'a{L}{0}{f}.tsv' holds a NUL byte  (line 18446744073709551616)");
}

}  // namespace
