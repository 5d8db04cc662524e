// The sets file of a database: sets.tsv (name, description), its gzip copy
// sets.tsv.gz (name, description, size) and the tokens that set names and
// descriptions yield for the search indexes.
#ifndef TARVO_SET_DETAILS_HPP
#define TARVO_SET_DETAILS_HPP

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../streamkit/buffered_reader.hpp"
#include "../streamkit/reader.hpp"
#include "field_parsing.hpp"
#include "set_list.hpp"

namespace tarvo {
namespace internal {

class TokenHasher;

// Token -> indices of the sets whose text yields it, each list in the order
// recorded (strictly increasing when sets are visited in increasing order).
//
// Recording appends each (set, token) occurrence to one of 64 byte streams
// chosen by the token's hash, which is cheap whatever the number of distinct
// tokens; the first query (size, find, entries) then goes through the
// streams one by one, each small enough for its table to stay in cache,
// and builds one table of distinct tokens and one array of per-token set
// lists (32 bits per set index where they fit). Occurrences are kept only
// until then, so the map can hold every occurrence of a large sets file for
// a while (a few bytes more than the token each).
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

    // Every token with its sets, in no particular order.
    std::vector<std::pair<std::string, std::vector<unsigned long long>>> entries() const;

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
        unsigned long long hash;
    };
    // Distinct tokens: token i is bytes [offsets[i], offsets[i] + lengths[i])
    // of arena, found through slots (at most half full).
    struct Table {
        std::string arena;
        std::vector<size_t> offsets;
        std::vector<size_t> lengths;
        std::vector<unsigned long long> hashes;
        std::vector<Slot> slots;

        size_t find_slot(const Key& key) const;
        // The token's number, added if absent; `added` tells which.
        size_t insert(const Key& key, bool& added);
        void grow();
        // Empties the table, keeping its capacity.
        void clear();
    };
    // Recorded occurrences: per occurrence the set (as a varint difference
    // from the stream's previous set plus one, or 0 and the set itself),
    // the token's length (varint) and its bytes.
    struct Stream {
        std::vector<char> bytes;  // [0, used) hold occurrences
        size_t used = 0;
        unsigned long long last_set = 0;
    };

    // `readable` bytes from data may be read (at least length).
    static Key make_key(const char* data, size_t length, size_t readable);
    static Key make_key(const char* data, size_t length, TokenHasher& hasher);
    // Records the occurrence's set and length in the stream of `hash` and
    // returns where the caller is to write the token's `length` bytes.
    char* stream_for(unsigned long long hash, unsigned long long set, size_t length);
    void finish() const;

    friend void add_tokens(unsigned long long set_index, const std::string& text, TokenMap& tokens);

    mutable std::vector<Stream> streams_;
    unsigned long long max_set_ = 0;
    mutable bool finished_ = false;
    mutable Table table_;
    // The sets of token i are sets_[starts_[i], starts_[i + 1]).
    mutable std::vector<size_t> starts_;
    mutable std::vector<std::uint32_t> narrow_sets_;
    mutable std::vector<unsigned long long> wide_sets_;
};

// Splits text into tokens and records set_index once under each distinct
// token. A token is a maximal run of ASCII letters (lower-cased), digits and
// dashes; every other byte, including every byte of 128 and above, separates
// tokens whatever the locale. Callers must visit sets in increasing index
// order, which keeps every list in the map strictly increasing.
void add_tokens(unsigned long long set_index, const std::string& text, TokenMap& tokens);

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
    streamkit::SerialBufferedReader<char, streamkit::RawFileReader*> plain(&plain_source,
                                                                           streamkit::default_buffer_size);
    streamkit::SerialBufferedReader<char, streamkit::GzipFileReader*> gzip(&gzip_source,
                                                                           streamkit::default_buffer_size);

    const unsigned long long expected = line_bytes.size();
    bool plain_valid = plain.valid();
    bool gzip_valid = gzip.valid();
    unsigned long long lines_read = 0;

    if (plain_valid) {
        for (unsigned long long i = 0;; ++i) {
            const size_t start = plain.position();
            const std::string name = parse_string_field<FieldType::MIDDLE>(plain, plain_valid, path, i);
            const std::string description = parse_string_field<FieldType::LAST>(plain, plain_valid, path, i);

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
            if (parse_string_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != name) {
                throw std::runtime_error("different name in '" + path + "' compared to its Gzipped version " +
                                         append_line_number(i));
            }
            if (parse_string_field<FieldType::MIDDLE>(gzip, gzip_valid, path, i) != description) {
                throw std::runtime_error("different description in '" + path +
                                         "' compared to its Gzipped version " + append_line_number(i));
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
