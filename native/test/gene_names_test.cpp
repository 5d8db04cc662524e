/*
 * Checks version-file parsing, gene line counting and a narrowing integer cast by their exact
 * results and error texts. The file-based tests write small inputs into a directory of their own
 * and pass the resulting path to the function under test. For version errors, a helper turns the
 * thrown exception into a string, so a whole table of bad inputs can be compared in one loop. The
 * cast and line-limit tests catch the exception themselves, because there a call that returns must
 * count as a failure.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "castguard.h"
#include "tarvo/genes/gene_names.hpp"
#include "tarvo/genes/version.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class GeneFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart, and the test name
        // separates the tests within one process.
        dir_ = fs::temp_directory_path() /
               ("tarvo-genes-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears leftovers under a reused process id; create_directories would accept the old
        // directory with its files.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Removes symbolic links themselves without following them, so a link to a device is harmless
    // here.
    void TearDown() override { fs::remove_all(dir_); }

    // The stream closes on return, so the content is flushed before the caller opens the path.
    // Binary mode keeps the bytes exact, and an existing name is overwritten, which lets a loop
    // reuse one file name.
    std::string write(const std::string& name, const std::string& content) {
        std::string path = (dir_ / name).string();
        std::ofstream out(path, std::ios::binary);
        out << content;
        return path;
    }

    fs::path dir_;
    streamkit::Worker worker;
};

// Returns an empty string when the version is accepted. Exceptions not derived from
// std::runtime_error pass through and fail the test.
std::string message_of(const std::string& path) {
    try {
        tarvo::genes::check_version(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST_F(GeneFiles, VersionStringsAreReadStrictly) {
    struct Case {
        std::string content;
        std::string message;  // empty for a valid version
    };
    // Each prefix ends with an opening quote; the comparison below adds the path and the closing
    // quote.
    const std::string premature = "premature termination of the version string at '";
    const std::string zeros = "leading zeros detected in the version string at '";
    const std::string non_digit = "non-digit characters detected in the version string at '";
    const std::string empty = "empty field in the version string at '";
    const std::string extra = "additional characters after the version string at '";
    const std::string large = "number too large for a 32-bit integer in the version string at '";
    // The table also fixes which error wins. "1.2\n" is a non-digit error because the second
    // number still needs its dot, "1.2.0.\n" counts as a leading zero because something other than
    // the newline follows the 0, and "99999999999" reports its size rather than its missing
    // newline.
    const Case cases[] = {
        {"", premature},
        {"1", premature},
        {"0", premature},
        {"1.2.3", premature},
        {"1.2.", premature},
        {"1.2.3\n\n", extra},
        {"1.2.3\nx", extra},
        {"01.2.3\n", zeros},
        {"0x.1.1\n", zeros},
        {"1.2.0.\n", zeros},
        {"1.00.1\n", zeros},
        {"1..2\n", empty},
        {".1.2\n", empty},
        {"1.2.\n", empty},
        {"1.2\n", non_digit},
        {"1.2.3.\n", non_digit},
        {" 1.2.3\n", non_digit},
        {"v1.2.3\n", non_digit},
        {"1.2.3\r\n", non_digit},
        {"-1.2.3\n", non_digit},
        {"2147483648.0.0\n", large},
        {"0.99999999999.0\n", large},
        {"0.0.2147483650\n", large},
        {"99999999999", large},
    };
    for (const Case& c : cases) {
        std::string path = write("gene-version.tsv", c.content);
        EXPECT_EQ(message_of(path), c.message + path + "'") << "content: " << c.content;
    }
}

TEST_F(GeneFiles, VersionNumbersAreReturned) {
    // A lone 0 is a valid number, unlike the "00" rejected above.
    auto v = tarvo::genes::check_version(write("a", "0.2.0\n"));
    EXPECT_EQ(v.major, 0);
    EXPECT_EQ(v.minor, 2);
    EXPECT_EQ(v.patch, 0);
    v = tarvo::genes::check_version(write("b", "10.0.12\n"));
    EXPECT_EQ(v.major, 10);
    EXPECT_EQ(v.minor, 0);
    EXPECT_EQ(v.patch, 12);
    // The largest 32-bit numbers: the longest valid version line.
    v = tarvo::genes::check_version(write("c", "2147483647.2147483647.2147483647\n"));
    EXPECT_EQ(v.major, 2147483647);
    EXPECT_EQ(v.minor, 2147483647);
    EXPECT_EQ(v.patch, 2147483647);
    v = tarvo::genes::check_version(write("d", "11.222.33\n"));
    EXPECT_EQ(v.minor, 222);
    EXPECT_EQ(v.patch, 33);
}

// A version file that never ends, or whose open would wait for a writer, is
// refused at once without reading it: a link to /dev/zero, and a FIFO that
// no one writes to.
TEST_F(GeneFiles, EndlessVersionFileIsRefused) {
    const std::string zeros = (dir_ / "zeros").string();
    fs::create_symlink("/dev/zero", zeros);
    // The message names the link, not its target.
    EXPECT_EQ(message_of(zeros), "failed to open file at '" + zeros + "' (not a regular file)");

    const std::string pipe = (dir_ / "pipe").string();
    // Fatal on failure, since the next check means nothing without the FIFO.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(message_of(pipe), "failed to open file at '" + pipe + "' (not a regular file)");

    // A long regular file gives the message of its first bytes, as before.
    const std::string long_file = write("long", "1.2.3\n" + std::string(1 << 20, 'x'));
    EXPECT_EQ(message_of(long_file), "additional characters after the version string at '" + long_file + "'");
}

TEST_F(GeneFiles, MissingVersionFileNamesThePath) {
    std::string path = (dir_ / "absent").string();
    // No "(not a regular file)" suffix here, which tells a missing file from a refused one.
    EXPECT_EQ(message_of(path), "failed to open file at '" + path + "'");
}

TEST(CastGuard, GeneCountMustFitRInteger) {
    EXPECT_EQ(tarvo::internal::cast_to_r_integer(0), 0);
    EXPECT_EQ(tarvo::internal::cast_to_r_integer(2147483647ULL), 2147483647);
    // The first value is one past the largest signed 32-bit integer; the other two have all low 32
    // bits set, so plain truncation would typically give -1.
    for (unsigned long long count : {2147483648ULL, 4294967295ULL, 18446744073709551615ULL}) {
        try {
            tarvo::internal::cast_to_r_integer(count);
            ADD_FAILURE() << count << " was accepted";
        } catch (const std::overflow_error& error) {
            EXPECT_STREQ(error.what(), "overflow detected when casting size-like values in castguard");
        }
    }
}

TEST_F(GeneFiles, LineGuardStopsPastTheLimit) {
    // Plain bytes read through the gzip reader as they are.
    std::string path = write("x.tsv.gz", "a\n\nb\tc\n");
    // Three newlines make three lines: the empty line counts and the tab splits nothing.
    EXPECT_EQ(tarvo::genes::check_genes(path, worker), 3u);
    // The limit is inclusive: three lines pass with limit 3 and fail with 2.
    EXPECT_EQ(tarvo::genes::check_genes(path, worker, 3), 3u);
    for (unsigned long long limit : {0ULL, 1ULL, 2ULL}) {
        try {
            tarvo::genes::check_genes(path, worker, limit);
            ADD_FAILURE() << "limit " << limit << " was not enforced";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "number of lines should fit in a 32-bit integer");
        }
    }
    // An empty file has no line to count.
    EXPECT_EQ(tarvo::genes::check_genes(write("e.tsv.gz", ""), worker, 0), 0u);
    EXPECT_EQ(tarvo::genes::max_gene_lines, 4294967295ULL);
}

}  // namespace
