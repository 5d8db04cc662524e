// The writing side of the record layer: line layout, the identity that
// tells a replaced file from the one read, the checked file sink
// under injected system failures, gzip on the worker (same bytes with and
// without a thread), whole databases that the validator accepts, the genes
// of sets put in the order written, and the GMT reader's line splitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "streamkit/reader.hpp"
#include "streamkit/worker.hpp"
#include "tarvo/validator/validate_database.hpp"
#include "tarvo/format/database_files.hpp"
#include "tarvo/writer/compressed_file.hpp"
#include "tarvo/writer/encode_lines.hpp"
#include "tarvo/writer/encode_tokens.hpp"
#include "tarvo/writer/file_sink.hpp"
#include "tarvo/gmt/gmt_reader.hpp"
#include "tarvo/reader/file_identity.hpp"
#include "tarvo/writer/set_genes.hpp"
#include "tarvo/writer/write_database.hpp"

using namespace tarvo::gmt;
using namespace tarvo::writer;
using tarvo::reader::file_identity;

namespace {

// No bound on the text of a GMT file.
constexpr unsigned long long unbounded = ~0ULL;

// Reads a gzip file whole, as the validator's readers do.
std::string inflate_file(const std::string& path) {
    streamkit::GzipFileReader source(path.c_str());
    std::string text;
    unsigned char buffer[65536];
    while (true) {
        const size_t got = source.read(buffer, sizeof buffer);
        text.append(reinterpret_cast<const char*>(buffer), got);
        // A read that does not fill the buffer marks the end of the file. A text whose length is
        // an exact multiple of the buffer takes one more read, which returns zero bytes and ends
        // the loop.
        if (got < sizeof buffer) {
            return text;
        }
    }
}

// The view only points into the string, so the string must outlive it and stay unchanged
// meanwhile.
TextView view(const std::string& text) { return TextView{text.data(), text.size()}; }

// The views borrow from the strings in the vector, which therefore has to live as long as the
// result is in use.
std::vector<TextView> views(const std::vector<std::string>& texts) {
    std::vector<TextView> result;
    for (const std::string& text : texts) {
        result.push_back(view(text));
    }
    return result;
}

// System calls that fail as told: after `writes_allowed` successful writes
// (each of at most `write_limit` bytes, to exercise short writes), and at
// fsync or close when asked.
struct Faults {
    // The defaults amount to no faults at all: 2^30 writes of up to 2^30 bytes are more than a
    // test here reaches, and an error number of zero means that the call succeeds.
    int writes_allowed = 1 << 30;
    size_t write_limit = 1 << 30;
    int write_errno = ENOSPC;
    int fsync_errno = 0;
    int close_errno = 0;
    // This many writes fail with EINTR before others are tried. They are not taken off
    // writes_allowed.
    int interrupted_writes = 0;
};
// The replacement calls have the signatures of the system calls, with no room for a context
// argument, so their settings are global. Tests that change them set them afresh first and put the
// defaults back at the end.
Faults faults;

ssize_t faulty_write(int fd, const void* data, size_t size) {
    if (faults.interrupted_writes > 0) {
        --faults.interrupted_writes;
        errno = EINTR;
        return -1;
    }
    // Once the count is used up it stays at or below zero, so later writes fail too. With
    // writes_allowed at 2, two writes pass and the third is the first to fail.
    if (faults.writes_allowed-- <= 0) {
        errno = faults.write_errno;
        return -1;
    }
    // Passes on at most write_limit bytes and returns the true count, so a caller that does not
    // loop over the rest would lose data.
    return ::write(fd, data, size < faults.write_limit ? size : faults.write_limit);
}
int faulty_fsync(int fd) {
    if (faults.fsync_errno != 0) {
        errno = faults.fsync_errno;
        return -1;
    }
    return ::fsync(fd);
}
int faulty_close(int fd) {
    // The descriptor is really closed before the error is reported, so a simulated failure leaks
    // nothing.
    const int result = ::close(fd);
    if (faults.close_errno != 0) {
        errno = faults.close_errno;
        return -1;
    }
    return result;
}
const FileCalls faulty_calls{faulty_write, faulty_fsync, faulty_close};

// Makes lines of two random numbers, at least four bytes each with the tab and the newline. The
// fixed seed lets a failing run be repeated.
std::string big_text(size_t lines, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    for (size_t k = 0; k < lines; ++k) {
        text += std::to_string(random() % 100000) + "\t" + std::to_string(random() % 7) + "\n";
    }
    return text;
}

}  // namespace

