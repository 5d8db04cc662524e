// Tokenising of set texts, the index-list checker's edges (bounds near 2^64,
// empty files, decoding) and the driver's gene table limit: the parts of
// database validation that the R suite cannot reach with raw bytes or
// 64-bit values.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "file_fixture.hpp"
#include "streamkit/worker.hpp"
#include "tarvo/validator/index_lists.hpp"
#include "tarvo/validator/validate_database.hpp"
#include "tarvo/format/token_map.hpp"
#include "tarvo/format/tokenizer.hpp"

using tarvo::format::add_tokens;
using tarvo::validator::check_indices;
using tarvo::format::TokenMap;

namespace {

using Lists = std::vector<std::vector<unsigned long long>>;
constexpr unsigned long long max64 = std::numeric_limits<unsigned long long>::max();

std::map<std::string, std::vector<unsigned long long>> sorted(TokenMap& tokens) {
    tokens.finish();
    const auto entries = tokens.entries();
    return {entries.begin(), entries.end()};
}

using file_fixture::error_of;

}  // namespace

TEST(AddTokens, SplitsOnEverythingButAsciiLettersDigitsAndDashes) {
    const std::vector<std::pair<std::string, std::map<std::string, std::vector<unsigned long long>>>> cases = {
        {"ABC_def x-1", {{"abc", {0}}, {"def", {0}}, {"x-1", {0}}}},
        {"a a a", {{"a", {0}}}},
        {"--", {{"--", {0}}}},
        {"Cell-Cycle arrest, cell cycle", {{"cell-cycle", {0}}, {"arrest", {0}}, {"cell", {0}}, {"cycle", {0}}}},
        {"\xff" "A\x80" "b\xc3\xa9" "c\x7f" "D", {{"a", {0}}, {"b", {0}}, {"c", {0}}, {"d", {0}}}},
        {"[GO:0006915] p53", {{"go", {0}}, {"0006915", {0}}, {"p53", {0}}}},
        {"", {}},
        {" \t_!", {}},
    };
    for (const auto& [text, expected] : cases) {
        TokenMap tokens;
        add_tokens(0, text, tokens);
        EXPECT_EQ(sorted(tokens), expected) << text;
    }
}

TEST(AddTokens, TextEndsAtItsSizeWhateverBytesFollowIt) {
    // Cut at every byte, the rest of the text (and then its padding) readable
    // past the cut: tokens inside and across 16-byte spans, words of 8, long
    // tokens.
    const std::string text = "Alpha beta-GAMMA averyveryverylongtokenindeed-0123456789 z 12345678 x";
    const std::string padded = text + std::string(tarvo::format::token_padding, 'Q');
    for (size_t size = 0; size <= text.size(); ++size) {
        TokenMap expected;
        add_tokens(0, text.substr(0, size), expected);
        TokenMap cut;
        add_tokens(0, padded.data(), size, cut);
        EXPECT_EQ(sorted(cut), sorted(expected)) << size;
    }
}

TEST(AddTokens, RecordsEachSetOnceInIncreasingOrder) {
    TokenMap tokens;
    add_tokens(2, "beta alpha beta", tokens);
    add_tokens(2, "BETA", tokens);
    add_tokens(5, "alpha", tokens);
    EXPECT_EQ(sorted(tokens), (std::map<std::string, std::vector<unsigned long long>>{{"alpha", {2, 5}},
                                                                                        {"beta", {2}}}));
}

class CheckIndices : public ::testing::Test {
protected:
    file_fixture::TempDir dir;
    std::string path = dir.file("list.tsv");
    streamkit::Worker worker;

    // Runs the plain-file check and returns the decoded lists or the error.
    std::pair<Lists, std::string> run(const std::string& text, unsigned long long bound,
                                      const std::vector<unsigned long long>& line_bytes) {
        file_fixture::write_file(path, text);
        Lists seen;
        std::string error = error_of([&] {
            check_indices(path, false, bound, line_bytes, worker,
                          [&](unsigned long long line, const std::vector<unsigned long long>& list) {
                              EXPECT_EQ(line, seen.size());
                              seen.push_back(list);
                          });
        });
        return {seen, error};
    }
};

