// Hostile files against the validators: what is not a regular file, lines
// longer than their range file says, gzip files that inflate without end,
// and the fence and bound that keep such reads short. Each probe must end in
// an error naming the file, with little memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "streamkit/bounded_reader.hpp"
#include "streamkit/buffered_reader.hpp"
#include "streamkit/file_source.hpp"
#include "streamkit/reader.hpp"
#include "streamkit/worker.hpp"
#include "tarvo/validator/validate_database.hpp"
#include "tarvo/genes/gene_names.hpp"
#include "tarvo/reader/whole_file.hpp"
#include "tarvo/genes/gene_types.hpp"

namespace {

using file_fixture::error_of;
using file_fixture::run_in_child;

const std::vector<std::string> database_files = {
    "collections.tsv",        "collections.tsv.gz",     "collections.tsv.ranges.gz",
    "sets.tsv",               "sets.tsv.gz",            "sets.tsv.ranges.gz",
    "tokens-names.tsv",       "tokens-names.tsv.ranges.gz",
    "tokens-descriptions.tsv", "tokens-descriptions.tsv.ranges.gz",
    "set2gene.tsv",           "set2gene.tsv.gz",        "set2gene.tsv.ranges.gz",
    "gene2set.tsv",           "gene2set.tsv.gz",        "gene2set.tsv.ranges.gz"};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

std::string validation_error(const std::string& prefix) {
    return error_of([&] { tarvo::validate_database(prefix, 2); });
}

}  // namespace

// A FIFO (whose open would wait for a writer) or a link to /dev/zero (which
// never ends) in place of any file is refused when it is opened, naming it.
TEST(BoundedReads, OnlyRegularFilesAreRead) {
    file_fixture::TempDir dir;
    const std::string prefix = dir.file("db_");
    file_fixture::write_small_database(prefix);
    ASSERT_EQ(validation_error(prefix), "no error");
    for (const std::string& name : database_files) {
        for (const char* kind : {"fifo", "zero"}) {
            SCOPED_TRACE(name + " " + kind);
            const std::string path = prefix + name;
            const std::string original = file_fixture::read_file(path);
            std::filesystem::remove(path);
            if (kind[0] == 'f') {
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            } else {
                std::filesystem::create_symlink("/dev/zero", path);
            }
            EXPECT_EQ(validation_error(prefix), "failed to open file at '" + path + "' (not a regular file)");
            std::filesystem::remove(path);
            file_fixture::write_file(path, original);
        }
    }
}

// A line far longer than its range file records is refused once the
// recorded length is passed, not buffered whole; the same goes for a copy's
// line that runs on past its plain line.
TEST(BoundedReads, LongLinesStopAtTheirRecordedLength) {
    file_fixture::TempDir dir;
    const std::string prefix = dir.file("db_");
    file_fixture::write_small_database(prefix);
    const std::string long_field(size_t{64} << 20, 'a');
    std::string long_list;
    while (long_list.size() < (size_t{64} << 20)) {
        long_list += "\t1";
    }
    struct Case {
        const char* file;
        bool gzip;
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"sets.tsv", false, "Alpha\tbeta gamma" + long_field + "\n",
         "number of bytes per line in '" + prefix +
             "sets.tsv' is not the same as that expected from the '*.ranges.gz' file  (line 1)"},
        {"collections.tsv", false, "Title" + long_field + "\n",
         "number of bytes per line in '" + prefix +
             "collections.tsv' is not the same as that expected from the '*.ranges.gz' file  (line 1)"},
        {"set2gene.tsv", false, "0\t1" + long_list + "\n",
         "number of bytes per line in '" + prefix +
             "set2gene.tsv' is not the same as that expected from the '*.ranges.gz' file (line 1)"},
        {"sets.tsv.gz", true, "Alpha\tbeta gamma" + long_field + "\t2\n",
         "line longer than expected in the Gzipped version of '" + prefix + "sets.tsv'  (line 1)"},
        {"set2gene.tsv.gz", true, "0\t1" + long_list + "\n",
         "different indices between '" + prefix + "set2gene.tsv' and its Gzipped version (line 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = prefix + c.file;
        const std::string original = file_fixture::read_file(path);
        if (c.gzip) {
            file_fixture::write_gzip(path, c.text);
        } else {
            file_fixture::write_file(path, c.text);
        }
        const auto run = run_in_child([&] { return validation_error(prefix); });
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.message, c.expected);
        EXPECT_LT(run.grown_mib, 32);
        file_fixture::write_file(path, original);
    }
}

