// The sets file of a database: sets.tsv (name, description), its gzip copy
// sets.tsv.gz (name, description, size) and the tokens that set names and
// descriptions yield for the search indexes.
#ifndef TARVO_SET_DETAILS_HPP
#define TARVO_SET_DETAILS_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../streamkit/buffered_reader.hpp"
#include "../streamkit/read_ahead_reader.hpp"
#include "../streamkit/reader.hpp"
#include "field_parsing.hpp"
#include "set_list.hpp"

namespace tarvo {
namespace internal {

// Token -> indices of the sets whose text yields it, each list in the order
// recorded (strictly increasing when sets are visited in increasing order).
//
// Recording appends each (set, token) occurrence to one of 64 byte streams
// chosen by the token's hash, which is cheap whatever the number of distinct
// tokens; the first query (size, find, entries) then sorts the streams one
// by one, each small enough for its table to stay in cache, into a table of
// the stream's distinct tokens and an array of their set lists (32 bits per
// set index where they fit); a lookup goes to the stream of the token's
// hash. Occurrences are kept only until then, so the map can hold every
// occurrence of a large sets file for a while (a few bytes more than the
// token each).
class TokenMap {
public:
    // Records set under the token [data, data + length), unless it is
    // already the last set recorded for that token. Throws std::logic_error
    // once the map has been queried.
    void add(const char* data, size_t length, unsigned long long set);

    // Number of distinct tokens.
    size_t size() const;

    // True and the token's sets in `sets` when token is in the map.
    bool find(const std::string& token, SetList& sets) const;

    // find() for each of the `count` tokens from `tokens`: found[k] tells
    // whether tokens[k] is in the map, and sets[k] holds its sets if it is.
    // Neighbouring lookups overlap their memory accesses.
    void find_many(const std::string* tokens, size_t count, SetList* sets, unsigned char* found) const;

    // Every token with its sets, in no particular order.
    std::vector<std::pair<std::string, std::vector<unsigned long long>>> entries() const;

    // A thread's working space while it sorts streams, reused from one
    // stream to the next.
    struct SortScratch {
        std::vector<std::uint32_t> tokens;
        std::vector<unsigned long long> sets;
        std::vector<unsigned long long> last_set;
    };

    // The first query sorts the recorded occurrences into the token lists;
    // the work can be shared among threads instead: prepare_sort(), then
    // sort_stream(i) for every i below stream_count() (different i may run
    // on different threads at once), then end_sort(), which ends
    // recording as a query does.
    size_t stream_count() const;
    void prepare_sort() const;
    void sort_stream(size_t index, SortScratch& scratch) const;
    void end_sort() const;

private:
    static constexpr unsigned stream_bits = 6;

    // A table entry: the token's first eight bytes (zero-padded), a tag of
    // hash bits and the length (up to 255), and the token's number plus one
    // (0 for a free slot). Tokens of up to eight bytes compare within it.
    struct Slot {
        std::uint64_t head;
        std::uint32_t tag;
        std::uint32_t token;
    };
    struct Key {
        const char* data;
        size_t length;
        std::uint64_t head;
        std::uint32_t tag;
        std::uint32_t table_hash;  // the low 32 bits of hash
        unsigned long long hash;
    };
    // Distinct tokens: token i is bytes [offsets[i], offsets[i] + lengths[i])
    // of arena, found through slots (at most half full).
    struct Table {
        std::string arena;
        std::vector<size_t> offsets;
        std::vector<size_t> lengths;
        std::vector<std::uint32_t> hashes;  // table hashes
        std::vector<Slot> slots;

        size_t find_slot(const Key& key) const;
        // The token's number, added if absent; `added` tells which.
        size_t insert(const Key& key, bool& added);
        void grow();
    };
    // Recorded occurrences, in blocks: per occurrence the set (as a varint
    // difference from the stream's previous set plus one, or 0 and the set
    // itself), the token's length (varint), its table hash (4 bytes) and its
    // bytes. Past a block's `used` bytes there are always at least 16, so
    // that tokens may be written and read in whole 8-byte words.
    struct Block {
        std::unique_ptr<char[]> data;
        size_t used;
        size_t capacity;
    };
    static constexpr size_t max_block = size_t{1} << 17;
    // The last block is filled at `next`, up to `limit`; its `used` is set
    // when the next block starts or the stream is sorted.
    struct Stream {
        char* next = nullptr;
        char* limit = nullptr;
        unsigned long long last_set = 0;
        std::vector<Block> blocks;