TEST_F(CheckIndices, BoundsAndDifferencesNearTheLimits) {
    const std::string out_of_range = "out-of-range index in '" + path + "' (line 1)";
    struct Case {
        std::string text;
        unsigned long long bound;
        std::string error;
        Lists lists;
    };
    const std::vector<Case> cases = {
        {"5\t1\n", 6, out_of_range, {}},
        {"5\t1\n", 7, "no error", {{5, 6}}},
        {"6\n", 6, out_of_range, {}},
        {"5\n", 6, "no error", {{5}}},
        {"0\n", 0, out_of_range, {}},
        {"0\n", 1, "no error", {{0}}},
        {"2\t0\n", 9, "duplicate index in '" + path + "' (line 1)", {}},
        // 1 + (2^64 - 1) would wrap to 0 if added before testing
        {"1\t18446744073709551615\n", max64, out_of_range, {}},
        {"18446744073709551614\n", max64, "no error", {{max64 - 1}}},
        {"0\t18446744073709551613\t1\n", max64, "no error", {{0, max64 - 2, max64 - 1}}},
        {"0\t18446744073709551613\t2\n", max64, out_of_range, {}},
    };
    for (const Case& c : cases) {
        const std::string line = c.text.substr(0, c.text.size() - 1);
        auto [lists, error] = run(c.text, c.bound, {line.size()});
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(lists, c.lists) << c.text;
    }
}

TEST_F(CheckIndices, EmptyLinesAndEmptyFiles) {
    auto [lists, error] = run("\n3\t2\n\n", 9, {0, 3, 0});
    EXPECT_EQ(error, "no error");
    EXPECT_EQ(lists, (Lists{{}, {3, 5}, {}}));

    EXPECT_EQ(run("", 9, {}), (std::pair<Lists, std::string>{{}, "no error"}));
    EXPECT_EQ(run("", 9, {0, 0}).second,
              "number of lines in '" + path + "' is less than that expected from its '*.ranges.gz' file (line 1)");
}

TEST_F(CheckIndices, GzipCopyMustOpenEvenForAnEmptyFile) {
    file_fixture::write_file(path, "");
    auto ignore = [](unsigned long long, const std::vector<unsigned long long>&) {};
    EXPECT_EQ(error_of([&] { check_indices(path, true, 9, {}, worker, ignore); }),
              "failed to open file at '" + path + ".gz'");
    file_fixture::write_gzip(path + ".gz", "");
    EXPECT_EQ(error_of([&] { check_indices(path, true, 9, {}, worker, ignore); }), "no error");
}

TEST(ValidateDatabase, GeneCountBeyondAnyVectorIsALengthError) {
    file_fixture::TempDir dir;
    const std::string prefix = dir.file("x_");
    for (const char* name : {"collections.tsv", "sets.tsv", "tokens-names.tsv", "tokens-descriptions.tsv",
                             "set2gene.tsv", "gene2set.tsv"}) {
        file_fixture::write_file(prefix + name, "");
    }
    for (const char* name : {"collections.tsv.gz", "collections.tsv.ranges.gz", "sets.tsv.gz", "sets.tsv.ranges.gz",
                             "tokens-names.tsv.ranges.gz", "tokens-descriptions.tsv.ranges.gz", "set2gene.tsv.gz",
                             "set2gene.tsv.ranges.gz", "gene2set.tsv.gz", "gene2set.tsv.ranges.gz"}) {
        file_fixture::write_gzip(prefix + name, "");
    }
    EXPECT_NO_THROW(tarvo::validate_database(prefix, 0));
    try {
        tarvo::validate_database(prefix, max64);
        FAIL() << "no error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "cannot create std::vector larger than max_size()");
    }
    // a large but possible count is not allocated up front: it fails on the
    // line count of gene2set.tsv.ranges.gz
    EXPECT_EQ(error_of([&] { tarvo::validate_database(prefix, 1ULL << 40); }),
              "number of lines in 'gene2set.tsv.ranges.gz' does not match the total number of genes");
}

using file_fixture::ChildRun;
using file_fixture::run_in_child;

