#include "token_map.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "words.hpp"

namespace tarvo {
namespace internal {

namespace {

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

// The word of the token's bytes [at, at + 8) of [data, data + length),
// zero-padded past its end; reads no byte past the token.
std::uint64_t token_word(const char* data, size_t at, size_t length) {
    const size_t rest = length - at;
    return rest >= 8 ? load_le64(data + at) : load_le_partial(data + at, rest);
}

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

unsigned long long token_hash(const char* data, size_t length) {
    TokenHasher hasher;
    for (size_t at = 0; at < length; at += 8) {
        hasher.push_word(token_word(data, at, length));
    }
    return hasher.finish(length);
}

TokenMap::TokenMap() : streams_(stream_count()), sorted_(stream_count()) {}

// The key of the token [data, data + length): its hash (as token_hash gives
// it, so that it also chooses the token's stream) and the parts a table
// compares.
TokenMap::Key TokenMap::make_key(const char* data, size_t length) {
    TokenHasher hasher;
    for (size_t at = 0; at < length; at += 8) {
        hasher.push_word(token_word(data, at, length));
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

char* TokenMap::record(unsigned long long hash, unsigned long long set, size_t length) {
    if (finished_) {
        throw std::logic_error("a token map cannot grow once it is finished");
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
    char* room = record(token_hash(data, length), set, length);
    if (length > 0) {
        std::memcpy(room, data, length);
    }
}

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
        while (p < end) {
            const unsigned long long step = get_varint(p);
            set = step != 0 ? set + step - 1 : get_varint(p);
            const size_t length = static_cast<size_t>(get_varint(p));
            std::uint32_t table_hash;
            std::memcpy(&table_hash, p, 4);
            p += 4;
            // The block's slack lets the first word be loaded whole.
            std::uint64_t head = load_le64(p);
            if (length < 8) {
                head &= (std::uint64_t{1} << (8 * length)) - 1;
            }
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

// Each stream's distinct tokens are found with a table of its own, small
// enough to stay in cache; a token lives in one stream only.
void TokenMap::sort_stream(size_t index, SortScratch& scratch) {
    Stream& stream = streams_[index];
    SortedStream& sorted = sorted_[index];
    if (sorted.done) {
        return;
    }
    if (!stream.blocks.empty()) {
        stream.blocks.back().used = static_cast<size_t>(stream.next - stream.blocks.back().data.get());
    }
    if (max_set_ <= 0xFFFFFFFFULL) {
        collect_and_sort(stream, sorted.tokens, sorted.starts, sorted.narrow, scratch);
    } else {
        collect_and_sort(stream, sorted.tokens, sorted.starts, sorted.wide, scratch);
    }
    std::vector<Block>().swap(stream.blocks);
    stream.next = stream.limit = nullptr;
    sorted.done = true;
}

void TokenMap::finish() {
    if (finished_) {
        return;
    }
    SortScratch scratch;
    for (size_t index = 0; index < stream_count(); ++index) {
        sort_stream(index, scratch);
    }
    count_ = 0;
    for (const SortedStream& sorted : sorted_) {
        count_ += sorted.tokens.lengths.size();
    }
    finished_ = true;
}

void TokenMap::require_finished() const {
    if (!finished_) {
        throw std::logic_error("a token map is queried only once it is finished");
    }
}

size_t TokenMap::size() const {
    require_finished();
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
    require_finished();
    return find_key(make_key(token.data(), token.size()), sets);
}

void TokenMap::find_many(const std::string* tokens, size_t count, SetList* sets, unsigned char* found) const {
    require_finished();
    // A batch's keys are made and their home slots fetched into cache
    // before any of them is looked up.
    constexpr size_t batch = 16;
    Key keys[batch];
    for (size_t first = 0; first < count; first += batch) {
        const size_t size = std::min(batch, count - first);
        for (size_t k = 0; k < size; ++k) {
            const std::string& token = tokens[first + k];
            keys[k] = make_key(token.data(), token.size());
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

}  // namespace internal
}  // namespace tarvo
