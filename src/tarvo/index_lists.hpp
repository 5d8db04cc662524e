// Index-list files of a database (set2gene.tsv, gene2set.tsv and the two
// token files): one delta-encoded list of indices per line, and the callbacks
// that cross-check the decoded lists against the sets file, the token maps
// and each other.
#ifndef TARVO_INDEX_LISTS_HPP
#define TARVO_INDEX_LISTS_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../streamkit/buffered_reader.hpp"
#include "../streamkit/read_ahead_reader.hpp"
#include "../streamkit/reader.hpp"
#include "field_parsing.hpp"
#include "set_details.hpp"
#include "set_list.hpp"

namespace tarvo {
namespace internal {

// Throws std::runtime_error(head + path + tail + " (line N)"), N = line + 1.
[[noreturn]] void throw_index_error(const char* head, const std::string& path, const char* tail,
                                    unsigned long long line);

// Appends the values of the line at the reader's current byte to values (an
// empty line, only its newline, appends nothing) and consumes the newline.
// The reader must be valid. Parse errors name path and line.
template<class Reader>
void read_index_line(Reader& reader, bool& valid, const std::string& path, unsigned long long line,
                     std::vector<unsigned long long>& values) {
    if (reader.get() == '\n') {
        valid = reader.advance();
        return;
    }
    while (true) {
        const auto field = parse_integer_field<FieldType::ANY>(reader, valid, path, line);
        values.push_back(field.first);
        if (field.second) {
            return;
        }
    }
}

// Appends the values of the non-empty line [begin, end) held in memory (end
// on its newline) when it is well formed: canonical decimal integers below
// 2^64 separated by single tabs. Returns false, with values as it was, for
// anything else, so that read_index_line can report the fault from the
// line's start. Bytes up to readable_end (past end) may be read, not used.
bool parse_index_line_in_memory(const char* begin, const char* end, const char* readable_end,
                                std::vector<unsigned long long>& values);

// A reader that hands out the bytes [data, data + size) and then continues
// with `rest`, as if they stood in front of rest's current byte; `rest` must
// not have been advanced since those bytes were taken from its stream. It
// lets a line whose start was already consumed be parsed again from that
// start, with the same results, errors and reads of `rest` as if it had not
// been.
template<class Reader>
class ReplayReader {
public:
    ReplayReader(const char* data, size_t size, Reader& rest) : data_(data), size_(size), rest_(&rest) {}

    bool valid() const { return next_ < size_ || rest_->valid(); }
    char get() const { return next_ < size_ ? data_[next_] : rest_->get(); }
    bool advance() {
        if (next_ < size_) {
            ++next_;
            return next_ < size_ || rest_->valid();
        }
        return rest_->advance();
    }
    const char* chunk_pointer() const { return next_ < size_ ? data_ + next_ : rest_->chunk_pointer(); }
    size_t chunk_remaining() const { return next_ < size_ ? size_ - next_ : rest_->chunk_remaining(); }
    void skip(size_t k) {
        if (next_ < size_) {
            next_ += k;
        } else {
            rest_->skip(k);
        }
    }

private:
    const char* data_;
    size_t size_;
    size_t next_ = 0;
    Reader* rest_;
};

// A reader that passes `reader` through and appends every byte it moves past
// to `bytes`.
template<class Reader>
class RecordingReader {
public:
    RecordingReader(Reader& reader, std::string& bytes) : reader_(&reader), bytes_(&bytes) {}