// A range file whose line count is wrong is refused without being held: a
// gzip file of 2 to 3 MB that inflates to 2 GiB of short lines (a billion
// lines of "1", which kept as numbers would take 8 GB) is refused with
// little memory, and with the message the same file gives when it is small
// enough to be held whole.
TEST(ValidateDatabase, OverlongRangeFilesAreRefusedWithoutBeingHeld) {
    struct Case {
        const char* file;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"collections.tsv.ranges.gz", "39\t1\n"},        // no count: bounded by collections.tsv's size
        {"sets.tsv.ranges.gz", "16\t2\n"},               // count from the collections
        {"tokens-names.tsv.ranges.gz", "alpha\t1\n"},    // count from the names' token map
        {"set2gene.tsv.ranges.gz", "3\n"},               // count of sets
        {"gene2set.tsv.ranges.gz", "1\n"},               // count of genes
    };
    file_fixture::TempDir dir;
    const std::string prefix = dir.file("db_");
    file_fixture::write_small_database(prefix);
    ASSERT_EQ(error_of([&] { tarvo::validate_database(prefix, 2); }), "no error");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = prefix + c.file;
        const std::string original = file_fixture::read_file(path);
        // The same lines, few enough to be loaded whole.
        file_fixture::write_gzip_bomb(path, c.line, 1000, 1);
        const std::string expected = error_of([&] { tarvo::validate_database(prefix, 2); });
        EXPECT_NE(expected, "no error");

        file_fixture::write_gzip_bomb(path, c.line, (size_t{1} << 20) / c.line.size(), 2048);
        EXPECT_LT(std::filesystem::file_size(path), 4000000u);
        const ChildRun run = run_in_child([&] { return error_of([&] { tarvo::validate_database(prefix, 2); }); });
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.message, expected);
        EXPECT_LT(run.grown_mib, 100);
        file_fixture::write_file(path, original);
    }
}

// The descriptions' token map is not ready when its range file is read, so
// that file is counted whole: a file listing the map's tokens exactly, more
// of them than its token file has bytes, reaches the token file's check
// instead of failing on its count.
TEST(ValidateDatabase, DescriptionTokenRangesAreCountedWhole) {
    file_fixture::TempDir dir;
    const std::string prefix = dir.file("db_");
    file_fixture::write_small_database(prefix);
    file_fixture::write_file(prefix + "sets.tsv", "Alpha\ta b c d e f g h\n");
    file_fixture::write_gzip(prefix + "sets.tsv.gz", "Alpha\ta b c d e f g h\t2\n");
    file_fixture::write_gzip(prefix + "sets.tsv.ranges.gz", "21\t2\n");
    file_fixture::write_file(prefix + "tokens-descriptions.tsv", "0\n");
    file_fixture::write_gzip(prefix + "tokens-descriptions.tsv.ranges.gz",
                             "a\t1\nb\t1\nc\t1\nd\t1\ne\t1\nf\t1\ng\t1\nh\t1\n");
    EXPECT_EQ(error_of([&] { tarvo::validate_database(prefix, 2); }),
              "number of lines in '" + prefix +
                  "tokens-descriptions.tsv' is less than that expected from its '*.ranges.gz' file (line 2)");
}

