// The checkers take whole lines, runs of digits and repeated gzip lines in
// bulk where the reader holds them, and fall back to byte-by-byte parsing
// for anything else. These tests hold the bulk paths to the byte-by-byte
// ones: same values, same errors, same reader position and more-data flag,
// at every place relative to the chunk boundaries; and the compact token map
// and gene table to plain reference structures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "file_fixture.hpp"
#include "streamkit/buffered_reader.hpp"
#include "streamkit/reader.hpp"
#include "streamkit/worker.hpp"
#include "tarvo/validator/gene_table.hpp"
#include "tarvo/validator/index_lists.hpp"
#include "tarvo/validator/set_details.hpp"
#include "tarvo/validator/token_indexer.hpp"
#include "tarvo/genes/gene_names.hpp"
#include "tarvo/format/field_parsing.hpp"
#include "tarvo/format/index_lines.hpp"
#include "tarvo/format/token_map.hpp"
#include "tarvo/format/tokenizer.hpp"

namespace {

using Counting = file_fixture::CountingSource<streamkit::MemoryReader>;
using Memory = streamkit::BufferedReader<Counting>;
using Values = std::vector<unsigned long long>;

using file_fixture::error_of;

// What reading one index line left behind: the values, the error, the
// reader's position and whether it has more, and how often it read its
// source.
struct Outcome {
    Values values;
    std::string error;
    size_t position;
    bool valid;
    size_t reads;
    bool operator==(const Outcome& other) const {
        return values == other.values && error == other.error && position == other.position &&
               valid == other.valid && reads == other.reads;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << "[";
    for (unsigned long long v : o.values) {
        out << v << " ";
    }
    return out << "] " << o.error << " @" << o.position << (o.valid ? "+" : "-") << " reads " << o.reads;
}

// Reads the line at `offset` of data (chunks of buffer_size) with `read`.
Outcome read_with(const std::string& data, size_t buffer_size, size_t offset,
                  const std::function<void(Memory&, Values&)>& read) {
    streamkit::MemoryReader memory(data.data(), data.size());
    Counting source(&memory);
    Memory reader(source, buffer_size);
    reader.skip(offset);
    Outcome outcome{{}, "no error", 0, false, 0};
    outcome.error = error_of([&] { read(reader, outcome.values); });
    outcome.position = reader.position();
    outcome.valid = reader.valid();
    outcome.reads = source.reads();
    return outcome;
}

// An index line read field by field with the byte-by-byte parser: what the
// checkers must match.
void read_index_line_by_bytes(Memory& reader, const std::string& path, unsigned long long line, Values& values) {
    if (reader.get() == '\n') {
        reader.advance();
        return;
    }
    while (true) {
        const auto field = tarvo::format::parse_integer_field<tarvo::format::FieldType::ANY>(reader, path, line);
        values.push_back(field.first);
        if (field.second) {
            return;
        }
    }
}

const std::vector<std::string>& index_lines() {
    static const std::vector<std::string> lines = {
        "\n",
        "0\n",
        "7\t1\t22\n",
        "12345678\t123456789\t1\n",
        "18446744073709551615\n",
        "1844674407370955161\t9\n",
        "18446744073709551616\n",   // overflow
        "99999999999999999999\n",   // overflow
        "123456789012345678901\n",  // 21 digits
        "07\n",
        "0\t00\n",
        "1\t\t2\n",
        "\t1\n",
        "1\t\n",
        "3\tx\n",
        "3\r\n",
        "3 4\n",
        "12",  // no newline
        "12\t",
    };
    return lines;
}

// Lines of a few hundred values, whole and with one fault placed after the
// first 64 and 1024 bytes (where the bulk parser's blocks and groups end).
const std::vector<std::string>& long_index_lines() {
    static const std::vector<std::string> lines = [] {
        std::string line;
        for (unsigned long long k = 0; k < 500; ++k) {
            // Mostly one to three digits, every 50th value twelve.
            line += (k == 0 ? "" : "\t") + std::to_string(k % 50 == 7 ? 123456789012ULL + k : 1 + (k * 7919) % 1000);
        }
        std::vector<std::string> result = {line + "\n"};
        for (size_t at : {63, 64, 65, 1023, 1024, 1030}) {
            // The tab at or after `at` doubled, the field after it given a
            // leading zero, a byte after it replaced.
            const size_t tab = line.find('\t', at);
            result.push_back(line.substr(0, tab) + "\t" + line.substr(tab) + "\n");
            result.push_back(line.substr(0, tab + 1) + "0" + line.substr(tab + 1) + "\n");
            std::string damaged = line;
            damaged[at] = 'x';
            result.push_back(damaged + "\n");
        }
        // A field of a lone zero (allowed) and one with a leading zero
        // (refused) starting at the last or first byte of a block, so that
        // the byte after the zero lies in the next block or the same one.
        for (size_t start : {63, 64, 1023, 1024}) {
            std::string head;
            while (head.size() + 3 < start) {
                head += "1\t";
            }
            head += head.size() + 3 == start ? "12\t" : "1\t";
            result.push_back(head + "0\t5\n");
            result.push_back(head + "05\t5\n");
            result.push_back(head + "0\n");
        }
        // Every width from one to twenty digits in turn, each with
        // several values, so that each width starts at many places of a
        // block.
        std::string widths;
        for (unsigned long long k = 0; k < 400; ++k) {
            const unsigned width = 1 + k % 20;
            std::string field = std::to_string(1 + (k * 7919) % 9);
            while (field.size() < width) {
                field += static_cast<char>('0' + (k * 31 + field.size() * 17) % 10);
            }
            widths += (k == 0 ? "" : "\t") + field;
        }
        result.push_back(widths + "\n");
        result.push_back(line + "\t18446744073709551616\n");
        result.push_back(line + "\t18446744073709551615\n");
        return result;
    }();
    return lines;
}

}  // namespace

TEST(BulkPaths, IndexLineInPlaceMatchesByteByByte) {
    const std::string path = "x.tsv";
    std::vector<std::string> lines = index_lines();
    lines.insert(lines.end(), long_index_lines().begin(), long_index_lines().end());
    for (const std::string& line : lines) {
        // The line, then nothing, a short line or (after a whole line) a
        // long one.
        std::vector<std::string> data_after = {line, line + "5\n"};
        if (line.back() == '\n') {
            data_after.push_back(line + std::string(200, '7') + "\n");
        }
        for (const std::string& data : data_after) {
            for (size_t buffer_size : {1, 2, 3, 5, 8, 13, 64, 4096}) {
                for (size_t offset = 0; offset < std::min<size_t>(buffer_size, 9); ++offset) {
                    const std::string padded = std::string(offset, '#') + data;
                    const Outcome reference = read_with(padded, buffer_size, offset, [&](Memory& r, Values& out) {
                        read_index_line_by_bytes(r, path, 2, out);
                    });
                    // The same values, error, position and reads of the
                    // source, faults included: nothing is read past what
                    // parsing byte by byte reads.
                    const Outcome streamed = read_with(padded, buffer_size, offset, [&](Memory& r, Values& out) {
                        tarvo::format::read_index_line(r, path, 2, out);
                    });
                    EXPECT_EQ(streamed, reference) << "line '" << line << "', buffer " << buffer_size << ", offset "
                                                   << offset;
                    // Gathered whole and parsed in memory, a line gives the
                    // same values, or is left to the field-by-field reading.
                    const Outcome gathered = read_with(padded, buffer_size, offset, [&](Memory& r, Values& out) {
                        const size_t size = tarvo::format::gather_line(r);
                        if (size > 0 &&
                            (size == 1 || tarvo::format::parse_index_fields(r.data(), r.data() + size - 1, out))) {
                            r.skip(size);
                            return;
                        }
                        tarvo::format::read_index_line(r, path, 2, out);
                    });
                    EXPECT_EQ(gathered.values, reference.values) << line;
                    EXPECT_EQ(gathered.error, reference.error) << line;
                    if (reference.error == "no error") {
                        EXPECT_EQ(gathered.position, reference.position) << line;
                        EXPECT_EQ(gathered.valid, reference.valid) << line;
                    }
                }
            }
        }
    }
}

TEST(BulkPaths, RepeatedCopyLineMatchesParsingIt) {
    // The plain line was read already; the copy either repeats it, and is
    // skipped, or differs somewhere, and is then parsed from its start.
    const std::vector<std::string> plain_lines = {"\n", "0\n", "7\t1\t22\n", "12345678\t123456789\t1\n"};
    const std::string path = "x.tsv.gz";
    for (const std::string& plain : plain_lines) {
        std::vector<std::string> copies = {plain, plain.substr(0, plain.size() - 1), "\n", "9\n"};
        for (size_t k = 0; k < plain.size(); ++k) {
            for (char replacement : {'0', '5', 'x', '\t', '\n'}) {
                if (plain[k] != replacement) {
                    std::string copy = plain;
                    copy[k] = replacement;
                    copies.push_back(copy);
                }
            }
            copies.push_back(plain.substr(0, k));
        }
        Values plain_values;
        {
            streamkit::MemoryReader memory(plain.data(), plain.size());
            Counting source(&memory);
            Memory reader(source, 64);
            read_index_line_by_bytes(reader, path, 4, plain_values);
        }
        for (const std::string& copy : copies) {
            for (const std::string& data : {copy, copy + "5\n"}) {
                if (data.empty()) {
                    continue;  // the walk stops earlier on an exhausted copy
                }
                for (size_t buffer_size : {1, 2, 3, 5, 8, 64}) {
                    for (size_t offset = 0; offset < std::min<size_t>(buffer_size, 6); ++offset) {
                        const std::string padded = std::string(offset, '#') + data;
                        const Outcome reference = read_with(padded, buffer_size, offset, [&](Memory& r, Values& out) {
                            read_index_line_by_bytes(r, path, 4, out);
                        });
                        const Outcome compared = read_with(padded, buffer_size, offset, [&](Memory& r, Values& out) {
                            if (tarvo::format::skip_repeated_line(r, plain.data(), plain.size())) {
                                out = plain_values;
                                return;
                            }
                            tarvo::format::read_index_line(r, path, 4, out);
                        });
                        EXPECT_EQ(compared.values, reference.values);
                        EXPECT_EQ(compared.error, reference.error) << "plain '" << plain << "', copy '" << data
                                                                   << "', buffer " << buffer_size << ", offset "
                                                                   << offset;
                        if (reference.error == "no error") {
                            EXPECT_EQ(compared.position, reference.position);
                            EXPECT_EQ(compared.valid, reference.valid);
                        }
                    }
                }
            }
        }
    }
}

namespace {

// A valid index-list text of `lines` lines with lists of growing length, so
// that lines of every size cross the 65536-byte chunk boundaries, and a few
// lines longer than a chunk.
std::pair<std::string, std::vector<Values>> long_index_text(size_t lines, unsigned long long bound) {
    std::mt19937_64 random(7);
    std::string text;
    std::vector<Values> lists;
    for (size_t i = 0; i < lines; ++i) {
        size_t count = random() % 20;
        if (i % 997 == 500) {
            count = 25000;
        }
        Values list;
        unsigned long long value = random() % 50;
        for (size_t k = 0; k < count && value < bound; ++k) {
            list.push_back(value);
            value += 1 + random() % 50;
        }
        for (size_t k = 0; k < list.size(); ++k) {
            text += std::to_string(k == 0 ? list[0] : list[k] - list[k - 1]);
            text += k + 1 < list.size() ? '\t' : '\n';
        }
        if (list.empty()) {
            text += '\n';
        }
        lists.push_back(list);
    }
    return {text, lists};
}

Values line_lengths(const std::string& text) {
    Values lengths;
    size_t start = 0;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', start)) {
        lengths.push_back(at - start);
        start = at + 1;
    }
    return lengths;
}

// 1-based number of the line holding byte `at` of text.
size_t line_of(const std::string& text, size_t at) {
    return 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(at), '\n'));
}

}  // namespace

