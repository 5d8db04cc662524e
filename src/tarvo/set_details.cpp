#include "set_details.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo {
namespace internal {

// Hash of a token fed as its 8-byte little-endian words (the last one
// zero-padded): a multiply-and-fold over the words, then the length. The
// first word is kept whole for the table's in-slot comparison.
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

namespace {

// For each byte value: the byte a token keeps (ASCII letters lower-cased,
// digits and the dash unchanged), or 0 for a separator. Computed without the
// locale so that bytes of 128 and above always separate.
constexpr std::array<char, 256> make_token_bytes() {
    std::array<char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-') {
            table[b] = static_cast<char>(b);
        } else if (b >= 'A' && b <= 'Z') {
            table[b] = static_cast<char>(b - 'A' + 'a');
        }
    }
    return table;
}

constexpr std::array<char, 256> token_bytes = make_token_bytes();

// add_tokens lower-cases by setting bit 5, which must give what the table keeps.
constexpr bool kept_bytes_are_bit5_set() {
    for (int b = 0; b < 256; ++b) {
        if (token_bytes[b] != 0 && token_bytes[b] != static_cast<char>(b | 0x20)) {
            return false;
        }
    }
    return true;
}
static_assert(kept_bytes_are_bit5_set(), "token bytes are not the text's bytes with bit 5 set");

constexpr size_t no_slot = static_cast<size_t>(-1);

// A token's first slot in a table of `size` slots (a power of two).
size_t home_slot(std::uint32_t table_hash, size_t size) {
    return static_cast<size_t>(table_hash) & (size - 1);
}

// Writes value as a varint at p (at most 10 bytes); returns the end.
char* put_varint(char* p, unsigned long long value) {
    while (value >= 0x80) {
        *p++ = static_cast<char>(value | 0x80);
        value >>= 7;
    }
    *p++ = static_cast<char>(value);
    return p;
}

unsigned long long get_varint(const char*& p) {
    unsigned long long value = 0;
    for (unsigned shift = 0;; shift += 7) {
        const unsigned char byte = static_cast<unsigned char>(*p++);
        value |= static_cast<unsigned long long>(byte & 0x7F) << shift;
        if (byte < 0x80) {
            return value;
        }
    }
}

}  // namespace

namespace {

// The word of the token's bytes [at, at + 8) of [data, data + length),
// zero-padded past its end; `readable` bytes from data may be read.
std::uint64_t token_word(const char* data, size_t at, size_t length, size_t readable) {
    std::uint64_t word = 0;
    const size_t rest = length - at;
    if (rest >= 8) {
        std::memcpy(&word, data + at, 8);
    } else if (at + 8 <= readable) {
        std::memcpy(&word, data + at, 8);
        word &= (std::uint64_t{1} << (8 * rest)) - 1;
    } else {
        std::memcpy(&word, data + at, rest);
    }
    return word;
}

}  // namespace

// The key of the token [data, data + length): its hash (as add_tokens
// computes it, so that it also chooses the token's stream) and the parts a
// table compares.
TokenMap::Key TokenMap::make_key(const char* data, size_t length, size_t readable) {
    TokenHasher hasher;
    for (size_t at = 0; at < length; at += 8) {
        hasher.push_word(token_word(data, at, length, readable));
    }
    const unsigned long long hash = hasher.finish(length);
    Key key = table_key(data, length, hasher.head(), static_cast<std::uint32_t>(hash));
    key.hash = hash;
    return key;
}

// A table looks a token up by the low 32 bits of its hash (the top bits
// chose its stream): the low bits give its home slot, the others its tag
// along with its length (up to 255).
TokenMap::Key TokenMap::table_key(const char* data, size_t length, std::uint64_t head, std::uint32_t table_hash) {
    Key key{data, length, head, 0, table_hash, 0};
    key.tag = (table_hash & 0xFFFFFF00U) | static_cast<std::uint32_t>(std::min<size_t>(length, 255));
    return key;
}

size_t TokenMap::Table::find_slot(const Key& key) const {
    if (slots.empty()) {
        return no_slot;
    }
    const size_t mask = slots.size() - 1;
    for (size_t i = home_slot(key.table_hash, slots.size());; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        if (slot.token == 0) {
            return i;
        }
        if (slot.tag == key.tag && slot.head == key.head) {
            if (key.length <= 8) {
                return i;
            }
            const size_t token = slot.token - 1;
            if (lengths[token] == key.length &&
                std::memcmp(arena.data() + offsets[token] + 8, key.data + 8, key.length - 8) == 0) {
                return i;
            }
        }
    }
}