namespace {

// A database of `count` sets large enough that every big file spans several
// 65536-byte chunks: names and descriptions of made-up words, and gene lists
// from a few genes to a few hundred.
std::vector<file_fixture::SetEntry> random_sets(size_t count, unsigned long long num_genes, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<std::string> words;
    for (int k = 0; k < 400; ++k) {
        std::string word;
        for (int letters = 2 + static_cast<int>(random() % 8); letters > 0; --letters) {
            word += static_cast<char>('a' + random() % 26);
        }
        words.push_back(word);
    }
    const char* separators[] = {" ", " ", " ", ", ", "-", " (", ") ", "/", "\xc3\xa9 "};
    std::vector<file_fixture::SetEntry> sets;
    for (size_t set = 0; set < count; ++set) {
        file_fixture::SetEntry entry;
        entry.name = "SET_" + std::to_string(set) + "_" + words[random() % words.size()];
        for (int w = 1 + static_cast<int>(random() % 20); w > 0; --w) {
            std::string word = words[random() % words.size()];
            if (random() % 5 == 0) {
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            }
            entry.description += word + separators[random() % 9];
        }
        const size_t size = random() % 10 == 0 ? 200 + random() % 300 : 1 + random() % 30;
        for (unsigned long long gene = random() % 5; gene < num_genes && entry.genes.size() < size;
             gene += 1 + random() % (2 * num_genes / size)) {
            entry.genes.push_back(gene);
        }
        sets.push_back(entry);
    }
    return sets;
}

std::string read_gzip(const std::string& path) {
    gzFile handle = gzopen(path.c_str(), "rb");
    std::string text;
    char buffer[65536];
    for (int got; (got = gzread(handle, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(got));
    }
    gzclose(handle);
    return text;
}

}  // namespace

// Validation gives the same outcome, fault for fault, whether or not its
// worker can start a thread: the valid database, and faults in each kind of
// file, many near a chunk boundary.
TEST(ValidateDatabase, SameOutcomeWithoutThreads) {
    file_fixture::TempDir dir;
    const unsigned long long num_genes = 3000;
    const std::string valid = dir.file("valid_");
    file_fixture::write_database(valid, random_sets(4000, num_genes, 9), num_genes);
    ASSERT_GT(std::filesystem::file_size(valid + "set2gene.tsv"), 3u * 65536);

    using Change = std::function<void(const std::string& prefix)>;
    const auto plain = [](const char* file, const std::function<void(std::string&)>& edit) -> Change {
        return [=](const std::string& prefix) {
            std::string text = file_fixture::read_file(prefix + file);
            edit(text);
            file_fixture::write_file(prefix + file, text);
        };
    };
    const auto gzip = [](const char* file, const std::function<void(std::string&)>& edit) -> Change {
        return [=](const std::string& prefix) {
            std::string text = read_gzip(prefix + file);
            edit(text);
            file_fixture::write_gzip(prefix + file, text);
        };
    };
    // The first digit at or after `at` made another digit.
    const auto digit_changed = [](size_t at) {
        return [at](std::string& text) {
            const size_t k = text.find_first_of("0123456789", std::min(at, text.size() - 1));
            text[k] = text[k] == '9' ? '8' : static_cast<char>(text[k] + 1);
        };
    };
    const std::vector<std::pair<std::string, Change>> changes = {
        {"none", [](const std::string&) {}},
        {"set2gene non-digit", plain("set2gene.tsv", [](std::string& t) { t[65536] = 'x'; })},
        {"set2gene non-digit before the boundary", plain("set2gene.tsv", [](std::string& t) { t[65534] = 'x'; })},
        {"set2gene copy digit", gzip("set2gene.tsv.gz", digit_changed(65535))},
        {"set2gene copy digit later", gzip("set2gene.tsv.gz", digit_changed(150000))},
        {"gene2set copy cut", [](const std::string& prefix) {
             file_fixture::truncate_file(prefix + "gene2set.tsv.gz",
                                         std::filesystem::file_size(prefix + "gene2set.tsv.gz") / 2);
         }},
        {"gene2set list", plain("gene2set.tsv", digit_changed(70000))},
        {"sets copy description", gzip("sets.tsv.gz", [](std::string& t) { t[t.size() - 20] ^= 0x20; })},
        {"sets text tab", plain("sets.tsv", [](std::string& t) { t[t.find(' ', 65530)] = '\t'; })},
        {"description tokens list", plain("tokens-descriptions.tsv", digit_changed(5000))},
        {"name token renamed", gzip("tokens-names.tsv.ranges.gz", [](std::string& t) { t[t.find('\t', 300) - 1] = 'z'; })},
        {"collection size", gzip("collections.tsv.ranges.gz", digit_changed(2))},
        {"sets range line dropped", gzip("sets.tsv.ranges.gz", [](std::string& t) { t.erase(0, t.find('\n') + 1); })},
        {"gene2set range line added", gzip("gene2set.tsv.ranges.gz", [](std::string& t) { t += "0\n"; })},
        {"set2gene range length", gzip("set2gene.tsv.ranges.gz", digit_changed(3000))},
    };
    for (size_t k = 0; k < changes.size(); ++k) {
        const auto& [name, change] = changes[k];
        SCOPED_TRACE(name);
        const std::string prefix = dir.file(std::to_string(k) + "_");
        for (const char* file : {"collections.tsv", "collections.tsv.gz", "collections.tsv.ranges.gz", "sets.tsv",
                                 "sets.tsv.gz", "sets.tsv.ranges.gz", "tokens-names.tsv",
                                 "tokens-names.tsv.ranges.gz", "tokens-descriptions.tsv",
                                 "tokens-descriptions.tsv.ranges.gz", "set2gene.tsv", "set2gene.tsv.gz",
                                 "set2gene.tsv.ranges.gz", "gene2set.tsv", "gene2set.tsv.gz",
                                 "gene2set.tsv.ranges.gz"}) {
            std::filesystem::copy_file(valid + file, prefix + file);
        }
        change(prefix);
        const std::string threaded = error_of([&] { tarvo::validate_database(prefix, num_genes); });
        streamkit::refuse_threads_for_testing(true);
        const std::string in_place = error_of([&] { tarvo::validate_database(prefix, num_genes); });
        streamkit::refuse_threads_for_testing(false);
        EXPECT_EQ(in_place, threaded);
        EXPECT_EQ(threaded == "no error", name == "none") << threaded;
    }
}
