// The token maps of a database's search indexes: each token of the set
// names (or descriptions) with the increasing list of the sets whose text
// yields it.
#ifndef TARVO_TOKEN_MAP_HPP
#define TARVO_TOKEN_MAP_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "set_list.hpp"

namespace tarvo {
namespace internal {

// Hash of a token fed as its 8-byte words in little-endian order (the last
// one zero-padded): a multiply-and-fold over the words, then the length. The
// first word is kept whole for a table's in-slot comparison.
class TokenHasher {
public:
    void push_word(std::uint64_t word) {
        if (words_++ == 0) {
            head_ = word;
            hash_ = word * 0xFF51AFD7ED558CCDULL;
        } else {
            hash_ = (hash_ ^ word) * 0xC4CEB9FE1A85EC53ULL;
        }
        hash_ ^= hash_ >> 32;
    }
    // Returns the hash; head() is valid after it.
    unsigned long long finish(size_t length) {
        if (words_ == 0) {
            push_word(0);
        }
        unsigned long long hash = hash_ ^ (0x9E3779B97F4A7C15ULL * (length + 1));
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9ULL;
        hash ^= hash >> 32;
        return hash;
    }
    std::uint64_t head() const { return head_; }

private:
    std::uint64_t head_ = 0;
    unsigned long long hash_ = 0;
    size_t words_ = 0;
};

// The hash TokenHasher gives the token [data, data + length).
unsigned long long token_hash(const char* data, size_t length);

// Token -> indices of the sets whose text yields it, each list in the order
// recorded (strictly increasing when sets are recorded in increasing order).
//
// A map is first recorded into, then finished, then queried. Recording
// appends each (set, token) occurrence to one of 64 byte streams chosen by
// the token's hash, which is cheap whatever the number of distinct tokens.
// Finishing sorts the streams one by one, each small enough for its table to
// stay in cache, into a table of the stream's distinct tokens and an array
// of their set lists (32 bits per set index where they fit); a lookup goes
// to the stream of the token's hash. Occurrences are kept only until then,
// so the map can hold every occurrence of a large sets file for a while (a
// few bytes more than the token each).
class TokenMap {
public:
    TokenMap();

    // Records set under the token [data, data + length), unless it is
    // already the last set recorded for that token. Throws std::logic_error
    // once the map is finished.
    void add(const char* data, size_t length, unsigned long long set);

    // add() for a token whose hash (token_hash) is known: records the
    // occurrence and returns where the caller is to write the token's
    // `length` bytes; whole 8-byte words may be written up to 8 bytes past
    // them.
    char* record(unsigned long long hash, unsigned long long set, size_t length);

    // Finishing can be shared among threads: sort_stream(i) for any i below
    // stream_count(), different i on different threads at once, then
    // finish(), which sorts the streams left and ends recording.
    struct SortScratch {
        std::vector<std::uint32_t> tokens;
        std::vector<unsigned long long> sets;
        std::vector<unsigned long long> last_set;
    };
    static constexpr size_t stream_count() { return size_t{1} << stream_bits; }
    void sort_stream(size_t index, SortScratch& scratch);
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

        // The slot holding key's token, or the free slot where it would go,
        // or no_slot in a table without slots.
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
        bool done = false;
        Table tokens;
        std::vector<size_t> starts;
        std::vector<std::uint32_t> narrow;
        std::vector<unsigned long long> wide;
    };

    static Key make_key(const char* data, size_t length);
    static Key table_key(const char* data, size_t length, std::uint64_t head, std::uint32_t table_hash);
    bool find_key(const Key& key, SetList& sets) const;
    void require_finished() const;
    // Reads the occurrences of a stream into its table of distinct tokens
    // and sorts each token's sets (once per set) into sorted, token t's from
    // starts[t].
    template<class Set>
    static void collect_and_sort(const Stream& stream, Table& local, std::vector<size_t>& starts,
                                 std::vector<Set>& sorted, SortScratch& scratch);

    std::vector<Stream> streams_;
    std::vector<SortedStream> sorted_;
    unsigned long long max_set_ = 0;
    bool finished_ = false;
    size_t count_ = 0;
};

}  // namespace internal
}  // namespace tarvo

#endif