TEST(EncodeLines, IndexLinesAreDeltaEncodedWithTheirLengths) {
    std::string out;
    // One array serves three calls: the first three values, none, and the last two. The returned
    // length leaves out the newline: "3\t1\t6" is 5, an empty line is 0 although its newline is
    // written, and "0\t1000000007" is 12.
    const std::vector<int> values{3, 4, 10, 0, 1000000007};
    EXPECT_EQ(append_index_line(out, values.data(), 3), 5u);
    EXPECT_EQ(append_index_line(out, values.data(), 0), 0u);
    EXPECT_EQ(append_index_line(out, values.data() + 3, 2), 12u);
    EXPECT_EQ(out, "3\t1\t6\n\n0\t1000000007\n");
    // The step from 0 to 2^64 - 1 is the largest there can be, so it shows that differences are
    // taken in the full unsigned width.
    const std::vector<unsigned long long> wide{0, 18446744073709551615ULL};
    out.clear();
    append_index_line(out, wide.data(), 2);
    EXPECT_EQ(out, "0\t18446744073709551615\n");
    // Equal neighbours would give a step of zero, which the reader takes for a duplicate, so the
    // encoder refuses them.
    const std::vector<int> repeated{2, 2};
    EXPECT_THROW(append_index_line(out, repeated.data(), 2), std::invalid_argument);
}

TEST(EncodeTokens, TokensAreTheValidatorsSortedByBytes) {
    const std::vector<std::string> texts{"Cell-Cycle arrest, cell cycle", "", "b\xc3\xa9ta CELL", "--", "cell_b"};
    const TokenLists lists = token_lists(views(texts));
    // Each token lists the positions of the texts that hold it, ascending and without repeats.
    // "cell" is in texts 0, 2 and 4, and the hyphenated "cell-cycle" is a token of its own beside
    // it. Text 1 is empty and adds nothing. In byte order "--" comes before letters, and "cell"
    // before the longer "cell-cycle".
    const TokenLists expected{{"--", {3}},   {"arrest", {0}},    {"b", {2, 4}}, {"cell", {0, 2, 4}},
                              {"cell-cycle", {0}}, {"cycle", {0}}, {"ta", {2}}};
    EXPECT_EQ(lists, expected);
}

TEST(FileSink, WritesWholeThroughShortAndInterruptedWrites) {
    file_fixture::TempDir dir;
    faults = Faults();
    // Seven bytes a write and three interruptions at the start force the sink both to go on after
    // a short count and to try again after EINTR.
    faults.write_limit = 7;
    faults.interrupted_writes = 3;
    const std::string text = big_text(200000, 1);
    {
        FileSink sink(dir.file("f"), "f", faulty_calls);
        // A small piece followed by a very large one checks that bytes already taken in stay ahead
        // of those that come after them.
        sink.write(text.data(), 10);
        sink.write(text.data() + 10, text.size() - 10);
        sink.finish();
    }
    EXPECT_EQ(file_fixture::read_file(dir.file("f")), text);
    faults = Faults();
}