TEST(BulkPaths, IndexFileAcrossChunksWithFaultsAtTheBoundaries) {
    file_fixture::TempDir dir;
    const std::string path = dir.file("set2gene.tsv");
    const unsigned long long bound = 10000000;
    const auto [text, lists] = long_index_text(2000, bound);
    ASSERT_GT(text.size(), 2u * 65536 + 100);
    const Values lengths = line_lengths(text);

    streamkit::Worker worker;
    auto check = [&](const std::string& plain, const std::string& copy) {
        file_fixture::write_file(path, plain);
        file_fixture::write_gzip(path + ".gz", copy, "wb1");
        std::vector<Values> seen;
        std::string error = error_of([&] {
            tarvo::validator::check_indices(path, true, bound, lengths, worker,
                                            [&](unsigned long long line, const Values& list) {
                                                EXPECT_EQ(line, seen.size());
                                                seen.push_back(list);
                                            });
        });
        return std::make_pair(error, seen);
    };

    const auto [valid_error, seen] = check(text, text);
    EXPECT_EQ(valid_error, "no error");
    EXPECT_EQ(seen, lists);

    // Faults at each byte near the first two chunk boundaries of either file.
    for (size_t boundary : {size_t{65536}, size_t{131072}}) {
        for (size_t at = boundary - 3; at <= boundary + 3; ++at) {
            const size_t line = line_of(text, at);
            const std::string n = std::to_string(line);
            const char byte = text[at];
            const bool digit = byte >= '0' && byte <= '9';
            std::string copy = text;
            if (digit) {
                copy[at] = byte == '9' ? '8' : static_cast<char>(byte + 1 == '0' ? '1' : byte + 1);
                if (copy[at] == '0') {
                    copy[at] = '1';
                }
                EXPECT_EQ(check(text, copy).first,
                          "different indices between '" + path + "' and its Gzipped version (line " + n + ")")
                    << at;
            }
            copy = text;
            copy[at] = 'x';
            EXPECT_EQ(check(text, copy).first, "non-digit character detected in '" + path + ".gz'  (line " + n + ")")
                << at;
            EXPECT_EQ(check(copy, text).first, "non-digit character detected in '" + path + "'  (line " + n + ")")
                << at;
            if (text[at - 1] != '\n') {
                EXPECT_EQ(check(text, text.substr(0, at)).first,
                          "no terminating newline in '" + path + ".gz'  (line " + std::to_string(line_of(text, at - 1)) +
                              ")")
                    << at;
            }
        }
    }
}