// Range files have no plain file to bound them: they may inflate to what
// their lines can take and no more, so that a bomb (a gzip file of a few
// hundred KB that inflates to 256 MiB) ends in an error naming it, with
// little memory: an endless name in a named range file, endless garbage or
// endless valid lines in the others (their line count stops those), and
// valid lines where the indexed file is missing (the caller's bound).
TEST(BoundedReads, RangeFilesInflateNoFurtherThanTheirLinesTake) {
    file_fixture::TempDir dir;
    const std::string prefix = dir.file("db_");
    file_fixture::write_small_database(prefix);
    struct Case {
        std::string file;
        std::string unit;          // repeated to 256 MiB
        std::string removed;       // a file removed meanwhile, or ""
        std::string expected;      // the message's start; "{path}" is the range file
    };
    const std::string larger = "decompressed content of '{path}' is larger than expected (more than ";
    const std::vector<Case> cases = {
        {"tokens-names.tsv.ranges.gz", "a", "", larger},
        {"tokens-descriptions.tsv.ranges.gz", "a", "", larger},
        {"collections.tsv.ranges.gz", "a", "", "non-digit character detected in '{path}'"},
        {"sets.tsv.ranges.gz", "16\t2\n", "", "total number of sets in 'sets.tsv' does not match"},
        {"set2gene.tsv.ranges.gz", "3\n", "", "number of lines in 'set2gene.tsv.ranges.gz' does not match"},
        {"collections.tsv.ranges.gz", "39\t1\n", "collections.tsv", larger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + c.unit);
        const std::string path = prefix + c.file;
        const std::string original = file_fixture::read_file(path);
        std::string removed;
        if (!c.removed.empty()) {
            removed = file_fixture::read_file(prefix + c.removed);
            std::filesystem::remove(prefix + c.removed);
        }
        std::string unit;
        while (unit.size() < (size_t{1} << 20)) {
            unit += c.unit;
        }
        file_fixture::write_gzip_bomb(path, unit, 1, (size_t{256} << 20) / unit.size());
        const auto run = run_in_child([&] { return validation_error(prefix); });
        EXPECT_TRUE(run.finished);
        const std::string expected = file_fixture::with_path(c.expected, path);
        EXPECT_EQ(run.message.substr(0, expected.size()), expected) << run.message;
        EXPECT_LT(run.grown_mib, 32);
        file_fixture::write_file(path, original);
        if (!c.removed.empty()) {
            file_fixture::write_file(prefix + c.removed, removed);
        }
    }
}

// A gene-name file may inflate to the bound it is given: valid lines then
// 256 MiB of zeros fail naming the file, whatever the zeros would parse to.
TEST(BoundedReads, GeneNameFilesInflateToTheirBound) {
    file_fixture::TempDir dir;
    const std::string path = dir.file("symbol.tsv.gz");
    const std::string zeros = dir.file("zeros.gz");
    file_fixture::write_gzip_bomb(zeros, std::string(1 << 20, '\0'), 1, 256);
    file_fixture::write_gzip(path, "TP53\nBRCA1\n");
    file_fixture::write_file(path, file_fixture::read_file(path) + file_fixture::read_file(zeros));
    const auto run = run_in_child([&] {
        return error_of([&] { tarvo::validate_genes(dir.file(""), {"symbol"}, 1 << 20); });
    });
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.message, "decompressed content of '" + path + "' is larger than expected (more than 1048576 bytes)");
    EXPECT_LT(run.grown_mib, 32);

    // At the bound exactly, the file is read whole; one byte over, refused.
    file_fixture::write_gzip(path, "TP53\nBRCA1\n");
    EXPECT_EQ(error_of([&] { tarvo::validate_genes(dir.file(""), {"symbol"}, 11); }), "no error");
    EXPECT_EQ(error_of([&] { tarvo::validate_genes(dir.file(""), {"symbol"}, 10); }),
              "decompressed content of '" + path + "' is larger than expected (more than 10 bytes)");
}