TEST(FileSink, EveryFailingSystemCallNamesTheFile) {
    file_fixture::TempDir dir;
    const std::string text = big_text(300000, 2);
    struct Case {
        const char* label;
        Faults faults;
        const char* why;
    };
    std::vector<Case> cases(4);
    cases[0] = {"full disk on the first write", Faults(), "No space left on device"};
    cases[0].faults.writes_allowed = 0;
    cases[1] = {"quota later on", Faults(), "Disk quota exceeded"};
    // Two writes go through before the error, so the text has to be long enough to need a third.
    cases[1].faults.writes_allowed = 2;
    cases[1].faults.write_errno = EDQUOT;
    cases[2] = {"I/O error at fsync", Faults(), "Input/output error"};
    cases[2].faults.fsync_errno = EIO;
    cases[3] = {"error reported at close", Faults(), "No space left on device"};
    cases[3].faults.close_errno = ENOSPC;
    for (const Case& c : cases) {
        faults = c.faults;
        try {
            // The path opened and the name reported differ on purpose: messages must carry the
            // destination's name, not that of the file being written.
            FileSink sink(dir.file("tmp"), "dest.tsv", faulty_calls);
            for (size_t at = 0; at < text.size(); at += 65536) {
                sink.write(text.data() + at, std::min<size_t>(65536, text.size() - at));
            }
            // The error may come out of write() or only here, since fsync and close come last. The
            // try block covers both, and reaching the next line means that the failure was
            // swallowed.
            sink.finish();
            ADD_FAILURE() << c.label << ": no error";
        } catch (const WriteError& error) {
            EXPECT_EQ(error.file(), "dest.tsv") << c.label;
            EXPECT_EQ(std::string(error.what()), std::string("cannot write 'dest.tsv': ") + c.why) << c.label;
        }
    }
    faults = Faults();
    // Here the real system calls are in use and the directory does not exist, so the constructor
    // itself must throw.
    EXPECT_THROW(FileSink(dir.path() + "/no/such/dir/x", "x"), WriteError);
}

TEST(FileIdentity, ChangesWhenTheFileIsReplacedOrRewrittenAndOnlyThen) {
    file_fixture::TempDir dir;
    const std::string path = dir.file("f");
    // A path that cannot be looked up gives the empty string, not an exception, whether the file
    // or its whole directory is missing.
    EXPECT_EQ(file_identity(path), "");
    EXPECT_EQ(file_identity(dir.file("no/such")), "");
    file_fixture::write_file(path, "same bytes\n");
    const std::string first = file_identity(path);
    ASSERT_NE(first, "");
    EXPECT_EQ(file_identity(path), first);
    // The same bytes renamed over it: another file.
    file_fixture::write_file(dir.file("g"), "same bytes\n");
    // Renaming puts a different file under the same path. Content and length are unchanged, so the
    // identity must rest on more than those.
    ASSERT_EQ(::rename(dir.file("g").c_str(), path.c_str()), 0);
    const std::string renamed = file_identity(path);
    EXPECT_NE(renamed, first);
    // Rewritten in place with bytes of the same length.
    file_fixture::write_file(path, "other byte\n");
    // Both texts are 11 bytes long, so the size alone could not reveal the change.
    EXPECT_NE(file_identity(path), renamed);
}

TEST(CompressedFile, SameBytesWithAndWithoutAThreadAndFailuresComeBack) {
    file_fixture::TempDir dir;
    const std::string text = big_text(400000, 3);
    // Writes the whole text to one path and tells whether a thread did the work, so the caller can
    // be sure that both ways were really tried.
    const auto write = [&](const std::string& path) {
        // The worker is declared before the file that uses it, so it is destroyed after it.
        streamkit::Worker worker;
        CompressedFile file(path, path, 6, &worker);
        // An odd piece size keeps the borders of the pieces from lining up with buffers sized in
        // powers of two.
        for (size_t at = 0; at < text.size(); at += 100003) {
            file.write(text.data() + at, std::min<size_t>(100003, text.size() - at));
        }
        file.close();
        // close() comes before wait(), and only after wait() has returned is the file read back by
        // the checks below.
        file.wait();
        return worker.threaded();
    };
    EXPECT_TRUE(write(dir.file("threaded.gz")));
    streamkit::refuse_threads_for_testing(true);
    EXPECT_FALSE(write(dir.file("in-place.gz")));
    streamkit::refuse_threads_for_testing(false);
    // The comparison takes in the gzip header as well, so nothing that changes from one run to the
    // next, such as a time of writing, may go into it.
    EXPECT_EQ(file_fixture::read_file(dir.file("threaded.gz")), file_fixture::read_file(dir.file("in-place.gz")));
    EXPECT_EQ(inflate_file(dir.file("threaded.gz")), text);

    // A failure on the worker reaches the writer, naming the file, whether it
    // comes while writing or at the end.
    for (int c = 0; c < 2; ++c) {
        // Case 0 fails at the first write, while the text is still being passed on. Case 1 lets
        // the data through and fails only at fsync.
        faults = Faults();
        if (c == 0) {
            faults.writes_allowed = 0;
        } else {
            faults.fsync_errno = EIO;
        }
        streamkit::Worker worker;
        try {
            CompressedFile file(dir.file("fail.gz"), "fail.gz", 6, &worker, faulty_calls);
            file.write(text);
            file.close();
            // The failure may surface in write(), close() or here, depending on how far the worker
            // has come, so all three calls stand inside the try block.
            file.wait();
            ADD_FAILURE() << "no error in case " << c;
        } catch (const WriteError& error) {
            EXPECT_EQ(error.file(), "fail.gz");
        }
    }
    faults = Faults();
}

