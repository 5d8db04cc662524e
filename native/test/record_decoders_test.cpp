// The reader's record decoders: bounded inflating, catalogue tables taken to
// the declared line count, index lines, range files and gene names, each as
// a table of inputs and outcomes.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "streamkit/worker.hpp"
#include "tarvo/reader/inflate.hpp"
#include "tarvo/reader/record_decoders.hpp"
#include "tarvo/format/tokenizer.hpp"

namespace reader = tarvo::reader;

using Counts = std::vector<unsigned long long>;

namespace {

std::string gzip(const std::string& bytes) { return file_fixture::gzip_member(bytes); }

// Runs a call that yields text and turns a thrown std::exception into "!" plus its message, so one
// expected string in a table can stand for either a result or a failure. An exception of another
// kind passes through and fails the test.
template<class F>
std::string outcome(F f) {
    try {
        return f();
    } catch (const std::exception& e) {
        return std::string("!") + e.what();
    }
}

// Builds the string from the size, so NUL bytes in the content are kept and no terminator is
// needed.
std::string text_of(const reader::Content& content) { return std::string(content.data, content.size); }

}  // namespace

TEST(Inflate, MembersPlainBytesCeilingsAndDamage) {
    // Two gzip members back to back must read as one text of 3 + 3 = 6 bytes. The ceilings 6, 5
    // and 4 in the table lie at and just below that length.
    const std::string two = gzip("ab\n") + gzip("cd\n");
    struct Case {
        std::string bytes;
        size_t ceiling;
        reader::Excess excess;
        std::string expected;
    };
    // The fixed part of a gzip header is ten bytes, so twelve bytes end the stream soon after it,
    // long before the data and the trailer are complete.
    const std::string cut = gzip("hello world\n").substr(0, 12);
    std::string corrupt = gzip("hello world\n");
    // Index 12 lies past the ten-byte fixed header, so the magic bytes stay whole and the input
    // still counts as gzip. XOR with a value other than zero is sure to change the byte.
    corrupt[12] = static_cast<char>(corrupt[12] ^ 0x55);
    // A text exactly as long as its ceiling passes, even at zero; one byte more either throws or
    // is cut, as the excess mode says. With STOP at 4 the cut falls inside the second member and
    // gives "ab\nc". Bytes without the gzip magic come back as they are, under the same ceiling,
    // while the two magic bytes alone count as a gzip file that ends too early. Bytes after the
    // last member that do not start another are ignored.
    const std::vector<Case> cases = {
        {two, 100, reader::Excess::FAIL, "ab\ncd\n"},
        {two + "trailing junk", 100, reader::Excess::FAIL, "ab\ncd\n"},
        {"plain\n", 100, reader::Excess::FAIL, "plain\n"},
        {"", 0, reader::Excess::FAIL, ""},
        {gzip(""), 0, reader::Excess::FAIL, ""},
        {two, 6, reader::Excess::FAIL, "ab\ncd\n"},
        {two, 5, reader::Excess::FAIL, "!'f.gz' is larger than the database declares (more than 5 bytes)"},
        {two, 4, reader::Excess::STOP, "ab\nc"},
        {"plain\n", 3, reader::Excess::STOP, "pla"},
        {"plain\n", 3, reader::Excess::FAIL, "!'f.gz' is larger than the database declares (more than 3 bytes)"},
        {cut, 100, reader::Excess::FAIL, "!damaged gzip data in 'f.gz': unexpected end of file"},
        {"\x1f\x8b", 100, reader::Excess::FAIL, "!damaged gzip data in 'f.gz': unexpected end of file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome([&] {
                      return text_of(reader::inflate_bounded(c.bytes.data(), c.bytes.size(), c.ceiling, c.excess,
                                                             "f.gz"));
                  }),
                  c.expected)
            << c.bytes;
    }
    // A damaged member gives zlib's message, once.
    const std::string damaged = outcome([&] {
        return text_of(reader::inflate_bounded(corrupt.data(), corrupt.size(), 100, reader::Excess::FAIL, "f.gz"));
    });
    // Only the start of the message is fixed here, because the words after it are zlib's and
    // depend on how the flipped byte upsets the stream.
    EXPECT_EQ(damaged.rfind("!damaged gzip data in 'f.gz': ", 0), 0u) << damaged;
    // The leading "!" puts the first "damaged" at index 1. A search from index 2 therefore finds
    // only a second one, which would mean that the message had been wrapped twice.
    EXPECT_EQ(damaged.find("damaged", 2), std::string::npos) << damaged;
}