void TokenMap::Table::grow() {
    std::vector<Slot> grown(slots.empty() ? 1024 : 2 * slots.size(), Slot{0, 0, 0});
    const size_t mask = grown.size() - 1;
    for (const Slot& slot : slots) {
        if (slot.token == 0) {
            continue;
        }
        size_t i = home_slot(hashes[slot.token - 1], grown.size());
        while (grown[i].token != 0) {
            i = (i + 1) & mask;
        }
        grown[i] = slot;
    }
    slots.swap(grown);
}

size_t TokenMap::Table::insert(const Key& key, bool& added) {
    size_t slot = find_slot(key);
    if (slot != no_slot && slots[slot].token != 0) {
        added = false;
        return slots[slot].token - 1;
    }
    const size_t token = lengths.size();
    if (token >= 0xFFFFFFFFULL) {
        throw std::length_error("too many tokens for the token map");
    }
    if (2 * (token + 1) > slots.size()) {
        grow();
        slot = find_slot(key);
    }
    slots[slot] = Slot{key.head, key.tag, static_cast<std::uint32_t>(token + 1)};
    offsets.push_back(arena.size());
    arena.append(key.data, key.length);
    lengths.push_back(key.length);
    hashes.push_back(key.table_hash);
    added = true;
    return token;
}

char* TokenMap::stream_for(unsigned long long hash, unsigned long long set, size_t length) {
    if (finished_) {
        throw std::logic_error("a token map cannot grow once it has been queried");
    }
    if (streams_.empty()) {
        streams_.resize(size_t{1} << stream_bits);
    }
    Stream& stream = streams_[static_cast<size_t>(hash >> (64 - stream_bits))];
    // Room for the set (up to two varints), the length, the table hash, the
    // token, and the slack that whole-word writes and reads may touch.
    const size_t most = 30 + 4 + length + 2 * 8;
    if (static_cast<size_t>(stream.limit - stream.next) < most) {
        stream.new_block(most);
    }
    char* p = stream.next;
    if (set >= stream.last_set && set - stream.last_set < ~0ULL) {
        p = put_varint(p, set - stream.last_set + 1);
    } else {
        p = put_varint(p, 0);
        p = put_varint(p, set);
    }
    stream.last_set = set;
    max_set_ = std::max(max_set_, set);
    p = put_varint(p, length);
    const std::uint32_t table_hash = static_cast<std::uint32_t>(hash);
    std::memcpy(p, &table_hash, 4);
    p += 4;
    stream.next = p + length;
    return p;
}

void TokenMap::Stream::new_block(size_t most) {
    if (!blocks.empty()) {
        blocks.back().used = static_cast<size_t>(next - blocks.back().data.get());
    }
    // Blocks double up to a bound, so that a small map stays small and a
    // large one is never copied.
    const size_t previous = blocks.empty() ? 0 : blocks.back().capacity;
    const size_t capacity = std::max(most, std::min(std::max<size_t>(2 * previous, 4096), max_block));
    blocks.push_back(Block{std::unique_ptr<char[]>(new char[capacity]), 0, capacity});
    next = blocks.back().data.get();
    limit = next + capacity;
}

void TokenMap::add(const char* data, size_t length, unsigned long long set) {
    char* room = stream_for(make_key(data, length, length).hash, set, length);
    if (length > 0) {
        std::memcpy(room, data, length);
    }
}

namespace {

// Counting sort of one stream's (token, set) pairs, given as tokens[k]
// (0 to count - 1 within the stream) and sets[k], by token: `sorted`
// receives the sets token after token, starts[t] where token t's begin
// (count + 1 entries).
template<class Set>
void sort_token_sets(const std::vector<std::uint32_t>& tokens, const std::vector<unsigned long long>& sets,
                     size_t count, std::vector<size_t>& starts, std::vector<Set>& sorted) {
    starts.assign(count + 1, 0);
    for (std::uint32_t token : tokens) {
        ++starts[token + 1];
    }
    for (size_t t = 0; t < count; ++t) {
        starts[t + 1] += starts[t];
    }
    std::vector<size_t> next(starts.begin(), starts.end() - 1);
    sorted.resize(sets.size());
    for (size_t k = 0; k < tokens.size(); ++k) {
        sorted[next[tokens[k]]++] = static_cast<Set>(sets[k]);
    }
}

}  // namespace

