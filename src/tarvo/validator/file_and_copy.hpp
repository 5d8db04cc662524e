// The walk shared by the checkers of collections.tsv, sets.tsv and the
// index-list files: a plain text file read line by line against the byte
// lengths its range file records, and its gzip copy, path + ".gz", read in
// step with it, line for line.
#ifndef TARVO_VALIDATOR_FILE_AND_COPY_HPP
#define TARVO_VALIDATOR_FILE_AND_COPY_HPP

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "streamkit/buffered_reader.hpp"
#include "streamkit/file_source.hpp"
#include "streamkit/read_ahead_reader.hpp"
#include "streamkit/reader.hpp"
#include "streamkit/worker.hpp"
#include "tarvo/format/field_parsing.hpp"

namespace tarvo {
namespace validator {

using PlainReader = streamkit::BufferedReader<streamkit::Reader>;
using CopyReader = streamkit::BufferedReader<streamkit::ReadAheadReader>;

// Which words the walk's faults take: those of the tables (collections.tsv,
// and sets.tsv, the one file whose copy's early end names the line) or those
// of the index-list files.
enum class Wording { TABLE, TABLE_NAMING_COPY_END, INDEX };

// How far past its recorded length a line is still parsed.
constexpr size_t fence_slack = 65536;

// a + b, or the largest size_t where that does not fit.
inline size_t saturated_sum(unsigned long long a, unsigned long long b) {
    const unsigned long long largest = static_cast<size_t>(-1);
    return a > largest || b > largest - a ? static_cast<size_t>(largest) : static_cast<size_t>(a + b);
}

// Opens the plain file at path and, when with_copy, its copy (in that order,
// both before either is read; the copy is inflated on `worker`), and walks
// them. For each line i of the plain file, in this order:
//   lines.plain_line(plain_reader, i) reads line i, its newline included, and
//     checks it on its own;
//   the line must be one of line_bytes.size() and as long as line_bytes[i];
//   with_copy: the copy must not have ended, and lines.copy_line(copy_reader, i)
//     reads the copy's line i and checks it against the plain line;
//   lines.accept(i) is called.
// The plain file must have exactly line_bytes.size() lines. The copy's
// content after the line matching the plain file's last is not read. Throws
// std::runtime_error at the first fault; what the three calls throw passes
// through.
//
// No line is read much further than its range file lets it: the plain line
// i stops at line_bytes[i] + 1 bytes (a line past the last, at the longest
// recorded), and its copy at lines.copy_extra_bytes() more, the most its
// extra fields can take, each with fence_slack bytes to spare. A parse that
// runs into that fence reports the line's length instead of buffering the
// rest of it, however long; for the copy, lines.copy_too_long(i) may throw a
// message of its own first. The slack lets a fault a little past the
// recorded length (a digit too many) be reported as such, as when the whole
// line is parsed, while memory stays bounded by the longest line recorded.
template<class Lines>
void walk_file_and_copy(const std::string& path, bool with_copy, const std::vector<unsigned long long>& line_bytes,
                        Wording wording, streamkit::Worker& worker, Lines& lines) {
    const std::unique_ptr<streamkit::Reader> plain_source = streamkit::open_plain_file(path);
    std::unique_ptr<streamkit::Reader> copy_source;
    std::optional<streamkit::ReadAheadReader> copy_ahead;
    if (with_copy) {
        copy_source = streamkit::open_gzip_file(path + ".gz");
        copy_ahead.emplace(*copy_source, worker);
    }
    PlainReader plain(*plain_source);
    std::optional<CopyReader> copy;
    if (with_copy) {
        copy.emplace(*copy_ahead);
    }

    using streamkit::AtLine;
    using streamkit::Fault;
    using streamkit::Rule;
    const bool index = wording == Wording::INDEX;
    const unsigned long long expected = line_bytes.size();
    const unsigned long long longest =
        line_bytes.empty() ? 0 : *std::max_element(line_bytes.begin(), line_bytes.end());
    const auto too_many_lines = [&]() {
        return Fault(index ? Rule::index_lines_exceed_ranges : Rule::lines_exceed_ranges, path, AtLine{expected});
    };
    const auto wrong_length = [&](unsigned long long i) {
        return Fault(index ? Rule::index_line_length_differs : Rule::line_length_differs, path, AtLine{i});
    };
    unsigned long long lines_read = 0;
    if (plain.valid()) {
        for (unsigned long long i = 0;; ++i) {
            const size_t start = plain.position();
            const unsigned long long allowed = i < expected ? line_bytes[i] : longest;
            plain.set_fence(saturated_sum(start, saturated_sum(allowed, 1 + fence_slack)));
            try {
                lines.plain_line(plain, i);
            } catch (const std::runtime_error&) {
                if (!plain.at_fence()) {
                    throw;
                }
                throw i == expected ? too_many_lines() : wrong_length(i);
            }
            plain.set_fence(PlainReader::max_fence);
            if (i == expected) {
                throw too_many_lines();
            }
            if (plain.position() - start - 1 != line_bytes[i]) {
                throw wrong_length(i);
            }
            if (with_copy) {
                const size_t copy_allowed = 1 + lines.copy_extra_bytes() + fence_slack;
                copy->set_fence(saturated_sum(copy->position(), saturated_sum(line_bytes[i], copy_allowed)));
                if (!copy->valid()) {
                    if (wording == Wording::TABLE_NAMING_COPY_END) {
                        throw Fault(Rule::copy_ends_early, path + ".gz", AtLine{i}, {path});
                    }
                    throw Fault(Rule::copy_ends_early, path + ".gz", {path});
                }
                try {
                    lines.copy_line(*copy, i);
                } catch (const std::runtime_error&) {
                    if (!copy->at_fence()) {
                        throw;
                    }
                    // The index lists' copy_too_long() throws a fault of its own.
                    lines.copy_too_long(i);
                    throw Fault(Rule::copy_line_too_long, path + ".gz", AtLine{i}, {path});
                }
            }
            lines.accept(i);
            if (!plain.valid()) {
                lines_read = i + 1;
                break;
            }
        }
    }
    if (lines_read != expected) {
        throw Fault(index ? Rule::index_lines_short_of_ranges : Rule::lines_short_of_ranges, path,
                    AtLine{lines_read});
    }
}

}  // namespace validator
}  // namespace tarvo

#endif