TEST(BulkPaths, GeneNameFileAcrossChunksWithFaultsAtTheBoundaries) {
    file_fixture::TempDir dir;
    const std::string path = dir.file("symbol.tsv.gz");
    std::string text;
    std::mt19937_64 random(3);
    size_t lines = 0;
    while (text.size() < 3 * 65536) {
        const size_t names = random() % 4;
        for (size_t k = 0; k < names; ++k) {
            text += (k ? "\t" : "") + std::string("G") + std::to_string(random() % 100000) + "-" + std::to_string(k);
        }
        text += '\n';
        ++lines;
    }
    file_fixture::write_gzip(path, text);
    streamkit::Worker worker;
    EXPECT_EQ(tarvo::genes::check_genes(path, worker), lines);
    // The line-count guard still fires at the exact line, in bulk or not.
    EXPECT_EQ(tarvo::genes::check_genes(path, worker, lines), lines);
    EXPECT_EQ(error_of([&] { tarvo::genes::check_genes(path, worker, lines - 1); }),
              "number of lines should fit in a 32-bit integer");
    EXPECT_EQ(error_of([&] { tarvo::genes::check_genes(path, worker, 5000); }),
              "number of lines should fit in a 32-bit integer");

    for (size_t boundary : {size_t{65536}, size_t{131072}}) {
        for (size_t at = boundary - 3; at <= boundary + 3; ++at) {
            const std::string n = std::to_string(line_of(text, at));
            if (text[at] == '\n') {
                continue;
            }
            // A tab at `at`: an empty name where a name started or ended.
            std::string broken = text;
            broken.insert(at, "\t");
            const bool empty = at == 0 || broken[at - 1] == '\n' || broken[at - 1] == '\t' || broken[at + 1] == '\t' ||
                               broken[at + 1] == '\n';
            file_fixture::write_gzip(path, broken, "wb1");
            const std::string error = error_of([&] { tarvo::genes::check_genes(path, worker); });
            if (empty) {
                EXPECT_EQ(error, "empty name detected in '" + path + "'  (line " + n + ")") << at;
            } else {
                EXPECT_TRUE(error == "no error" || error.rfind("duplicated names detected in '", 0) == 0) << error;
            }
            // The line's first name repeated at its end.
            const size_t start = text.rfind('\n', at) + 1;
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(start, end - start);
            const std::string first = line.substr(0, line.find('\t'));
            broken = text;
            broken.insert(end, "\t" + first);
            file_fixture::write_gzip(path, broken, "wb1");
            EXPECT_EQ(error_of([&] { tarvo::genes::check_genes(path, worker); }),
                      "duplicated names detected in '" + path + "'  (line " + n + ")")
                << at;
            // The file cut at `at`, inside a line.
            if (text[at - 1] != '\n') {
                file_fixture::write_gzip(path, text.substr(0, at), "wb1");
                EXPECT_EQ(error_of([&] { tarvo::genes::check_genes(path, worker); }),
                          "no terminating newline in '" + path + "'  (line " + n + ")")
                    << at;
            }
        }
    }
}