namespace {

// A small database with the awkward shapes in it: a collection without sets, a set without genes,
// empty texts, bytes outside ASCII and the largest 64-bit species number. Tests copy it and spoil
// one value at a time.
struct SmallDatabase {
    std::vector<std::string> titles{"Curated", "Empty", "Hallmark \xce\xb2"};
    std::vector<std::string> descriptions{"Pathways, v2", "", "H"};
    std::vector<std::string> species{"9606", "0", "18446744073709551615"};
    std::vector<std::string> maintainers{"Ann", "", "Bo"};
    std::vector<std::string> sources{"https://x.org", "", "h"};
    // The literal is split because a hex escape takes in as many hex digits as follow it: written
    // in one piece, the "ce" of "cell" would become part of the escape.
    std::vector<std::string> names{"KEGG_Cell-Cycle", "beta\xce\xb2" "cell", "H_APOPTOSIS"};
    std::vector<std::string> set_descriptions{"Cell cycle; G1/S", "", "-- cell death"};
    std::vector<int> sizes{2, 0, 3};
    // The rows of all sets end to end, cut by sizes: set 0 has genes 1 and 4, set 1 has none, and
    // set 2 has 0, 1 and 5. Within a row the genes ascend.
    std::vector<int> genes{1, 4, 0, 1, 5};

    // The records point into this object's vectors, so it must outlive them.
    DatabaseRecords records() const {
        DatabaseRecords r;
        r.titles = views(titles);
        r.collection_descriptions = views(descriptions);
        r.species = views(species);
        r.maintainers = views(maintainers);
        r.sources = views(sources);
        // Sets are shared out to collections in order, and the counts must add up to the number of
        // sets, here 2 + 0 + 1 = 3.
        r.set_counts = {2, 0, 1};
        r.names = views(names);
        r.descriptions = views(set_descriptions);
        r.sizes = sizes.data();
        r.genes = genes.data();
        r.gene_entries = genes.size();
        // Genes are numbered from 0 to 6. Numbers 2, 3 and 6 are in no set, which gives empty
        // lines in the gene files.
        r.num_genes = 7;
        return r;
    }
};

// Builds one target for each file in the format's own list, so a file added there is covered
// without a change here. The path and the reported name start out equal.
FileTargets targets_in(const std::string& prefix) {
    FileTargets targets;
    for (const tarvo::format::DatabaseFile& row : tarvo::format::database_files) {
        const std::string file = row.name;
        targets[file] = FileTarget{prefix + file, prefix + file};
    }
    return targets;
}

}  // namespace