TEST(Inflate, ABombStopsAtItsCeiling) {
    // 64 MiB of zeros pack into a small fraction of that size, so the compressed length says
    // little about how much will come out.
    const std::string bomb = gzip(std::string(size_t{64} << 20, '\0'));
    const reader::Content content =
        reader::inflate_bounded(bomb.data(), bomb.size(), 1000, reader::Excess::STOP, "bomb.gz");
    EXPECT_EQ(content.size, 1000u);
    // The capacity is checked as well as the size: a decoder that inflated everything and then cut
    // the result to 1000 bytes would pass the size check but not this one.
    EXPECT_LT(content.capacity, size_t{1} << 20);
    EXPECT_EQ(outcome([&] {
                  return text_of(reader::inflate_bounded(bomb.data(), bomb.size(), 1000, reader::Excess::FAIL, "b"));
              }),
              "!'b' is larger than the database declares (more than 1000 bytes)");
}

namespace {

// A decoded sets table as text: name|description|size per line.
std::string sets_text(const std::string& bytes, const Counts& line_bytes, const Counts& counts, bool copy = true) {
    // With copy set, the number is the third column of the line and must agree with counts.
    // Without it the line has two columns and the number is taken from counts alone.
    const reader::Table table = reader::decode_table(bytes.data(), bytes.size(), copy ? "s.tsv.gz" : "s.tsv",
                                                     reader::sets_copy, copy, line_bytes, counts);
    std::string out;
    for (size_t k = 0; k < table.lines; ++k) {
        const reader::Span& name = table.texts[2 * k];
        const reader::Span& description = table.texts[2 * k + 1];
        out += std::string(table.content.data + name.offset, name.length) + "|" +
               std::string(table.content.data + description.offset, description.length) + "|" +
               std::to_string(table.numbers[k]) + ";";
    }
    return out;
}

}  // namespace