TEST(BulkPaths, TokenMapAgreesWithAPlainMap) {
    // Many distinct tokens (the table grows, every stream is used), long
    // tokens sharing their first eight bytes, set indices beyond 32 bits.
    std::mt19937_64 random(11);
    std::vector<std::pair<unsigned long long, std::string>> texts;
    const std::string pieces[] = {"Alpha", "beta-2", "GAMMA", "longprefix", "longprefixes", "longprefix-x",
                                  std::string(300, 'q'), std::string(300, 'q') + "r", "x", "--", "7"};
    unsigned long long set = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int words = static_cast<int>(random() % 12);
        for (int w = 0; w < words; ++w) {
            text += random() % 3 ? "w" + std::to_string(random() % 30000) : pieces[random() % 11];
            text += " ,.\xc3\xa9_("[random() % 7];
        }
        set += random() % 3;  // the same set twice in a row now and then
        if (i == 15000) {
            set += 5000000000ULL;
        }
        texts.emplace_back(set, text);
    }
    std::map<std::string, Values> reference;
    tarvo::format::TokenMap tokens;
    for (const auto& [index, text] : texts) {
        tarvo::format::add_tokens(index, text, tokens);
        for (const std::string& token : file_fixture::text_tokens(text)) {
            Values& sets = reference[token];
            if (sets.empty() || sets.back() != index) {
                sets.push_back(index);
            }
        }
    }
    EXPECT_THROW(tokens.size(), std::logic_error);
    tokens.finish();
    EXPECT_EQ(tokens.size(), reference.size());
    const auto entries = tokens.entries();
    EXPECT_EQ((std::map<std::string, Values>(entries.begin(), entries.end())), reference);
    tarvo::format::SetList sets;
    EXPECT_TRUE(tokens.find("longprefix", sets));
    EXPECT_EQ(sets, reference["longprefix"]);
    EXPECT_FALSE(tokens.find("longprefi", sets));
    EXPECT_FALSE(tokens.find(std::string("x\0", 2), sets));
    EXPECT_FALSE(tokens.find("", sets));
    EXPECT_THROW(tokens.add("a", 1, set + 1), std::logic_error);
}