    bool valid() const { return reader_->valid(); }
    char get() const { return reader_->get(); }
    bool advance() {
        bytes_->push_back(reader_->get());
        return reader_->advance();
    }
    const char* chunk_pointer() const { return reader_->chunk_pointer(); }
    size_t chunk_remaining() const { return reader_->chunk_remaining(); }
    void skip(size_t k) {
        bytes_->append(reader_->chunk_pointer(), k);
        reader_->skip(k);
    }

private:
    Reader* reader_;
    std::string* bytes_;
};

// Lines longer than this are not gathered into memory to be parsed there.
constexpr size_t max_gathered_line = size_t{1} << 20;

// read_index_line in bulk. A line that lies wholly in the reader's current
// chunk before the chunk's last byte is parsed in place, then skipped; a
// line that goes on into later chunks is first gathered into line_text, up
// to its newline (at most max_gathered_line bytes). A line with a fault, or
// one that is not whole, is parsed byte by byte from its start (replaying
// what was gathered), so that errors are the same as read_index_line's.
// When `line_text` is given, line_span is set to the line's bytes, newline
// included, valid until the reader is next advanced; when it is null, lines
// are not gathered.
template<class Reader>
void read_index_line_fast(Reader& reader, bool& valid, const std::string& path, unsigned long long line,
                          std::vector<unsigned long long>& values, std::string* line_text,
                          std::pair<const char*, size_t>* line_span) {
    const char* chunk = reader.chunk_pointer();
    const size_t available = reader.chunk_remaining();
    const void* newline = available > 1 ? std::memchr(chunk, '\n', available - 1) : nullptr;
    if (newline != nullptr) {
        const char* end = static_cast<const char*>(newline);
        if (end == chunk || parse_index_line_in_memory(chunk, end, chunk + available, values)) {
            const size_t length = static_cast<size_t>(end - chunk) + 1;
            if (line_span != nullptr) {
                *line_span = {chunk, length};
            }
            // The newline is not the chunk's last byte, so the reader stays
            // valid, as advance() would have reported.
            reader.skip(length);
            valid = true;
            return;
        }
    }
    if (line_text == nullptr) {
        read_index_line(reader, valid, path, line, values);
        return;
    }
    std::string& gathered = *line_text;
    gathered.clear();
    if (newline == nullptr) {
        // The line goes on past this chunk: gather it up to its newline.
        bool whole = false;
        while (gathered.size() < max_gathered_line) {
            const char* bytes = reader.chunk_pointer();
            const size_t count = reader.chunk_remaining();
            const void* found = std::memchr(bytes, '\n', count);
            const size_t take = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - bytes) + 1
                                                 : count;
            gathered.append(bytes, take);
            if (take < count) {
                reader.skip(take);
                valid = true;
            } else {
                // The chunk's last byte goes through advance().
                reader.skip(take - 1);
                valid = reader.advance();
            }
            if (found != nullptr) {
                whole = true;
                break;
            }
            if (!valid) {
                break;
            }
        }
        const size_t size = gathered.size();
        if (whole && (size == 1 || parse_index_line_in_memory(gathered.data(), gathered.data() + size - 1,
                                                                gathered.data() + size, values))) {
            *line_span = {gathered.data(), size};
            return;
        }
    }
    std::string recorded;
    ReplayReader<Reader> replay(gathered.data(), gathered.size(), reader);
    RecordingReader<ReplayReader<Reader>> recording(replay, recorded);
    read_index_line(recording, valid, path, line, values);
    gathered.swap(recorded);
    *line_span = {gathered.data(), gathered.size()};
}

// Moves `reader` past the bytes [text, text + size) (a line ending with its
// newline) as long as its stream repeats them, updating valid as advance()
// does. Returns true when the whole line was repeated; otherwise `matched`
// is the number of bytes moved past, all equal to the line's first bytes,
// and the reader stands on the first byte that differs (or is exhausted).
template<class Reader>
bool skip_same_bytes(Reader& reader, bool& valid, const char* text, size_t size, size_t& matched) {
    matched = 0;
    while (matched < size) {
        const char* chunk = reader.chunk_pointer();
        const size_t available = reader.chunk_remaining();
        // Bytes before the chunk's last one are compared and skipped in bulk.
        const size_t bulk = std::min(size - matched, available - 1);
        if (std::memcmp(chunk, text + matched, bulk) != 0) {
            size_t same = 0;
            while (chunk[same] == text[matched + same]) {
                ++same;
            }
            reader.skip(same);
            matched += same;
            return false;
        }
        reader.skip(bulk);
        matched += bulk;
        if (matched == size) {
            valid = true;
            return true;
        }
        if (reader.get() != text[matched]) {
            return false;
        }
        valid = reader.advance();
        ++matched;
        if (!valid) {
            return matched == size;
        }
    }
    return true;
}

// Checks the index-list file at path: every line a delta-encoded, strictly
// increasing list of indices below upper_bound, exactly line_bytes.size()
// lines of the recorded byte lengths and, when compare_gzip, the same lists
// (as written, before decoding) in path + ".gz", whose content after the
// matching lines is not read. Calls callback(line, decoded list) once per
// line, in order, after the line passed every check. Throws std::runtime_error
// at the first fault; messages name path, parse errors in the copy name
// path + ".gz".
template<bool compare_gzip, class Callback>
void check_indices(const std::string& path, unsigned long long upper_bound,
                   const std::vector<unsigned long long>& line_bytes, Callback callback) {
    using GzipBuffered = streamkit::SerialBufferedReader<char, streamkit::ReadAheadReader*>;

    streamkit::RawFileReader plain_source(path.c_str());
    const std::string gzip_path = compare_gzip ? path + ".gz" : std::string();
    std::optional<streamkit::GzipFileReader> gzip_source;
    std::optional<streamkit::ReadAheadReader> gzip_ahead;
    if constexpr (compare_gzip) {
        gzip_source.emplace(gzip_path.c_str());
        gzip_ahead.emplace(*gzip_source, streamkit::default_buffer_size);
    }
    streamkit::SerialBufferedReader<char, streamkit::RawFileReader*> plain(&plain_source,
                                                                           streamkit::default_buffer_size);
    std::optional<GzipBuffered> gzip;
    if constexpr (compare_gzip) {
        gzip.emplace(&*gzip_ahead, streamkit::default_buffer_size);
    }

    const unsigned long long expected = line_bytes.size();
    bool plain_valid = plain.valid();
    bool gzip_valid = compare_gzip && gzip->valid();
    std::vector<unsigned long long> values;
    std::vector<unsigned long long> gzip_values;
    std::string line_text;
    std::pair<const char*, size_t> line_span{nullptr, 0};
    unsigned long long lines_read = 0;

    if (plain_valid) {
        for (unsigned long long i = 0;; ++i) {
            values.clear();
            const size_t start = plain.position();
            read_index_line_fast(plain, plain_valid, path, i, values, &line_text, &line_span);

            if (!values.empty()) {
                if (values[0] >= upper_bound) {
                    throw_index_error("out-of-range index in '", path, "'", i);
                }
                // Testing each difference against the room left below the
                // bound cannot overflow, unlike adding it first.
                unsigned long long running = values[0];
                for (size_t k = 1; k < values.size(); ++k) {
                    const unsigned long long difference = values[k];
                    if (difference == 0) {
                        throw_index_error("duplicate index in '", path, "'", i);
                    }
                    if (difference >= upper_bound - running) {
                        throw_index_error("out-of-range index in '", path, "'", i);
                    }
                    running += difference;
                }
            }
            if (i == expected) {
                throw_index_error("number of lines in '", path,
                                  "' exceeds that expected from its '*.ranges.gz' file", expected);
            }
            if (plain.position() - start - 1 != line_bytes[i]) {
                throw_index_error("number of bytes per line in '", path,
                                  "' is not the same as that expected from the '*.ranges.gz' file", i);
            }

            if constexpr (compare_gzip) {
                if (!gzip_valid) {
                    throw std::runtime_error("early termination of the Gzipped version of '" + path + "'");
                }
                // A copy that repeats the plain line byte for byte holds the
                // same values; only a line that differs is parsed, from its
                // start, to report what parsing it would have reported.
                size_t matched = 0;
                if (!skip_same_bytes(*gzip, gzip_valid, line_span.first, line_span.second, matched)) {
                    gzip_values.clear();
                    ReplayReader<GzipBuffered> replay(line_span.first, matched, *gzip);
                    read_index_line(replay, gzip_valid, gzip_path, i, gzip_values);
                    if (gzip_values != values) {
                        throw_index_error("different indices between '", path, "' and its Gzipped version", i);
                    }
                }
            }

            for (size_t k = 1; k < values.size(); ++k) {
                values[k] += values[k - 1];
            }
            const std::vector<unsigned long long>& decoded = values;
            callback(i, decoded);

            if (!plain_valid) {
                lines_read = i + 1;
                break;
            }
        }
    }

    if (lines_read != expected) {
        throw_index_error("number of lines in '", path,
                          "' is less than that expected from its '*.ranges.gz' file", lines_read);
    }
}

// Callback for a token file: line i must list exactly the sets recorded in
// the token map for token i of the token range file. Every token is looked
// up when the callback is constructed (the lookups are independent, so their
// cache misses overlap), and the next line's list is fetched into cache while
// a line is compared. Holds references to the token list and the map, which
// must outlive it; the file names are bare names for its messages.
class TokenCheck {
public:
    TokenCheck(const std::vector<std::string>& tokens, const TokenMap& token_map, std::string kind,
               std::string token_file, std::string range_file);