TEST(DecodeTable, TakesTheDeclaredLinesByTheValidatorsRules) {
    struct Case {
        std::string text;
        Counts line_bytes;
        Counts counts;
        std::string expected;
    };
    // A declared length covers the name, the tab and the description, but neither the number
    // column nor the newline: "A\ta b" makes 5 and "B\t" makes 2. The overflow case is 2^64, one
    // more than the largest 64-bit value. The NUL case gives its length explicitly, since a string
    // built from the bare literal would end at the NUL.
    const std::vector<Case> cases = {
        {"A\ta b\t3\nB\t\t0\n", {5, 2}, {3, 0}, "A|a b|3;B||0;"},
        {"", {}, {}, ""},
        // Lines past the declared ones are never read, however they look.
        {"A\tx\t3\nnot a line", {3}, {3}, "A|x|3;"},
        {"A\tx\t3\n", {3, 2}, {3, 0}, "!early termination of the Gzipped version of 's.tsv' (line 2)"},
        {"A\tx\t03\n", {3}, {3}, "!leading zero detected in 's.tsv.gz'  (line 1)"},
        {"A\tx\t\n", {3}, {3}, "!empty field detected in 's.tsv.gz'  (line 1)"},
        {"A\tx\t3", {3}, {3}, "!no terminating newline in 's.tsv.gz'  (line 1)"},
        {"A\tx\n", {3}, {3}, "!string containing a newline or tab in 's.tsv.gz'  (line 1)"},
        {"A\tx\t3\t4\n", {3}, {3}, "!non-digit character detected in 's.tsv.gz'  (line 1)"},
        {"A\tx\t+3\n", {3}, {3}, "!non-digit character detected in 's.tsv.gz'  (line 1)"},
        {"A\tx\t18446744073709551616\n", {3}, {3}, "!integer overflow in 's.tsv.gz'  (line 1)"},
        {"A\tx\t4\n", {3}, {3}, "!different number in 's.tsv.gz' compared to its '*.ranges.gz' file  (line 1)"},
        {std::string("A\tx\0y\t3\n", 8), {5}, {3}, "!'s.tsv.gz' holds a NUL byte  (line 1)"},
    };
    // The copy is inflated on a worker while lines are decoded; without a
    // thread, all the same.
    for (bool refuse : {false, true}) {
        // The setting stays in force until it is changed, so it is put back after the loop;
        // otherwise later tests would run without threads too.
        streamkit::refuse_threads_for_testing(refuse);
        for (const Case& c : cases) {
            EXPECT_EQ(outcome([&] { return sets_text(gzip(c.text), c.line_bytes, c.counts); }), c.expected)
                << c.text << (refuse ? " (no thread)" : "");
        }
    }
    streamkit::refuse_threads_for_testing(false);
    // The plain file: the counts come from the range file, and every line
    // must be as long as it says.
    const std::vector<Case> plain = {
        {"A\ta b\nB\t\n", {5, 2}, {3, 0}, "A|a b|3;B||0;"},
        {"A\ta b\nmore", {5}, {3}, "A|a b|3;"},
        {"A\ta b\nB\t\n", {5, 3}, {3, 0},
         "!number of bytes per line in 's.tsv' is not the same as that expected from the '*.ranges.gz' file  (line 2)"},
        {"A\ta b\n", {5, 2}, {3, 0},
         "!number of lines in 's.tsv' is less than that expected from its '*.ranges.gz' file  (line 2)"},
        {"A\ta b\t3\n", {7}, {3}, "!string containing a newline or tab in 's.tsv'  (line 1)"},
    };
    // In the last case the declared 7 bytes match "A\ta b\t3" exactly, so the length check passes
    // and it is the extra tab that gets the line refused.
    for (const Case& c : plain) {
        EXPECT_EQ(outcome([&] { return sets_text(c.text, c.line_bytes, c.counts, false); }), c.expected) << c.text;
    }
    // The copy is inflated only as far as the declared lines can reach.
    const std::string bomb = gzip("A\tx\t3\n" + std::string(size_t{32} << 20, 'z'));
    // The 32 MiB of "z" after the first newline form a second line without an end. It lies past
    // the one declared line, so it must neither cause an error nor be inflated in full.
    EXPECT_EQ(sets_text(bomb, {3}, {3}), "A|x|3;");
}

TEST(DecodeIndexLines, DecodesEachLineAndNamesItsLineNumber) {
    struct Case {
        std::string block;
        Counts lines;
        unsigned long long upper;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"0\t2\t2\n\n4\t1\n", {0, 1, 7}, 7, "0,2,4;;4,5;"},
        {"6\n", {3}, 7, "6;"},
        {"7\n", {3}, 7, "!out-of-range index in 'i.tsv' (line 4)"},
        {"1\t0\n", {9}, 7, "!duplicate index in 'i.tsv' (line 10)"},
        {"5\t1\n", {0}, 6, "!out-of-range index in 'i.tsv' (line 1)"},
        {"1\t18446744073709551615\n", {0}, 7, "!out-of-range index in 'i.tsv' (line 1)"},
        {"1\t\n", {2}, 7, "!empty field detected in 'i.tsv'  (line 3)"},
        {"01\n", {0}, 7, "!leading zero detected in 'i.tsv'  (line 1)"},
        {"1", {0}, 7, "!no terminating newline in 'i.tsv'  (line 1)"},
        {"1\n2\n", {0}, 7, "!the lines of 'i.tsv' do not match its range file"},
        {"1\n", {0, 1}, 7, "!the lines of 'i.tsv' do not match its range file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome([&] {
                      const reader::IndexLists lists =
                          reader::decode_index_lines(c.block.data(), c.block.size(), c.lines, c.upper, "i.tsv");
                      std::string out;
                      size_t begin = 0;
                      // Each entry of ends is the position in values just past its line. An empty
                      // line repeats the end before it and so prints as a bare ";".
                      for (size_t end : lists.ends) {
                          for (size_t i = begin; i < end; ++i) {
                              out += (i > begin ? "," : "") + std::to_string(lists.values[i]);
                          }
                          out += ";";
                          begin = end;
                      }
                      return out;
                  }),
                  c.expected)
            << c.block;
    }
}