template<class Set>
void TokenMap::collect_and_sort(const Stream& stream, Table& local, std::vector<size_t>& starts,
                                std::vector<Set>& sorted, SortScratch& scratch) {
    std::vector<std::uint32_t>& tokens = scratch.tokens;
    std::vector<unsigned long long>& sets = scratch.sets;
    std::vector<unsigned long long>& last_set = scratch.last_set;
    tokens.clear();
    sets.clear();
    last_set.clear();
    unsigned long long set = 0;
    for (const Block& block : stream.blocks) {
        const char* p = block.data.get();
        const char* end = p + block.used;
        const char* readable_end = p + block.capacity;
        while (p < end) {
            const unsigned long long step = get_varint(p);
            set = step != 0 ? set + step - 1 : get_varint(p);
            const size_t length = static_cast<size_t>(get_varint(p));
            std::uint32_t table_hash;
            std::memcpy(&table_hash, p, 4);
            p += 4;
            const std::uint64_t head = token_word(p, 0, length, static_cast<size_t>(readable_end - p));
            bool added = false;
            const size_t token = local.insert(table_key(p, length, head, table_hash), added);
            p += length;
            if (added) {
                last_set.push_back(set);
            } else if (last_set[token] == set) {
                continue;
            }
            last_set[token] = set;
            tokens.push_back(static_cast<std::uint32_t>(token));
            sets.push_back(set);
        }
    }
    sort_token_sets(tokens, sets, local.lengths.size(), starts, sorted);
}

size_t TokenMap::stream_count() const {
    return finished_ ? 0 : streams_.size();
}

// Each stream's distinct tokens are found with a table of its own, small
// enough to stay in cache; a token lives in one stream only.
void TokenMap::sort_stream(size_t index, SortScratch& scratch) const {
    if (sorted_.size() != streams_.size()) {
        throw std::logic_error("sort_stream() before prepare_sort()");
    }
    Stream& stream = streams_[index];
    SortedStream& sorted = sorted_[index];
    if (!stream.blocks.empty()) {
        stream.blocks.back().used = static_cast<size_t>(stream.next - stream.blocks.back().data.get());
    }
    if (max_set_ <= 0xFFFFFFFFULL) {
        collect_and_sort(stream, sorted.tokens, sorted.starts, sorted.narrow, scratch);
    } else {
        collect_and_sort(stream, sorted.tokens, sorted.starts, sorted.wide, scratch);
    }
    std::vector<Block>().swap(stream.blocks);
}

void TokenMap::prepare_sort() const {
    sorted_.clear();
    sorted_.resize(streams_.size());
}

void TokenMap::end_sort() const {
    finished_ = true;
    count_ = 0;
    for (const SortedStream& sorted : sorted_) {
        count_ += sorted.tokens.lengths.size();
    }
    std::vector<Stream>().swap(streams_);
}

void TokenMap::finish() const {
    prepare_sort();
    SortScratch scratch;
    for (size_t index = 0; index < streams_.size(); ++index) {
        sort_stream(index, scratch);
    }
    end_sort();
}

size_t TokenMap::size() const {
    if (!finished_) {
        finish();
    }
    return count_;
}

bool TokenMap::find_key(const Key& key, SetList& sets) const {
    const SortedStream& sorted = sorted_[static_cast<size_t>(key.hash >> (64 - stream_bits))];
    const size_t slot = sorted.tokens.find_slot(key);
    if (slot == no_slot || sorted.tokens.slots[slot].token == 0) {
        return false;
    }
    const size_t index = sorted.tokens.slots[slot].token - 1;
    const size_t begin = sorted.starts[index];
    const size_t size = sorted.starts[index + 1] - begin;
    sets = sorted.wide.empty() ? SetList(sorted.narrow.data() + begin, nullptr, size)
                               : SetList(nullptr, sorted.wide.data() + begin, size);
    return true;
}

bool TokenMap::find(const std::string& token, SetList& sets) const {
    if (!finished_) {
        finish();
    }
    if (sorted_.empty()) {
        return false;
    }
    return find_key(make_key(token.data(), token.size(), token.size()), sets);
}