TEST(WriteDatabase, WritesWhatTheValidatorAcceptsTheSameWithoutAThread) {
    file_fixture::TempDir dir;
    const SmallDatabase db;
    write_database(db.records(), targets_in(dir.file("a_")), 6);
    EXPECT_NO_THROW(tarvo::validate_database(dir.file("a_"), 7));
    EXPECT_EQ(file_fixture::read_file(dir.file("a_collections.tsv")),
              "Curated\tPathways, v2\t9606\tAnn\thttps://x.org\nEmpty\t\t0\t\t\n"
              "Hallmark \xce\xb2\tH\t18446744073709551615\tBo\th\n");
    // The compressed copy has one column more than the plain file: the number of sets in each
    // collection.
    EXPECT_EQ(inflate_file(dir.file("a_collections.tsv.gz")),
              "Curated\tPathways, v2\t9606\tAnn\thttps://x.org\t2\nEmpty\t\t0\t\t\t0\n"
              "Hallmark \xce\xb2\tH\t18446744073709551615\tBo\th\t1\n");
    // Lengths count bytes of the name, the tab and the description: 15 + 1 + 16 = 32, then 10 + 1
    // + 0 = 11, where the Greek letter takes two, then 11 + 1 + 13 = 25. The second column is the
    // set's size.
    EXPECT_EQ(inflate_file(dir.file("a_sets.tsv.ranges.gz")), "32\t2\n11\t0\n25\t3\n");
    // One line for each of the seven genes, holding set numbers as steps. Gene 1 is in sets 0 and
    // 2 and reads "0\t2"; genes 2, 3 and 6 have empty lines.
    EXPECT_EQ(file_fixture::read_file(dir.file("a_gene2set.tsv")), "2\n0\t2\n\n\n0\n2\n\n");
    // Each token here occurs in one set, whose number is a single digit, so each line is one byte
    // long.
    EXPECT_EQ(inflate_file(dir.file("a_tokens-names.tsv.ranges.gz")),
              "apoptosis\t1\nbeta\t1\ncell\t1\ncell-cycle\t1\nh\t1\nkegg\t1\n");

    streamkit::refuse_threads_for_testing(true);
    write_database(db.records(), targets_in(dir.file("b_")), 6);
    streamkit::refuse_threads_for_testing(false);
    for (const tarvo::format::DatabaseFile& row : tarvo::format::database_files) {
        const std::string file = row.name;
        // The files are compared as stored on disk, so the compressed ones must match in their
        // packed form too.
        EXPECT_EQ(file_fixture::read_file(dir.file("a_" + file)), file_fixture::read_file(dir.file("b_" + file)))
            << file;
    }
}

TEST(WriteDatabase, RecordsThatBreakTheFormatAreRefusedBeforeAnyFile) {
    file_fixture::TempDir dir;
    // Takes its own copy of the database, since the records point into it. The second argument
    // replaces the set count of the first collection; the default is the right value.
    const auto refused = [&](SmallDatabase db, int set_count_0 = 2) {
        DatabaseRecords records = db.records();
        records.set_counts[0] = static_cast<unsigned long long>(set_count_0);
        EXPECT_THROW(write_database(records, targets_in(dir.file("x_")), 6), std::invalid_argument);
        // The refusal has to come before output starts, so this file must not exist even though
        // the other records were in order.
        EXPECT_FALSE(std::filesystem::exists(dir.file("x_gene2set.tsv")));
    };
    SmallDatabase db;
    // A tab inside a name, like the newline in a description further down, would be read back as
    // the end of a field or a line.
    db.names[1] = "a\tb";
    refused(db);
    db = SmallDatabase();
    db.set_descriptions[0] = "line\nbreak";
    refused(db);
    db = SmallDatabase();
    // The first set becomes 4, 1, which is not ascending and so cannot be stored as steps.
    db.genes = {4, 1, 0, 1, 5};
    refused(db);
    db = SmallDatabase();
    // With seven genes the largest valid number is 6, so 7 is the first one out of range.
    db.genes = {1, 7, 0, 1, 5};
    refused(db);
    db = SmallDatabase();
    // The species travels as text, so a leading zero must be refused at this point; the reader
    // allows none in numbers.
    db.species[0] = "09606";
    refused(db);
    // The counts now add up to 3 + 0 + 1 = 4, one more than the sets there are.
    refused(SmallDatabase(), 3);
}

TEST(WriteDatabase, AFailingFileIsNamed) {
    file_fixture::TempDir dir;
    FileTargets targets = targets_in(dir.file("a_"));
    // Only the path is changed. The error must still give the target's name, which shows that the
    // two are kept apart.
    targets["sets.tsv.gz"].path = dir.file("missing/dir/x");
    try {
        write_database(SmallDatabase().records(), targets, 6);
        ADD_FAILURE() << "no error";
    } catch (const WriteError& error) {
        EXPECT_EQ(error.file(), dir.file("a_sets.tsv.gz"));
    }
}