TEST(DecodeRangeFile, ReadsTheThreeLayoutsWithTheLoadersRules) {
    struct Case {
        std::string text;
        reader::RangeLayout layout;
        std::string expected;
    };
    // PLAIN has one number to a line, SIZED two, and NAMED a name before the number. A SIZED line
    // with a single number fails on its newline, which stands where the tab should be and is
    // reported as a non-digit. The value 2^64 - 1 parses as a number; it is the check on the
    // running sum that refuses it.
    const std::vector<Case> cases = {
        {"5\n0\n12\n", reader::RangeLayout::PLAIN, "5 0 12 "},
        {"", reader::RangeLayout::PLAIN, ""},
        {"9\t3\n0\t0\n", reader::RangeLayout::SIZED, "9/3 0/0 "},
        {"apoptosis\t4\ncell\t2\n", reader::RangeLayout::NAMED, "apoptosis:4 cell:2 "},
        {"007\n", reader::RangeLayout::PLAIN, "!leading zero detected in 'r.ranges.gz'  (line 1)"},
        {"5\n-1\n", reader::RangeLayout::PLAIN, "!non-digit character detected in 'r.ranges.gz'  (line 2)"},
        {"9\n", reader::RangeLayout::SIZED, "!non-digit character detected in 'r.ranges.gz'  (line 1)"},
        {"18446744073709551615\n", reader::RangeLayout::PLAIN,
         "!cumulative sum of bytes should fit in a 64-bit integer"},
        {std::string("a\0b\t3\n", 6), reader::RangeLayout::NAMED, "!'r.ranges.gz' holds a NUL byte  (line 1)"},
    };
    for (const Case& c : cases) {
        // The same bytes are decoded bare and gzipped, and both must give the same result or the
        // same message. The name passed in plays no part in telling them apart.
        for (const std::string& bytes : {c.text, gzip(c.text)}) {
            EXPECT_EQ(outcome([&] {
                          const reader::RangeFile file =
                              reader::decode_range_file(bytes.data(), bytes.size(), "r.ranges.gz", c.layout);
                          std::string out;
                          for (size_t k = 0; k < file.line_bytes.size(); ++k) {
                              // Names and sizes are looked up only in the layouts that carry them;
                              // the byte counts are present in all three and set the number of
                              // lines.
                              if (c.layout == reader::RangeLayout::NAMED) {
                                  out += std::string(file.content.data + file.names[k].offset, file.names[k].length) +
                                         ":";
                              }
                              out += std::to_string(file.line_bytes[k]);
                              if (c.layout == reader::RangeLayout::SIZED) {
                                  out += "/" + std::to_string(file.sizes[k]);
                              }
                              out += " ";
                          }
                          return out;
                      }),
                      c.expected)
                << c.text;
        }
    }
}

TEST(CountRangeLines, CountsLinesAndFailsOnACutLastLineAsTheDecoderDoes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Empty lines count like others, so "\n\n" is 2. A last line without its newline is an error,
    // not one more line, and its own number is reported.
    const std::vector<Case> cases = {
        {"5\n0\n12\n", "3"},
        {"", "0"},
        {"\n\n", "2"},
        {"5\n12", "!no terminating newline in 'r.ranges.gz'  (line 2)"},
    };
    for (const Case& c : cases) {
        for (const std::string& bytes : {c.text, gzip(c.text)}) {
            EXPECT_EQ(outcome([&] { return std::to_string(reader::count_range_lines(bytes.data(), bytes.size(), "r.ranges.gz")); }),
                      c.expected)
                << c.text;
            // The failing inputs also go through the full decoder, which must give the very same
            // message. If it did not throw, the empty string returned here could not equal an
            // expected text that starts with "!".
            if (c.expected[0] == '!') {
                EXPECT_EQ(outcome([&] {
                              reader::decode_range_file(bytes.data(), bytes.size(), "r.ranges.gz", reader::RangeLayout::PLAIN);
                              return std::string();
                          }),
                          c.expected);
            }
        }
    }
}