TEST(BulkPaths, SetsFileAcrossChunksWithFaultsAtTheBoundaries) {
    file_fixture::TempDir dir;
    const std::string path = dir.file("sets.tsv");
    std::mt19937_64 random(5);
    std::string plain;
    std::string copy;
    Values lengths;
    Values sizes;
    std::vector<std::pair<std::string, std::string>> texts;
    // For each byte of the copy: its line, and 'n', 'd', 's' or '-' for the
    // name, description, size or a separator.
    std::vector<std::pair<size_t, char>> copy_bytes;
    while (copy.size() < 3 * 65536) {
        const std::string name = "SET_" + std::to_string(texts.size()) + std::string(random() % 40, 'N');
        std::string description = "Genes up in " + std::to_string(random());
        description += std::string(random() % 300, 'd');
        const unsigned long long size = random() % 1000;
        texts.emplace_back(name, description);
        plain += name + "\t" + description + "\n";
        lengths.push_back(name.size() + 1 + description.size());
        sizes.push_back(size);
        const std::string size_text = std::to_string(size);
        copy += name + "\t" + description + "\t" + size_text + "\n";
        const size_t line = texts.size();
        copy_bytes.insert(copy_bytes.end(), name.size(), {line, 'n'});
        copy_bytes.push_back({line, '-'});
        copy_bytes.insert(copy_bytes.end(), description.size(), {line, 'd'});
        copy_bytes.push_back({line, '-'});
        copy_bytes.insert(copy_bytes.end(), size_text.size(), {line, 's'});
        copy_bytes.push_back({line, '-'});
    }

    streamkit::Worker worker;
    auto check = [&](const std::string& plain_text, const std::string& copy_text) {
        file_fixture::write_file(path, plain_text);
        file_fixture::write_gzip(path + ".gz", copy_text, "wb1");
        std::vector<std::pair<std::string, std::string>> seen;
        std::string error = error_of([&] {
            tarvo::validator::check_set_details(path, lengths, sizes, worker,
                                                [&](unsigned long long set, const std::string& name,
                                                    const std::string& description) {
                                                    EXPECT_EQ(set, seen.size());
                                                    seen.emplace_back(name, description);
                                                });
        });
        return std::make_pair(error, seen);
    };
    const auto [valid_error, seen] = check(plain, copy);
    EXPECT_EQ(valid_error, "no error");
    EXPECT_EQ(seen, texts);

    for (size_t boundary : {size_t{65536}, size_t{131072}}) {
        for (size_t at = boundary - 3; at <= boundary + 3; ++at) {
            // A changed byte of the copy.
            const auto [line, field] = copy_bytes[at];
            const std::string n = " (line " + std::to_string(line) + ")";
            std::string damaged = copy;
            damaged[at] = field == 's' ? 'x' : '#';
            const std::string expected =
                field == 'n'   ? "different name in '" + path + "' compared to its Gzipped version " + n
                : field == 'd' ? "different description in '" + path + "' compared to its Gzipped version " + n
                : field == 's' ? "non-digit character detected in '" + path + "' " + n
                               : "";
            if (!expected.empty()) {
                EXPECT_EQ(check(plain, damaged).first, expected) << at;
            }
            // The copy cut short within a line.
            if (copy[at - 1] != '\n') {
                const size_t cut_line = copy_bytes[at - 1].first;
                EXPECT_EQ(check(plain, copy.substr(0, at)).first,
                          "no terminating newline in '" + path + "'  (line " + std::to_string(cut_line) + ")")
                    << at;
            }
            // A tab in the plain file's text, or a changed letter.
            damaged = plain;
            const size_t plain_line = line_of(plain, at);
            if (plain[at] != '\t' && plain[at] != '\n') {
                damaged[at] = '\t';
                EXPECT_EQ(check(damaged, copy).first, "string containing a newline or tab in '" + path +
                                                          "'  (line " + std::to_string(plain_line) + ")")
                    << at;
            }
        }
    }
}

