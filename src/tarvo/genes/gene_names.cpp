#include "tarvo/genes/gene_names.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "streamkit/bounded_reader.hpp"
#include "streamkit/buffered_reader.hpp"
#include "streamkit/file_source.hpp"
#include "streamkit/read_ahead_reader.hpp"
#include "streamkit/reader.hpp"
#include "tarvo/genes/gene_types.hpp"
#include "tarvo/genes/version.hpp"
#include "tarvo/format/field_parsing.hpp"
#include "tarvo/format/range_loaders.hpp"
#include "tarvo/format/words.hpp"

namespace tarvo {

namespace genes {

namespace {

using NameSpan = std::pair<const char*, size_t>;

bool same_name(const NameSpan& a, const NameSpan& b) {
    return a.second == b.second && std::memcmp(a.first, b.first, a.second) == 0;
}

// True when no two names are equal.
bool distinct_names(std::vector<NameSpan>& names) {
    if (names.size() <= 16) {
        for (size_t i = 1; i < names.size(); ++i) {
            for (size_t j = 0; j < i; ++j) {
                if (same_name(names[i], names[j])) {
                    return false;
                }
            }
        }
        return true;
    }
    std::sort(names.begin(), names.end(), [](const NameSpan& a, const NameSpan& b) {
        return a.second != b.second ? a.second < b.second : std::memcmp(a.first, b.first, a.second) < 0;
    });
    for (size_t i = 1; i < names.size(); ++i) {
        if (same_name(names[i], names[i - 1])) {
            return false;
        }
    }
    return true;
}

// The first tab or newline in [p, last), or last. Names are short, so
// eight bytes are tested at once rather than with a memchr per name; a
// zero byte of word ^ pattern marks a match (borrows can only mark bytes
// after the first match).
const char* find_separator(const char* p, const char* last) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (last - p >= 8) {
        const std::uint64_t word = format::load_le64(p);
        const std::uint64_t tabs = word ^ (ones * '\t');
        const std::uint64_t newlines = word ^ (ones * '\n');
        const std::uint64_t found =
            ((tabs - ones) & ~tabs & highs) | ((newlines - ones) & ~newlines & highs);
        if (found != 0) {
            return p + (__builtin_ctzll(found) >> 3);
        }
        p += 8;
    }
    while (p < last && *p != '\t' && *p != '\n') {
        ++p;
    }
    return p;
}

// Checks and consumes, from the reader's current byte, at most `budget`
// lines that the reader holds whole and that have neither an empty nor a
// repeated name; stops at the first other line, which the caller then checks
// byte by byte to report its fault exactly. Returns the number of lines
// consumed.
template<class Reader>
unsigned long long check_gene_lines_held(Reader& reader, unsigned long long budget, std::vector<NameSpan>& names) {
    const char* chunk = reader.data();
    const char* const last = chunk + reader.held();
    const char* line_start = chunk;
    unsigned long long count = 0;
    while (count < budget) {
        names.clear();
        const char* start = line_start;
        const char* p = line_start;
        bool complete = true;
        while (true) {
            p = find_separator(p, last);
            if (p == last) {
                complete = false;
                break;
            }
            if (*p == '\n' && p == line_start) {
                break;
            }
            if (p == start) {
                complete = false;
                break;
            }
            names.emplace_back(start, static_cast<size_t>(p - start));
            if (*p == '\n') {
                break;
            }
            start = ++p;
        }
        if (!complete || !distinct_names(names)) {
            break;
        }
        line_start = p + 1;
        ++count;
    }
    reader.skip(static_cast<size_t>(line_start - chunk));
    return count;
}

template<class Reader>
unsigned long long check_gene_lines(Reader& reader, const std::string& path, unsigned long long max_lines) {
    std::unordered_set<std::string> names;
    std::vector<NameSpan> spans;
    unsigned long long line = 0;
    while (true) {
        // Lines that need no message are checked in place, as many as pass
        // the line-count guard below; the first other one byte by byte.
        const unsigned long long checked = check_gene_lines_held(reader, max_lines - line, spans);
        if (checked != 0) {
            line += checked;
            if (!reader.valid()) {
                return line;
            }
            continue;
        }
        if (reader.get() == '\n') {
            reader.advance();
        } else {
            names.clear();
            while (true) {
                auto field = format::parse_string_field<format::FieldType::ANY>(reader, path, line);
                if (field.first.empty()) {
                    throw streamkit::Fault(streamkit::Rule::gene_name_empty, path, streamkit::AtLine{line});
                }
                if (names.count(field.first) != 0) {
                    throw streamkit::Fault(streamkit::Rule::gene_name_repeated, path, streamkit::AtLine{line});
                }
                if (field.second) {
                    break;
                }
                names.insert(std::move(field.first));
            }
        }
        if (line == max_lines) {
            throw streamkit::Fault(streamkit::Rule::lines_over_32_bits, path);
        }
        ++line;
        if (!reader.valid()) {
            return line;
        }
    }
}

}  // namespace

unsigned long long check_genes(const std::string& path, streamkit::Worker& worker, unsigned long long max_lines,
                               unsigned long long max_bytes) {
    const std::unique_ptr<streamkit::Reader> file = streamkit::open_gzip_file(path);
    streamkit::BoundedReader source(*file, max_bytes);
    streamkit::ReadAheadReader ahead(source, worker);
    streamkit::BufferedReader<streamkit::ReadAheadReader> reader(ahead);
    if (!reader.valid()) {
        if (source.exceeded()) {
            throw format::inflated_size_fault(path, max_bytes);
        }
        return 0;
    }
    // What a parse makes of a file cut at its bound is not its fault.
    unsigned long long lines;
    try {
        lines = check_gene_lines(reader, path, max_lines);
    } catch (const std::runtime_error&) {
        if (!reader.valid() && source.exceeded()) {
            throw format::inflated_size_fault(path, max_bytes);
        }
        throw;
    }
    if (source.exceeded()) {
        throw format::inflated_size_fault(path, max_bytes);
    }
    return lines;
}

}  // namespace genes

