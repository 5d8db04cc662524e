// The whole validator over a small database held in memory: a valid
// database of two collections, three sets and four genes, whose files the
// input rewrites. Every run must end normally or in std::runtime_error
// (std::length_error for an impossible gene count) with a message, never
// crash, hang, or read outside a buffer.
//
// Input: byte 0 picks the gene count (0 to 7) and, with bit 7, also
// validates the same files written to disk, which must give the same
// outcome (the message with the other prefix); then records of
//   op (1 byte): file = op % 16, in the order of the format's table of files; flags =
//     op / 16: bit 0 stores a .gz file's text as given instead of
//     compressing it; bit 1 also writes the text into the file's gzip copy
//     (for the index-list files the copy repeats the plain text; for the
//     others the copy must add a column, which the mutation then must
//     find); bit 2 rewrites the file's range file to match the text (plain
//     lengths, or lengths beside the sizes or names the range file had).
//   length (1 byte, at most 255), then that many bytes of text.
// Gzip texts are held compressed, so the fuzzer mutates what they inflate
// to; with bit 0 it reaches zlib's handling of damaged and plain data.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "streamkit/file_source.hpp"
#include "tarvo/format/database_files.hpp"
#include "tarvo/validator/validate_database.hpp"

using fuzz_support::require;

namespace {

// The database's files, in the order the validator reads them.
const char* file_at(size_t k) { return tarvo::format::database_files[k].name; }

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The texts of the valid database (gzip files as they inflate).
std::vector<std::string> valid_texts() {
    return {
        "T1\tD1\t9606\tM\tS\nT2\tD2\t10090\tM\tS\n",
        "T1\tD1\t9606\tM\tS\t2\nT2\tD2\t10090\tM\tS\t1\n",
        "14\t2\n15\t1\n",
        "Alpha\tbeta gamma\nBeta-2\tgamma\nzeta\t\n",
        "Alpha\tbeta gamma\t2\nBeta-2\tgamma\t1\nzeta\t\t1\n",
        "16\t2\n12\t1\n5\t1\n",
        "0\n1\n2\n",
        "alpha\t1\nbeta-2\t1\nzeta\t1\n",
        "0\n0\t1\n",
        "beta\t1\ngamma\t3\n",
        "0\t2\n3\n1\n",
        "0\t2\n3\n1\n",
        "3\n1\n1\n",
        "0\n2\n0\n1\n",
        "0\n2\n0\n1\n",
        "1\n1\n1\n1\n",
    };
}

// The lengths of text's lines (a last line without its newline counts).
std::vector<std::string> line_lengths(const std::string& text) {
    std::vector<std::string> lengths;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lengths.push_back(std::to_string(end - start));
        start = end + 1;
    }
    return lengths;
}

// The range file for `text` from the one it had: lengths in place of the
// old ones, beside the old sizes (length first) or names (name first).
std::string matching_ranges(const std::string& text, const std::string& old_ranges, bool named) {
    std::vector<std::string> extras;
    size_t start = 0;
    while (start < old_ranges.size()) {
        size_t end = old_ranges.find('\n', start);
        if (end == std::string::npos) {
            end = old_ranges.size();
        }
        const std::string line = old_ranges.substr(start, end - start);
        const size_t tab = line.find('\t');
        extras.push_back(tab == std::string::npos ? "" : named ? line.substr(0, tab) : line.substr(tab + 1));
        start = end + 1;
    }
    std::string ranges;
    const std::vector<std::string> lengths = line_lengths(text);
    for (size_t k = 0; k < lengths.size(); ++k) {
        const bool has_extra = k < extras.size() && !extras[k].empty();
        if (!has_extra) {
            ranges += lengths[k];
        } else if (named) {
            ranges += extras[k] + "\t" + lengths[k];
        } else {
            ranges += lengths[k] + "\t" + extras[k];
        }
        ranges += '\n';
    }
    return ranges;
}

// "no error", or the message of the error, which must not be empty.
template<class Run>
std::string outcome(Run run) {
    try {
        run();
    } catch (const std::length_error& e) {
        require(*e.what() != '\0', "empty length error message");
        return e.what();
    } catch (const std::runtime_error& e) {
        require(*e.what() != '\0', "empty error message");
        return e.what();
    }
    return "no error";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_support::Cursor cursor(data, size);
    const uint8_t first = cursor.byte();
    const unsigned long long num_genes = first % 8;
    const bool on_disk_too = (first & 0x80) != 0;
    std::vector<std::string> texts = valid_texts();
    std::vector<bool> raw(16, false);
    while (cursor.remaining() >= 2) {
        const uint8_t op = cursor.byte();
        const size_t file = op % 16;
        const int flags = op / 16;
        std::string text;
        for (size_t n = cursor.byte(); n > 0 && cursor.remaining() > 0; --n) {
            text += static_cast<char>(cursor.byte());
        }
        texts[file] = text;
        using tarvo::format::FileKind;
        const tarvo::format::DatabaseFile& row = tarvo::format::database_files[file];
        raw[file] = (flags & 1) != 0 && row.kind != FileKind::TEXT;
        const bool has_copy = row.kind == FileKind::TEXT && row.has_gzip_copy;
        if ((flags & 2) != 0 && has_copy) {
            texts[file + 1] = text;
            raw[file + 1] = false;
        }
        if ((flags & 4) != 0 && row.kind == FileKind::TEXT) {
            for (size_t r = 0; r < tarvo::format::database_file_count; ++r) {
                const tarvo::format::DatabaseFile& ranges = tarvo::format::database_files[r];
                if (ranges.text == row.text && ranges.kind == FileKind::RANGES) {
                    texts[r] = matching_ranges(text, texts[r], row.layout == tarvo::format::RangeLayout::NAMED);
                    raw[r] = false;
                }
            }
        }
    }

    const std::string prefix = "mem/db_";
    streamkit::MemoryFiles memory;
    for (size_t k = 0; k < 16; ++k) {
        const bool gz = ends_with(file_at(k), ".gz");
        memory.add(prefix + file_at(k), gz && !raw[k] ? fuzz_support::gzip(texts[k]) : texts[k]);
    }
    // A small bound for what nothing declares, so that it is reached.
    const std::string in_memory = outcome([&] { tarvo::validate_database(prefix, num_genes, memory, 4096); });
    if (on_disk_too) {
        const std::string disk_prefix = fuzz_support::scratch_file("db_");
        for (size_t k = 0; k < 16; ++k) {
            const bool gz = ends_with(file_at(k), ".gz");
            fuzz_support::write_file(disk_prefix + file_at(k), gz && !raw[k] ? fuzz_support::gzip(texts[k]) : texts[k]);
        }
        fuzz_support::DescriptorGuard guard;
        const std::string on_disk = outcome([&] { tarvo::validate_database(disk_prefix, num_genes, 4096); });
        require(on_disk == replaced(in_memory, prefix, disk_prefix),
                "memory and disk differ: '" + in_memory + "' against '" + on_disk + "'");
    }
    return 0;
}
