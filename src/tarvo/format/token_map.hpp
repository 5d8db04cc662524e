// The token maps of a database's search indexes: each token of the set
// names (or descriptions) with the increasing list of the sets whose text
// yields it.
#ifndef TARVO_FORMAT_TOKEN_MAP_HPP
#define TARVO_FORMAT_TOKEN_MAP_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tarvo/format/large_array.hpp"
#include "tarvo/format/set_list.hpp"
#include "tarvo/format/words.hpp"

namespace tarvo {
namespace format {

// What a token map's table knows of a token: its bytes, its first and
// second eight bytes as words (zero-padded), a 32-bit hash, and a tag of
// hash bits above those that choose the token's home slot, along with its
// length (up to 255).
struct TokenKey {
    const char* data;
    size_t length;
    std::uint64_t head;
    std::uint64_t second;
    std::uint32_t tag;
    std::uint32_t hash;
};

// The key of the token [data, data + length), which is read and no byte
// past it: a multiply-and-fold hash over its 8-byte words, then the length.
inline TokenKey token_key(const char* data, size_t length) {
    const auto word = [&](size_t at) {
        return length - at >= 8 ? load_le64(data + at) : load_le_partial(data + at, length - at);
    };
    const std::uint64_t head = length > 0 ? word(0) : 0;
    const std::uint64_t second = length > 8 ? word(8) : 0;
    unsigned long long hash = head * 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 32;
    for (size_t at = 8; at < length; at += 8) {
        hash = (hash ^ (at == 8 ? second : word(at))) * 0xC4CEB9FE1A85EC53ULL;
        hash ^= hash >> 32;
    }
    hash ^= 0x9E3779B97F4A7C15ULL * (length + 1);
    hash ^= hash >> 29;
    hash *= 0xBF58476D1CE4E5B9ULL;
    hash ^= hash >> 32;
    const std::uint32_t table_hash = static_cast<std::uint32_t>(hash);
    const std::uint32_t tag =
        (table_hash & 0xFFFFFF00U) | static_cast<std::uint32_t>(length < 255 ? length : 255);
    return TokenKey{data, length, head, second, tag, table_hash};
}

// Token -> indices of the sets whose text yields it, each list in the order
// recorded (strictly increasing when sets are recorded in increasing order).
//
// A map is first recorded into, then finished, then queried. Recording
// finds each token in an open-addressing table of the distinct tokens and
// appends its number to one list of occurrences, set after set; finishing
// sorts the occurrences by token (a counting sort) into one array of set
// lists, 32 bits per set index where they fit.
class TokenMap {
public:
    TokenMap();

    // Records set under the token of key, unless it is the last set
    // recorded for that token. Throws std::logic_error once the map is
    // finished.
    void add(const TokenKey& key, unsigned long long set);
    void add(const char* data, size_t length, unsigned long long set) { add(token_key(data, length), set); }
    // add() for each of `count` keys of one set, in order; neighbouring
    // additions overlap their memory accesses.
    void add_many(const TokenKey* keys, size_t count, unsigned long long set);

    // Makes room for this many occurrences (a token recorded for a set), so
    // that recording need not grow (and copy) them.
    void reserve(size_t occurrences) { occurrences_.reserve(occurrences); }

    // Ends recording and builds the lists.
    void finish();
    bool finished() const { return finished_; }

    // Queries, once finished (std::logic_error before).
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

private:
    // A table entry: the token's first sixteen bytes (zero-padded), a tag
    // of hash bits and the length (up to 255), the token's number plus one
    // (0 for a free slot) and, while recording, the run of the set it was
    // last recorded for, plus one. Tokens of up to sixteen bytes compare
    // within it, and recording a token already seen touches nothing else.
    struct alignas(32) Slot {
        std::uint64_t head;
        std::uint64_t second;
        std::uint32_t tag;
        std::uint32_t token;
        std::uint64_t last_run;
    };
    // The slot holding key's token, or the free slot where it would go.
    size_t find_slot(const TokenKey& key) const;
    void grow();
    void require_finished() const;

    // Distinct tokens: token t is bytes [offsets_[t], offsets_[t] + lengths_[t])
    // of arena_, found through slots_ (at most half full).
    LargeArray<Slot> slots_;
    std::string arena_;
    std::vector<size_t> offsets_;
    std::vector<size_t> lengths_;
    std::vector<std::uint32_t> hashes_;

    // While recording: the tokens' numbers, set after set; per set, its
    // index and where its occurrences end.
    LargeArray<std::uint32_t> occurrences_;
    std::vector<std::pair<unsigned long long, size_t>> runs_;

    // Once finished: the tokens' lists.
    bool finished_ = false;
    SetLists lists_;
};

}  // namespace format
}  // namespace tarvo

#endif