unsigned long long validate_genes(const std::string& prefix, const std::vector<std::string>& types,
                                  unsigned long long max_inflated_bytes) {
    if (types.empty()) {
        throw streamkit::Fault(streamkit::Rule::no_gene_name_types, prefix);
    }
    // Each file is inflated on the worker while its lines are checked.
    streamkit::Worker worker;
    unsigned long long reference = 0;
    for (size_t i = 0; i < types.size(); ++i) {
        unsigned long long count = genes::check_genes(prefix + types[i] + genes::gene_file_suffix, worker,
                                                       genes::max_gene_lines, max_inflated_bytes);
        if (i == 0) {
            reference = count;
        } else if (count != reference) {
            throw streamkit::Fault(
                streamkit::Rule::gene_counts_differ, prefix + types[i] + genes::gene_file_suffix,
                {std::to_string(reference), types[0], std::to_string(count), types[i]});
        }
    }
    return reference;
}

unsigned long long validate_genes(const std::string& prefix, unsigned long long max_inflated_bytes) {
    namespace fs = std::filesystem;
    const std::string version_path = prefix + "gene-version.tsv";
    // symlink_status: any entry counts, a dangling link too, so that it is
    // reported as unreadable instead of silently choosing the listed layout.
    if (fs::exists(fs::symlink_status(fs::path(version_path)))) {
        Version version = genes::check_version(version_path);
        if (std::tie(version.major, version.minor, version.patch) >= std::make_tuple(0, 2, 0)) {
            std::vector<std::string> types = genes::read_gene_types(prefix + "gene-types.tsv");
            return validate_genes(prefix + "gene-type-", types, max_inflated_bytes);
        }
    }
    return validate_genes(prefix, genes::list_gene_types(prefix), max_inflated_bytes);
}

}  // namespace tarvo