        // Starts a block of at least `most` bytes.
        void new_block(size_t most);
    };

    // One stream's distinct tokens and, token after token, their sets:
    // token t's are [starts[t], starts[t + 1]) of narrow (32 bits) or wide.
    struct SortedStream {
        Table tokens;
        std::vector<size_t> starts;
        std::vector<std::uint32_t> narrow;
        std::vector<unsigned long long> wide;
    };

    // `readable` bytes from data may be read (at least length).
    static Key make_key(const char* data, size_t length, size_t readable);
    // The sets of the token of key in the sorted map, if it is there.
    bool find_key(const Key& key, SetList& sets) const;
    // The key of a token whose first word and table hash are known (hash
    // left 0).
    static Key table_key(const char* data, size_t length, std::uint64_t head, std::uint32_t table_hash);
    // Reads the occurrences of a stream into its table of distinct tokens
    // and sorts each token's sets (once per set) into sorted, token t's from
    // starts[t].
    template<class Set>
    static void collect_and_sort(const Stream& stream, Table& local, std::vector<size_t>& starts,
                                 std::vector<Set>& sorted, SortScratch& scratch);
    // Records the occurrence's set, length and table hash in the stream of
    // `hash` and returns where the caller is to write the token's `length`
    // bytes (it may write whole words up to 8 bytes beyond them).
    char* stream_for(unsigned long long hash, unsigned long long set, size_t length);
    void finish() const;

    friend void add_tokens(unsigned long long set_index, const char* text, size_t size, size_t readable,
                           TokenMap& tokens);