TEST(WriteDatabase, StopsWhereverItIsAskedToWithOrWithoutAThread) {
    file_fixture::TempDir dir;
    const SmallDatabase db;
    int asked = 0;
    // The first run counts how often the writer asks whether to stop. The comma expression raises
    // the counter and then answers no.
    write_database(db.records(), targets_in(dir.file("all_")), 6, [&] { return ++asked, false; });
    // Guards the loops below, which would check next to nothing if the writer hardly ever asked.
    ASSERT_GT(asked, 3);
    for (const bool threads : {true, false}) {
        streamkit::refuse_threads_for_testing(!threads);
        // Says yes at the first question, then at the second, and so on to the last one counted,
        // so each place where the writer asks gets its turn.
        for (int stop_at = 1; stop_at <= asked; ++stop_at) {
            int calls = 0;
            EXPECT_THROW(write_database(db.records(), targets_in(dir.file("stopped_")), 6,
                                        [&] { return ++calls == stop_at; }),
                         WriteStopped)
                << stop_at;
            // After a yes the writer must not ask again, and it must have got as far as that
            // question, with a thread or without.
            EXPECT_EQ(calls, stop_at);
        }
        // A named vector is needed because the views passed below point into its strings.
        const std::vector<std::string> fields{"a", "b"};
        const int counts[] = {1, 1};
        EXPECT_THROW(write_lines(FileTarget{dir.file("lines.gz"), "lines.gz"}, views(fields), counts, 2, 6,
                                 [] { return true; }),
                     WriteStopped);
        streamkit::refuse_threads_for_testing(false);
    }
    // A run that was asked about stopping but always told no must leave a complete database.
    EXPECT_NO_THROW(tarvo::validate_database(dir.file("all_"), 7));
}

// arrange_set_genes() against sorting each row on its own, on random rows
// (some repeating a gene) in a random order, with genes dense enough to be
// counted and spread too wide for that.
TEST(ArrangeSetGenes, RowsInOrderEachSortedAndTheFirstRepeatFound) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const size_t rows = random() % 12;
        // Every third round spreads the genes over 2^30 values, and the others use at most 40.
        const int spread = round % 3 == 0 ? 1 << 30 : 1 + static_cast<int>(random() % 40);
        // Every fifth round starts at -20, so gene numbers below zero are covered as well.
        const int lowest = round % 5 == 0 ? -20 : 0;
        std::vector<int> genes;
        std::vector<int> sizes;
        for (size_t r = 0; r < rows; ++r) {
            // Without repeats mostly, so that whole arrangements are compared.
            std::vector<int> row;
            const size_t size = random() % 8;
            while (row.size() < size) {
                const int gene = lowest + static_cast<int>(random() % static_cast<unsigned>(spread));
                // A gene already in the row is taken again only in about one draw of ten. This
                // also ends the loop when the spread is smaller than the row: with a single
                // possible gene, a row of seven fills up through those draws.
                if (random() % 10 == 0 || std::find(row.begin(), row.end(), gene) == row.end()) {
                    row.push_back(gene);
                }
            }
            genes.insert(genes.end(), row.begin(), row.end());
            sizes.push_back(static_cast<int>(row.size()));
        }
        std::vector<int> order(rows);
        for (size_t k = 0; k < rows; ++k) {
            order[k] = static_cast<int>(k);
        }
        // After the shuffle, order[k] is the input row that goes to place k, and each row still
        // occurs exactly once.
        std::shuffle(order.begin(), order.end(), random);

        std::vector<int> expected;
        std::vector<int> expected_sizes;
        std::optional<RepeatedGene> expected_repeat;
        std::vector<size_t> starts(rows + 1, 0);
        for (size_t r = 0; r < rows; ++r) {
            starts[r + 1] = starts[r] + static_cast<size_t>(sizes[r]);
        }
        // Rows are visited in output order and the loop ends after the first one with a repeat, so
        // the expected fault is the earliest in the new order, not in the input.
        for (size_t k = 0; k < rows && !expected_repeat; ++k) {
            std::vector<int> row(genes.begin() + starts[order[k]], genes.begin() + starts[order[k] + 1]);
            std::sort(row.begin(), row.end());
            // In a sorted row equal genes are neighbours, so this finds the smallest gene that
            // repeats. The row is reported by its number in the input, order[k], not by its place
            // k.
            const auto repeat = std::adjacent_find(row.begin(), row.end());
            if (repeat != row.end()) {
                expected_repeat = RepeatedGene{static_cast<size_t>(order[k]), *repeat};
            }
            expected.insert(expected.end(), row.begin(), row.end());
            expected_sizes.push_back(sizes[order[k]]);
        }

        std::vector<int> out(genes.size());
        std::vector<int> out_sizes(rows);
        const auto repeat = arrange_set_genes(genes.data(), genes.size(), sizes.data(), rows, order.data(),
                                              out.data(), out_sizes.data());
        ASSERT_EQ(repeat.has_value(), expected_repeat.has_value()) << round;
        // When a repeat is found the outputs are not compared, so nothing is promised about what
        // they hold then.
        if (repeat) {
            EXPECT_EQ(repeat->row, expected_repeat->row) << round;
            EXPECT_EQ(repeat->gene, expected_repeat->gene) << round;
        } else {
            EXPECT_EQ(out, expected) << round;
            EXPECT_EQ(out_sizes, expected_sizes) << round;
        }
    }
    const int genes[] = {1, 2};
    const int sizes[] = {1, 1};
    int out[2];
    int out_sizes[2];
    // Row 0 is named twice and row 1 not at all, so the order is not a permutation.
    const int twice[] = {0, 0};
    EXPECT_THROW(arrange_set_genes(genes, 2, sizes, 2, twice, out, out_sizes), std::invalid_argument);
    // With two rows the valid numbers are 0 and 1, so 2 lies just past the end.
    const int past[] = {0, 2};
    EXPECT_THROW(arrange_set_genes(genes, 2, sizes, 2, past, out, out_sizes), std::invalid_argument);
    const int order[] = {1, 0};
    // The order is valid this time, but three genes are announced while the sizes add up to two.
    EXPECT_THROW(arrange_set_genes(genes, 3, sizes, 2, order, out, out_sizes), std::invalid_argument);
}