    void operator()(unsigned long long line, const std::vector<unsigned long long>& sets) const {
        (*this)(line, SetList(nullptr, sets.data(), sets.size()));
    }
    void operator()(unsigned long long line, const SetList& sets) const;

private:
    const std::vector<std::string>* tokens_;
    std::string kind_;
    std::string token_file_;
    std::string range_file_;
    // Per token: its sets, and whether the map has it.
    std::vector<SetList> lists_;
    std::vector<unsigned char> found_;
};

// The decoded lists of an index-list file, kept one after the other (32 bits
// per index when every index is below 2^32) to be checked later: add() is a
// callback for check_indices.
class StoredLists {
public:
    // Every index added must be below upper_bound.
    explicit StoredLists(unsigned long long upper_bound) : narrow_(upper_bound <= 0x100000000ULL) {}

    // Makes room for `values` indices in `lists` lists.
    void reserve(size_t values, size_t lists);
    void add(const std::vector<unsigned long long>& list);
    size_t size() const { return ends_.size(); }
    // List k, valid until the next add().
    SetList operator[](size_t k) const;

private:
    bool narrow_;
    std::vector<std::uint32_t> narrow_values_;
    std::vector<unsigned long long> wide_values_;
    std::vector<size_t> ends_;
};

// For each gene, the increasing list of sets that set2gene.tsv lists it in.
// A gene that no set has listed has an empty list. While sets are added,
// each (set, gene) pair goes to the block of its gene's 256-gene range, so
// that appends touch few places; the first lookup of a gene in a block sorts
// that block by gene in place, its pairs becoming the genes' lists of sets.
// Pairs and lists take 32 bits while every set index is below 2^24, 64 bits
// after that. Blocks exist only up to the greatest gene listed, so memory
// follows the database's content rather than the gene count given.
class GeneTable {
public:
    // Throws std::length_error when num_genes lists could never be held.
    explicit GeneTable(unsigned long long num_genes);