TEST(BoundedReads, GeneTypesAreDecodedStrictly) {
    const std::string path = "P/gene-types.tsv";
    struct Case {
        std::string content;
        std::string expected;  // the types joined by commas, or the message
    };
    const std::vector<Case> cases = {
        {"ENTREZ\nsymbol\n", "ENTREZ,symbol"},
        {"a\n", "a"},
        {"", "expected at least one gene identifier type in '" + path + "'"},
        {"a\n\n", "empty gene identifier type in '" + path + "'"},
        {"a\nb c\n", "gene identifier type should only contain alphanumeric characters in '" + path + "'"},
        {"a\nb", "premature termination of gene identifier type in '" + path + "'"},
        {"a\nb\na\n", "duplicated gene identifier type 'a' detected in '" + path + "'  (line 3)"},
        // The first fault in byte order decides.
        {"a\na\nb-\n", "duplicated gene identifier type 'a' detected in '" + path + "'  (line 2)"},
        {"a\nb-\na\n", "gene identifier type should only contain alphanumeric characters in '" + path + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string got;
        try {
            const auto types = tarvo::genes::decode_gene_types(c.content.data(), c.content.size(), path);
            for (const std::string& type : types) {
                got += (got.empty() ? "" : ",") + type;
            }
        } catch (const std::runtime_error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.expected);
    }
    // Many distinct types, and many repeats of one: the repeat is found at
    // its first occurrence.
    std::string many;
    for (int k = 0; k < 100000; ++k) {
        many += "T" + std::to_string(k) + "\n";
    }
    EXPECT_EQ(tarvo::genes::decode_gene_types(many.data(), many.size(), path).size(), 100000u);
    std::string repeated;
    for (int k = 0; k < 100000; ++k) {
        repeated += "ENTREZ\n";
    }
    EXPECT_EQ(error_of([&] { tarvo::genes::decode_gene_types(repeated.data(), repeated.size(), path); }),
              "duplicated gene identifier type 'ENTREZ' detected in '" + path + "'  (line 2)");
}

TEST(BoundedReads, GeneTypesFileIsReadWithABound) {
    file_fixture::TempDir dir;
    const std::string path = dir.file("gene-types.tsv");
    file_fixture::write_file(path, std::string(tarvo::genes::max_gene_types_bytes, 'a'));
    EXPECT_EQ(error_of([&] { tarvo::genes::read_gene_types(path); }),
              "premature termination of gene identifier type in '" + path + "'");
    file_fixture::write_file(path, std::string(tarvo::genes::max_gene_types_bytes + 1, 'a'));
    EXPECT_EQ(error_of([&] { tarvo::genes::read_gene_types(path); }),
              "content of '" + path + "' is larger than expected (more than " +
                  std::to_string(tarvo::genes::max_gene_types_bytes) + " bytes)");
}

// A fence makes the stream seem to end there, wherever it falls against the
// chunks, and lifting it shows the rest; at_fence() tells a fence from the
// stream's end.
TEST(BoundedReads, FenceCutsTheStreamAnywhere) {
    const std::string text = file_fixture::noise(1000);
    for (size_t chunk : {1, 7, 64, 999, 1000, 4096}) {
        for (size_t start : {0, 1, 6, 63, 500}) {
            for (size_t fence : {start, start + 1, start + 7, start + 64, size_t{1000}, size_t{5000}}) {
                SCOPED_TRACE(std::to_string(chunk) + " " + std::to_string(start) + " " + std::to_string(fence));
                streamkit::MemoryReader source(text.data(), text.size());
                streamkit::BufferedReader<streamkit::MemoryReader> reader(source, chunk);
                for (size_t k = 0; k < start; ++k) {
                    reader.advance();
                }
                reader.set_fence(fence);
                std::string seen;
                while (reader.valid()) {
                    if (reader.held() > 1 && seen.size() % 3 == 0) {
                        seen.append(reader.data(), reader.held());
                        reader.skip(reader.held());
                    } else {
                        seen += reader.get();
                        reader.advance();
                    }
                    if (seen.size() % 5 == 0) {
                        reader.extend();
                    }
                }
                const size_t end = std::min(fence, text.size());
                EXPECT_EQ(seen, text.substr(start, end - start));
                EXPECT_EQ(reader.position(), end);
                EXPECT_EQ(reader.at_fence(), fence < text.size());
                reader.set_fence(decltype(reader)::max_fence);
                while (reader.valid()) {
                    seen += reader.get();
                    reader.advance();
                }
                EXPECT_EQ(seen, text.substr(start));
                EXPECT_FALSE(reader.at_fence());
            }
        }
    }
}

TEST(BoundedReads, BoundedReaderEndsTheStreamAtItsLimit) {
    const std::string text = "0123456789";
    for (unsigned long long limit : {0ULL, 3ULL, 9ULL, 10ULL, 11ULL}) {
        streamkit::MemoryReader source(text.data(), text.size());
        streamkit::BoundedReader bounded(source, limit);
        unsigned char buffer[4];
        std::string seen;
        for (size_t got; (got = bounded.read(buffer, sizeof buffer)) > 0;) {
            seen.append(reinterpret_cast<char*>(buffer), got);
        }
        EXPECT_EQ(seen, text.substr(0, limit)) << limit;
        EXPECT_EQ(bounded.exceeded(), limit < text.size()) << limit;
    }
}

// The same database gives the same outcome read from memory as from disk.
TEST(BoundedReads, FilesHeldInMemoryValidateAsOnDisk) {
    file_fixture::TempDir dir;
    const std::string prefix = dir.file("db_");
    file_fixture::write_small_database(prefix);
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"", ""},
        {"sets.tsv", "Alpha\tbeta gamma!\n"},
        {"sets.tsv.gz", "\x1f\x8b"},
        {"gene2set.tsv", "0\n"},
        {"tokens-names.tsv.ranges.gz", "alpha\t2\n"},
    };
    for (const auto& [name, bytes] : changes) {
        SCOPED_TRACE(name);
        std::string original;
        if (!name.empty()) {
            original = file_fixture::read_file(prefix + name);
            file_fixture::write_file(prefix + name, bytes);
        }
        streamkit::MemoryFiles files;
        for (const std::string& file : database_files) {
            files.add(prefix + file, file_fixture::read_file(prefix + file));
        }
        const std::string on_disk = validation_error(prefix);
        EXPECT_EQ(error_of([&] { tarvo::validate_database(prefix, 2, files); }), on_disk);
        if (!name.empty()) {
            file_fixture::write_file(prefix + name, original);
        }
    }
}