TEST(GmtReader, SplitsLinesAsReadLinesDoesAndNamesFaultyLines) {
    const std::string text = "A\tdesc\tg1\t\tg2\t\r\n\r\nB\t\rC\tx\tg3\ng1\n";
    streamkit::MemoryReader bad_source(text.data(), text.size());
    try {
        read_gmt(bad_source, "f.gmt", unbounded);
        ADD_FAILURE() << "no error";
    } catch (const GmtError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "line 5 of 'f.gmt' has no tab: a GMT line holds a set name, a description and gene identifiers, "
                  "separated by tabs");
    }
    // The blank line gives no set and the empty fields between or after identifiers are dropped.
    // An empty name or description is kept, and the last line counts without a newline.
    const std::string good = "A\tdesc\tg1\t\tg2\t\r\n\r\nB\t\rC\tx\tg3\n\tlast\tg4";
    streamkit::MemoryReader source(good.data(), good.size());
    const GmtSets sets = read_gmt(source, "f.gmt", unbounded);
    // The spans are offsets into the text that the result itself holds, so they are cut from
    // sets.bytes and not from the input.
    const auto texts = [&](const std::vector<FieldSpan>& spans) {
        std::vector<std::string> result;
        for (const FieldSpan& span : spans) {
            result.push_back(sets.bytes.substr(span.offset, span.size));
        }
        return result;
    };
    EXPECT_EQ(texts(sets.names), (std::vector<std::string>{"A", "B", "C", ""}));
    EXPECT_EQ(texts(sets.descriptions), (std::vector<std::string>{"desc", "", "x", "last"}));
    EXPECT_EQ(texts(sets.ids), (std::vector<std::string>{"g1", "g2", "g3", "g4"}));
    EXPECT_EQ(sets.sizes, (std::vector<size_t>{2, 0, 1, 1}));

    // The explicit length carries the text past the NUL, where a string built from the bare
    // literal would stop.
    const std::string nul = std::string("A\tb\n\nC\td\0e\n", 12);
    streamkit::MemoryReader nul_source(nul.data(), nul.size());
    EXPECT_THROW(read_gmt(nul_source, "f.gmt", unbounded), GmtError);

    // A CR LF split between two reads ends one line.
    std::string split(1 << 20, 'x');
    // The CR becomes the last byte of the first 1 MiB and the LF the first byte after it, so a
    // read that ends on that boundary takes them apart.
    split[0] = 'S';
    split[1] = '\t';
    split.back() = '\r';
    split += "\nT\tu\n";
    streamkit::MemoryReader split_source(split.data(), split.size());
    EXPECT_EQ(read_gmt(split_source, "f.gmt", unbounded).names.size(), 2u);
}