void TokenMap::find_many(const std::string* tokens, size_t count, SetList* sets, unsigned char* found) const {
    if (!finished_) {
        finish();
    }
    if (sorted_.empty()) {
        std::fill(found, found + count, static_cast<unsigned char>(0));
        return;
    }
    // A batch's keys are made and their home slots fetched into cache
    // before any of them is looked up.
    constexpr size_t batch = 16;
    Key keys[batch];
    for (size_t first = 0; first < count; first += batch) {
        const size_t size = std::min(batch, count - first);
        for (size_t k = 0; k < size; ++k) {
            const std::string& token = tokens[first + k];
            keys[k] = make_key(token.data(), token.size(), token.size());
#if defined(__GNUC__)
            const Table& table = sorted_[static_cast<size_t>(keys[k].hash >> (64 - stream_bits))].tokens;
            if (!table.slots.empty()) {
                __builtin_prefetch(&table.slots[home_slot(keys[k].table_hash, table.slots.size())]);
            }
#endif
        }
        for (size_t k = 0; k < size; ++k) {
            found[first + k] = find_key(keys[k], sets[first + k]) ? 1 : 0;
        }
    }
}

std::vector<std::pair<std::string, std::vector<unsigned long long>>> TokenMap::entries() const {
    std::vector<std::pair<std::string, std::vector<unsigned long long>>> result;
    result.reserve(size());
    for (const SortedStream& sorted : sorted_) {
        const Table& tokens = sorted.tokens;
        for (size_t token = 0; token < tokens.lengths.size(); ++token) {
            std::string text(tokens.arena, tokens.offsets[token], tokens.lengths[token]);
            SetList sets;
            find(text, sets);
            result.emplace_back(std::move(text), sets.to_vector());
        }
    }
    return result;
}

namespace {

#if defined(__SSE2__)
// Bit k set when byte k of the 16 at p is not a token byte.
inline unsigned separator_mask(const unsigned char* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A letter's lower-case offset from 'a' is at most 25, a digit's offset
    // from '0' at most 9, as unsigned bytes.
    const __m128i letter_offset = _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i digit_offset = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i letter = _mm_cmpeq_epi8(_mm_min_epu8(letter_offset, _mm_set1_epi8(25)), letter_offset);
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(digit_offset, _mm_set1_epi8(9)), digit_offset);
    const __m128i dash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'));
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), dash))) & 0xFFFFU;
}
#endif

// The end of the token that starts at i, a token byte of [bytes, bytes +
// size); `readable` bytes from bytes may be read.
inline size_t token_end(const unsigned char* bytes, size_t i, size_t size, size_t readable) {
#if defined(__SSE2__)
    while (i + 16 <= readable) {
        const unsigned separators = separator_mask(bytes + i);
        if (separators != 0) {
            return std::min(size, i + static_cast<size_t>(__builtin_ctz(separators)));
        }
        i += 16;
        if (i >= size) {
            return size;
        }
    }
#endif
    while (i < size && token_bytes[bytes[i]] != 0) {
        ++i;
    }
    return i;
}

}  // namespace

// Every byte a token keeps is the text's byte with bit 5 set (upper-case
// letters gain it; lower-case letters, digits and the dash have it), so a
// token's words are lower-cased eight bytes at a time for its hash, and it
// is written lower-cased straight into the map's stream for that hash.
void add_tokens(unsigned long long set_index, const char* text, size_t size, size_t readable, TokenMap& tokens) {
    constexpr std::uint64_t lower = 0x2020202020202020ULL;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        while (i < size && token_bytes[bytes[i]] == 0) {
            ++i;
        }
        if (i == size) {
            break;
        }
        const size_t start = i;
        i = token_end(bytes, i, size, readable);
        const size_t length = i - start;
        // The token's words, lower-cased, the last one zero-padded.
        const size_t rest = length % 8;
        const size_t whole = start + (length - rest);
        auto word_at = [&](size_t at) {
            std::uint64_t word;
            if (at < whole) {
                std::memcpy(&word, bytes + at, 8);
                return word | lower;
            }
            word = 0;
            if (at + 8 <= readable) {
                std::memcpy(&word, bytes + at, 8);
            } else {
                std::memcpy(&word, bytes + at, rest);
            }
            return (word | lower) & ((std::uint64_t{1} << (8 * rest)) - 1);
        };
        TokenHasher hasher;
        for (size_t at = start; at < i; at += 8) {
            hasher.push_word(word_at(at));
        }
        // The stream has room for whole words past the token's end.
        char* room = tokens.stream_for(hasher.finish(length), set_index, length);
        for (size_t at = start; at < i; at += 8) {
            const std::uint64_t word = word_at(at);
            std::memcpy(room + (at - start), &word, 8);
        }
    }
}

void add_tokens(unsigned long long set_index, const std::string& text, TokenMap& tokens) {
    add_tokens(set_index, text.data(), text.size(), text.size(), tokens);
}

}  // namespace internal
}  // namespace tarvo