// A valid database with one long line is read holding that line's fields
// (and the text handed to the tokenizer), not again for its copy: memory
// grows with the line, about twice (some 194 MiB for this one).
TEST(BoundedReads, LongValidLineIsHeldOnce) {
    file_fixture::TempDir dir;
    const std::string prefix = dir.file("db_");
    file_fixture::SetEntry set;
    set.name = "Alpha";
    set.description = "beta" + std::string(size_t{96} << 20, ' ') + "gamma";
    set.genes = {0, 1};
    file_fixture::write_database(prefix, {set}, 2);
    const auto run = run_in_child([&] { return validation_error(prefix); });
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.message, "no error");
    // Sanitizers shadow every byte used, so only a plain build measures it.
    if (!sanitized) {
        EXPECT_LT(run.grown_mib, 2.5 * 96);
    }
}

// Chosen ranges of a file, read alone or together with their neighbours,
// come out one after the other; a file that ends before them gives what it
// has; only a regular file is read.
TEST(BoundedReads, FileRangesAreReadAsAskedAndNoFurther) {
    file_fixture::TempDir dir;
    const std::string path = dir.file("lines.tsv");
    std::string content;
    for (int k = 0; content.size() < 20000; ++k) {
        content += std::to_string(k) + "\n";
    }
    file_fixture::write_file(path, content);
    struct Case {
        std::vector<unsigned long long> starts, ends;
    };
    const unsigned long long size = content.size();
    const std::vector<Case> cases = {
        {{}, {}},
        {{0}, {size}},
        {{0, 2, 4}, {2, 4, 6}},                    // adjacent
        {{10, 30, 9000, 9010, 19990}, {20, 40, 9005, 9020, size}},  // near and far
        {{5, 5}, {5, 9}},                           // an empty range
    };
    for (const Case& c : cases) {
        std::string expected;
        for (size_t k = 0; k < c.starts.size(); ++k) {
            expected += content.substr(c.starts[k], c.ends[k] - c.starts[k]);
        }
        const tarvo::reader::FileBytes bytes =
            tarvo::reader::read_file_ranges(path, c.starts.data(), c.ends.data(), c.starts.size());
        EXPECT_EQ(std::string(bytes.data.get(), bytes.size), expected);
    }
    // Past the end, alone and together with a range inside the file.
    for (const Case& c : {Case{{size - 3}, {size + 10}}, Case{{size - 30, size - 3}, {size - 20, size + 10}}}) {
        const tarvo::reader::FileBytes bytes =
            tarvo::reader::read_file_ranges(path, c.starts.data(), c.ends.data(), c.starts.size());
        EXPECT_EQ(bytes.size, c.starts.size() == 1 ? 3u : 13u);
    }
    const std::vector<unsigned long long> unordered_starts = {10, 0}, unordered_ends = {20, 5};
    EXPECT_THROW(tarvo::reader::read_file_ranges(path, unordered_starts.data(), unordered_ends.data(), 2),
                 std::invalid_argument);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<unsigned long long> starts = {0}, ends = {1};
    try {
        tarvo::reader::read_file_ranges(fifo, starts.data(), ends.data(), 1);
        ADD_FAILURE() << "a FIFO was read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "failed to open file at '" + fifo + "' (not a regular file)");
    }
}