TEST(GmtReader, TakesNoTextPastItsBound) {
    const std::string text = "A\td\tg1\nB\t\tg2\n";
    streamkit::MemoryReader whole(text.data(), text.size());
    // The text is 7 + 6 = 13 bytes long. A bound of exactly 13 lets it through, and 12 is refused
    // with the bound in the message.
    EXPECT_EQ(read_gmt(whole, "f.gmt", text.size()).names.size(), 2u);
    streamkit::MemoryReader over(text.data(), text.size());
    try {
        read_gmt(over, "f.gmt", text.size() - 1);
        ADD_FAILURE() << "no error";
    } catch (const GmtTooLarge& error) {
        EXPECT_EQ(std::string(error.what()), "'f.gmt' holds more than 12 bytes of text");
    }
}

TEST(GmtReader, GatheringKeepsFirstNamesSortsGenesByBytesAndListsEachOnce) {
    // The string and the reader are gone once this returns, so the result has to carry its own
    // text.
    const auto read = [](const std::string& text) {
        streamkit::MemoryReader source(text.data(), text.size());
        return read_gmt(source, "f.gmt", unbounded);
    };
    std::vector<GmtSets> files;
    // Names A and B come up twice, once within a file and once across files. The second file is
    // empty but keeps its place, so the sets after it belong to file 2.
    files.push_back(read("A\td\tZZZ\tb\xce\xb2\tBAX\tZZZ\nB\t\tBAX\nA\tagain\tONLY_HERE\n"));
    files.push_back(read(""));
    files.push_back(read("C\t\tAAA\tBAX\tAAA\tbeta\nB\t\tX\n"));
    const GmtGathered gathered = gather_gmt_sets(files);
    // Both lists have an entry for each set read, including those left out, while sizes and
    // set_genes cover only the kept ones.
    EXPECT_EQ(gathered.file_of, (std::vector<size_t>{0, 0, 0, 2, 2}));
    EXPECT_EQ(gathered.kept, (std::vector<bool>{true, true, false, true, false}));
    // Genes of the sets left out (ONLY_HERE, X) are not in the universe;
    // bytes of 128 and above sort last.
    EXPECT_EQ(gathered.genes, (std::vector<std::string>{"AAA", "BAX", "ZZZ", "beta", "b\xce\xb2"}));
    EXPECT_EQ(gathered.sizes, (std::vector<int>{3, 1, 3}));
    // Numbers are positions in the sorted genes, in the order the line names them and not sorted.
    // The first set reads ZZZ, b\xce\xb2, BAX, which is 2, 4, 1; its second ZZZ is dropped.
    EXPECT_EQ(gathered.set_genes, (std::vector<int>{2, 4, 1, 1, 0, 1, 3}));

    // Many distinct identifiers, each named by two sets, come out once each.
    std::string many;
    for (int k = 0; k < 5000; ++k) {
        // Set k names genes k and k + 1, and the last set wraps round to gene 0, so 10000 mentions
        // must shrink to 5000 genes.
        many += "S" + std::to_string(k) + "\t\tG" + std::to_string(k) + "\tG" + std::to_string((k + 1) % 5000) + "\n";
    }
    std::vector<GmtSets> large;
    large.push_back(read(many));
    const GmtGathered numbered = gather_gmt_sets(large);
    ASSERT_EQ(numbered.genes.size(), 5000u);
    EXPECT_TRUE(std::is_sorted(numbered.genes.begin(), numbered.genes.end()));
    for (int k = 0; k < 5000; ++k) {
        // Each set here keeps two genes, so set k's first one is at 2 * k. Looking it up must lead
        // back to its own identifier, although sorting by bytes puts G10 before G2.
        EXPECT_EQ(numbered.genes[static_cast<size_t>(numbered.set_genes[2 * k])], "G" + std::to_string(k));
    }
}