TEST(DecodeGeneNames, SplitsEachGenesLine) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // An empty line is a gene without names, while a line that starts with a tab has an empty
    // first name. In the last case the line holds a NUL and also lacks its newline, and the
    // missing newline is what gets reported.
    const std::vector<Case> cases = {
        {"TP53\nBRCA1\tRNF53\n\nMYC\n", "TP53;BRCA1,RNF53;;MYC;"},
        {"", ""},
        {"\n", ";"},
        {"\tX\n", ",X;"},
        {"TP53\nMYC", "!no terminating newline in 'g.tsv.gz'  (line 2)"},
        {std::string("A\nB\0\n", 5), "!'g.tsv.gz' holds a NUL byte  (line 2)"},
        {std::string("A\tB\0\n", 5), "!'g.tsv.gz' holds a NUL byte  (line 1)"},
        {std::string("A\nB\0", 4), "!no terminating newline in 'g.tsv.gz'  (line 2)"},
    };
    for (const Case& c : cases) {
        const std::string bytes = gzip(c.text);
        // Each gene's first name alone, or "-" for none, with the same faults
        // at the same lines.
        std::string first_expected = c.expected;
        // Derives the first-names result from the full one, so the table states each case once.
        // "TP53;BRCA1,RNF53;;MYC;" becomes "[TP53];[BRCA1];-;[MYC];", and ",X;" becomes "[];",
        // which keeps an empty first name apart from no name. Failures are left as they are.
        if (c.expected.empty() || c.expected[0] != '!') {
            first_expected.clear();
            for (size_t at = 0; at < c.expected.size();) {
                // Each line in an expected text ends with ";", so the search always succeeds here
                // and the loop ends exactly at the end of the text.
                const size_t end = c.expected.find(';', at);
                const std::string line = c.expected.substr(at, end - at);
                first_expected += (line.empty() ? std::string("-") : "[" + line.substr(0, line.find(',')) + "]") + ";";
                at = end + 1;
            }
        }
        EXPECT_EQ(outcome([&] {
                      const reader::FirstNames genes = reader::decode_first_names(bytes.data(), bytes.size(), "g.tsv.gz");
                      std::string out;
                      for (const reader::Span& name : genes.first) {
                          // A gene without names is marked by the offset of no_name. Testing for a
                          // length of zero instead would confuse it with a gene whose first name
                          // is empty.
                          out += name.offset == reader::no_name.offset
                                     ? std::string("-")
                                     : "[" + std::string(genes.content.data + name.offset, name.length) + "]";
                          out += ";";
                      }
                      return out;
                  }),
                  first_expected)
            << c.text;
        EXPECT_EQ(outcome([&] {
                      const reader::GeneNames genes = reader::decode_gene_names(bytes.data(), bytes.size(), "g.tsv.gz");
                      std::string out;
                      size_t begin = 0;
                      // As with the index lines, ends marks where each gene's names stop in the
                      // flat list, and an empty line leaves the position unchanged.
                      for (size_t end : genes.ends) {
                          for (size_t i = begin; i < end; ++i) {
                              out += (i > begin ? "," : "") +
                                     std::string(genes.content.data + genes.names[i].offset, genes.names[i].length);
                          }
                          out += ";";
                          begin = end;
                      }
                      return out;
                  }),
                  c.expected)
            << c.text;
    }
}

TEST(FindTokens, SplitsAsTheIndexesDo) {
    // Letters come back in lower case and a hyphen stays inside its token, while "/", "*", "_" and
    // bytes outside ASCII separate tokens. Starts are byte offsets into the text: the accented
    // letter takes two bytes, 25 and 26, which puts "x" at 28.
    const std::string text = "G2/M TNF-alpha Apopt* caf\xc3\xa9 x_y";
    std::string out;
    for (const tarvo::format::FoundToken& token : tarvo::format::find_tokens(text.data(), text.size())) {
        out += std::to_string(token.start) + ":" + token.token + " ";
    }
    EXPECT_EQ(out, "0:g2 3:m 5:tnf-alpha 15:apopt 22:caf 28:x 30:y ");
}