    mutable std::vector<Stream> streams_;
    unsigned long long max_set_ = 0;
    mutable bool finished_ = false;
    // After sorting: per stream its tokens and their sets; a token is
    // looked up in the stream its hash chose.
    mutable std::vector<SortedStream> sorted_;
    mutable size_t count_ = 0;
};

// Splits text into tokens and records set_index once under each distinct
// token. A token is a maximal run of ASCII letters (lower-cased), digits and
// dashes; every other byte, including every byte of 128 and above, separates
// tokens whatever the locale. Callers must visit sets in increasing index
// order, which keeps every list in the map strictly increasing.
void add_tokens(unsigned long long set_index, const std::string& text, TokenMap& tokens);

// add_tokens for the text [text, text + size), of which `readable` bytes
// (at least size) may be read.
void add_tokens(unsigned long long set_index, const char* text, size_t size, size_t readable, TokenMap& tokens);

// When the reader's current line ("name<TAB>description<NEWLINE>", neither
// field holding a tab) lies in its chunk before the chunk's last byte, sets
// name and description, moves past the newline and returns true: what the
// two field parsers would do, with the reader still valid after it. Returns
// false, having moved nothing, for any other line.
template<class Reader>
bool take_set_line_in_chunk(Reader& reader, std::string& name, std::string& description) {
    const char* chunk = reader.chunk_pointer();
    const size_t available = reader.chunk_remaining();
    if (available < 2) {
        return false;
    }
    const char* newline = static_cast<const char*>(std::memchr(chunk, '\n', available - 1));
    if (newline == nullptr) {
        return false;
    }
    const char* tab = static_cast<const char*>(std::memchr(chunk, '\t', static_cast<size_t>(newline - chunk)));
    if (tab == nullptr || std::memchr(tab + 1, '\t', static_cast<size_t>(newline - tab - 1)) != nullptr) {
        return false;
    }
    name.assign(chunk, tab);
    description.assign(tab + 1, newline);
    reader.skip(static_cast<size_t>(newline - chunk) + 1);
    return true;
}

// When the reader's chunk holds "name<TAB>description<TAB>" before its last
// byte (name and description free of tabs and newlines), moves past those
// bytes and returns true: what parsing the two fields and finding them equal
// would do. Returns false, having moved nothing, otherwise.
template<class Reader>
bool skip_repeated_fields(Reader& reader, const std::string& name, const std::string& description) {
    const size_t length = name.size() + 1 + description.size() + 1;
    if (length >= reader.chunk_remaining()) {
        return false;
    }
    const char* p = reader.chunk_pointer();
    if (std::memcmp(p, name.data(), name.size()) != 0 || p[name.size()] != '\t' ||
        std::memcmp(p + name.size() + 1, description.data(), description.size()) != 0 || p[length - 1] != '\t') {
        return false;
    }
    reader.skip(length);
    return true;
}

// Walks sets.tsv at path and its gzip copy path + ".gz" in step, checking
// that the plain file has exactly line_bytes.size() lines of the recorded
// lengths, that the copy repeats each name and description, and that its size
// column equals sizes. Calls callback(index, name, description) once per set,
// in order, after that line passed every check. Gzip content after the line
// matching the plain file's last line is not read. Throws std::runtime_error
// at the first fault; parse errors in either file name the plain path.
template<class Callback>
void check_set_details(const std::string& path, const std::vector<unsigned long long>& line_bytes,
                       const std::vector<unsigned long long>& sizes, Callback callback) {
    streamkit::RawFileReader plain_source(path.c_str());
    const std::string gzip_path = path + ".gz";
    streamkit::GzipFileReader gzip_source(gzip_path.c_str());
    streamkit::ReadAheadReader gzip_ahead(gzip_source, streamkit::default_buffer_size);
    streamkit::SerialBufferedReader<char, streamkit::RawFileReader*> plain(&plain_source,
                                                                           streamkit::default_buffer_size);
    streamkit::SerialBufferedReader<char, streamkit::ReadAheadReader*> gzip(&gzip_ahead,
                                                                            streamkit::default_buffer_size);

    const unsigned long long expected = line_bytes.size();
    bool plain_valid = plain.valid();
    bool gzip_valid = gzip.valid();
    unsigned long long lines_read = 0;

    std::string name;
    std::string description;
    if (plain_valid) {
        for (unsigned long long i = 0;; ++i) {
            const size_t start = plain.position();
            if (!take_set_line_in_chunk(plain, name, description)) {
                name = parse_string_field<FieldType::MIDDLE>(plain, plain_valid, path, i);
                description = parse_string_field<FieldType::LAST>(plain, plain_valid, path, i);
            }

            if (i == expected) {
                throw std::runtime_error("number of lines in '" + path +
                                         "' exceeds that expected from its '*.ranges.gz' file " +
                                         append_line_number(expected));
            }
            if (plain.position() - start - 1 != line_bytes[i]) {
                throw std::runtime_error("number of bytes per line in '" + path +
                                         "' is not the same as that expected from the '*.ranges.gz' file " +
                                         append_line_number(i));
            }
            if (!gzip_valid) {
                throw std::runtime_error("early termination of the Gzipped version of '" + path + "'" +
                                         append_line_number(i));
            }
            if (!skip_repeated_fields(gzip, name, description)) {
                if (parse_string_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != name) {
                    throw std::runtime_error("different name in '" + path + "' compared to its Gzipped version " +
                                             append_line_number(i));
                }
                if (parse_string_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != description) {
                    throw std::runtime_error("different description in '" + path +
                                             "' compared to its Gzipped version " + append_line_number(i));
                }
            }
            if (parse_integer_field<FieldType::LAST>(gzip, gzip_valid, path, i) != sizes[i]) {
                throw std::runtime_error("different size in '" + path +
                                         ".gz' compared to its '*.ranges.gz' file " + append_line_number(i));
            }

            callback(i, name, description);

            if (!plain_valid) {
                lines_read = i + 1;
                break;
            }
        }
    }

    if (lines_read != expected) {
        throw std::runtime_error("number of lines in '" + path +
                                 "' is less than that expected from its '*.ranges.gz' file " +
                                 append_line_number(lines_read));
    }
}

}  // namespace internal
}  // namespace tarvo

#endif