TEST(BulkPaths, TokenIndexerMatchesAddingInPlace) {
    // Enough text for many batches, tokenized on the worker's thread and,
    // where no thread can be started, in place.
    auto sorted_entries = [](tarvo::format::TokenMap& map) {
        map.finish();
        const auto entries = map.entries();
        return std::map<std::string, Values>(entries.begin(), entries.end());
    };
    for (bool threaded : {true, false}) {
        std::mt19937_64 random(17);
        tarvo::format::TokenMap names;
        tarvo::format::TokenMap descriptions;
        tarvo::format::TokenMap reference_names;
        tarvo::format::TokenMap reference_descriptions;
        streamkit::refuse_threads_for_testing(!threaded);
        streamkit::Worker batch_worker;
        streamkit::refuse_threads_for_testing(false);
        ASSERT_EQ(batch_worker.threaded(), threaded);
        {
            tarvo::validator::TokenIndexer indexer(names, descriptions, batch_worker);
            for (unsigned long long set = 0; set < 30000; ++set) {
                const std::string name = "SET_" + std::to_string(random() % 5000) + "_UP";
                std::string description;
                for (int w = static_cast<int>(random() % 20); w > 0; --w) {
                    description += "Word" + std::to_string(random() % 20000) + (w % 3 ? " " : ", ");
                }
                indexer.add(set, name, description);
                tarvo::format::add_tokens(set, name, reference_names);
                tarvo::format::add_tokens(set, description, reference_descriptions);
            }
            indexer.finish_names();
            EXPECT_TRUE(names.finished());
            indexer.finish_descriptions();
        }
        using Entries = std::map<std::string, Values>;
        const auto found_names = names.entries();
        EXPECT_EQ(Entries(found_names.begin(), found_names.end()), sorted_entries(reference_names));
        const auto found_descriptions = descriptions.entries();
        EXPECT_EQ(Entries(found_descriptions.begin(), found_descriptions.end()),
                  sorted_entries(reference_descriptions));
    }

    streamkit::Worker worker;
    // Dropped while filling, and dropped after the names' map is done while
    // the descriptions' map is being sorted.
    for (bool names_done : {false, true}) {
        tarvo::format::TokenMap left_names;
        tarvo::format::TokenMap left_descriptions;
        tarvo::validator::TokenIndexer indexer(left_names, left_descriptions, worker);
        for (unsigned long long set = 0; set < 20000; ++set) {
            indexer.add(set, "name " + std::to_string(set), "text " + std::to_string(set % 977));
        }
        if (names_done) {
            indexer.finish_names();
            EXPECT_EQ(left_names.size(), 20001u);
        }
    }
}