    // genes must be increasing and below the gene count; set must be greater
    // than every set added before. Throws std::logic_error once the table has
    // been looked up, std::length_error for a set index of 2^56 or more
    // (more sets than any file can list).
    void add_set(unsigned long long set, const std::vector<unsigned long long>& genes);

    // The sets of gene; valid until the table is destroyed.
    SetList sets_of(unsigned long long gene) const;

private:
    static constexpr unsigned block_bits = 8;
    static constexpr size_t block_genes = size_t{1} << block_bits;
    static constexpr unsigned long long block_mask = block_genes - 1;

    // Before its first lookup a block holds its pairs as set << block_bits |
    // the gene's low bits, in the order added; after it, the sets of its
    // genes one gene after the other, gene g's from starts[g & block_mask].
    struct Block {
        std::vector<std::uint32_t> narrow;
        std::vector<unsigned long long> wide;
        std::vector<size_t> starts;
    };

    void widen();

    mutable std::vector<Block> blocks_;
    bool wide_ = false;
    mutable bool looked_up_ = false;
};

// Callback for set2gene.tsv: line i must list as many genes as the size of
// set i in sets.tsv.ranges.gz; then i is added to the gene table under each
// of its genes. sizes must hold an entry for every line checked.
class SetSizeCheckAndFill {
public:
    SetSizeCheckAndFill(const std::vector<unsigned long long>& sizes, GeneTable& table)
        : sizes_(&sizes), table_(&table) {}

    void operator()(unsigned long long set, const std::vector<unsigned long long>& genes) const;

private:
    const std::vector<unsigned long long>* sizes_;
    GeneTable* table_;
};

// Callback for gene2set.tsv: line i must list exactly the sets that the gene
// table holds for gene i.
class GeneTableCheck {
public:
    explicit GeneTableCheck(const GeneTable& table) : table_(&table) {}

    void operator()(unsigned long long gene, const std::vector<unsigned long long>& sets) const;

private:
    const GeneTable* table_;
};

}  // namespace internal
}  // namespace tarvo

#endif