TEST(BulkPaths, GeneTableAgreesWithPlainLists) {
    // Set indices pass 2^24 (the pairs widen) and 2^32 (so do the lists);
    // dense sets make arrays of megabytes, mapped on their own, filled into
    // room made beforehand or grown.
    struct Case {
        unsigned long long jump;
        unsigned long long gap;
        size_t reserved;
    };
    // Dense sets are sorted on two threads, halves split at a set: with the
    // worker's thread, and where it could not be started.
    enum class Sorter { CALLER, WORKER, NO_THREAD };
    struct Run {
        Case c;
        Sorter sorter;
    };
    std::vector<Run> runs;
    for (const Case& c : {Case{0, 300, 0}, Case{1ULL << 24, 300, 0}, Case{1ULL << 32, 300, 0},
                          Case{0, 3, 0}, Case{0, 3, 1 << 20}, Case{1ULL << 32, 3, 1 << 19}}) {
        for (Sorter sorter : {Sorter::CALLER, Sorter::WORKER, Sorter::NO_THREAD}) {
            runs.push_back({c, sorter});
        }
    }
    for (const Run& run : runs) {
        const Case& c = run.c;
        const unsigned long long jump = c.jump;
        std::mt19937_64 random(5);
        const unsigned long long num_genes = 3000;
        streamkit::refuse_threads_for_testing(run.sorter == Sorter::NO_THREAD);
        streamkit::Worker worker;
        streamkit::refuse_threads_for_testing(false);
        tarvo::validator::GeneTable table(num_genes, run.sorter == Sorter::CALLER ? nullptr : &worker);
        table.reserve(c.reserved);
        std::map<unsigned long long, Values> reference;
        unsigned long long set = 0;
        for (int i = 0; i < 2000; ++i) {
            set += 1 + random() % 3;
            if (i == 1000) {
                set += jump;
            }
            Values genes;
            for (unsigned long long gene = random() % 40; gene < 2800; gene += 1 + random() % c.gap) {
                genes.push_back(gene);
                reference[gene].push_back(set);
            }
            table.add_set(set, genes);
        }
        for (unsigned long long gene = 0; gene < num_genes + 5; ++gene) {
            EXPECT_EQ(table.sets_of(gene), reference[gene]) << gene << " " << jump;
        }
        EXPECT_EQ(table.sets_of(~0ULL), Values{});
        EXPECT_THROW(table.add_set(set + 1, {1}), std::logic_error);
    }
    tarvo::validator::GeneTable empty(10);
    EXPECT_EQ(empty.sets_of(3), Values{});
    // A gene count past 2^32 holds the genes in 64 bits until the lookup.
    tarvo::validator::GeneTable wide(1ULL << 33);
    wide.add_set(0, {1, 5});
    wide.add_set(4, {5, 9});
    EXPECT_EQ(wide.sets_of(5), (Values{0, 4}));
    EXPECT_EQ(wide.sets_of(9), Values{4});
    EXPECT_EQ(wide.sets_of(2), Values{});
}
