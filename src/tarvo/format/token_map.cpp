/*
 * Records which sets contain each token, then answers lookups. While recording, add numbers
 * distinct tokens in order of first appearance, copies their bytes into one arena and appends each
 * token's number to a list of occurrences grouped into runs by set. finish turns those occurrences
 * into per-token set lists, after which adding throws; the queries throw before it. Recording and
 * lookup share find_slot, which probes the same hash table.
 */
#include "tarvo/format/token_map.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>


namespace tarvo {
namespace format {

namespace {

// A token's first slot in a table of `size` slots (a power of two).
size_t home_slot(std::uint32_t hash, size_t size) { return static_cast<size_t>(hash) & (size - 1); }

}  // namespace

// Allocates the first 1024 slots, since find_slot's mask needs a non-empty table.
TokenMap::TokenMap() { grow(); }

// Linear probing that wraps at the table's end. It stops at a match or a free slot, and add keeps
// at least half the slots free, so the loop ends.
inline size_t TokenMap::find_slot(const TokenKey& key) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = home_slot(key.hash, slots_.size());; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.token == 0) {
            return i;
        }
        if (slot.tag == key.tag && slot.head == key.head && slot.second == key.second) {
            if (key.length <= 16) {
                return i;
            }
            // The tag holds lengths below 255.
            const size_t token = slot.token - 1;
            // Lengths from 255 up share one tag value, so the real lengths must agree before
            // memcmp may read that many arena bytes.
            if ((key.length < 255 || lengths_[token] == key.length) &&
                std::memcmp(arena_.data() + offsets_[token] + 16, key.data + 16, key.length - 16) == 0) {
                return i;
            }
        }
    }
}

void TokenMap::grow() {
    LargeArray<Slot> grown(slots_.empty() ? 1024 : 2 * slots_.size(), Slot{0, 0, 0, 0, 0});
    const size_t mask = grown.size() - 1;
    for (const Slot& slot : slots_) {
        if (slot.token == 0) {
            continue;
        }
        // The home slot comes from the stored full hash because the tag has its low eight bits
        // replaced by the length. Tokens in the table are distinct, so the first free slot will
        // do.
        size_t i = home_slot(hashes_[slot.token - 1], grown.size());
        while (grown[i].token != 0) {
            i = (i + 1) & mask;
        }
        grown[i] = slot;
    }
    slots_.swap(grown);
}

void TokenMap::add(const TokenKey& key, unsigned long long set) {
    if (finished_) {
        throw std::logic_error("a token map cannot grow once it is finished");
    }
    size_t slot = find_slot(key);
    size_t token = slots_[slot].token;
    if (token != 0) {
        --token;
    } else {
        token = lengths_.size();
        // The slot stores the number plus one in 32 bits; one token more would wrap to 0, which
        // marks a free slot.
        if (token >= 0xFFFFFFFFULL) {
            throw std::length_error("too many tokens for the token map");
        }
        // With 1024 slots, the 513th token gives 2 * 513 = 1026 and doubles the table. Growing
        // moves entries, so the slot found earlier is stale.
        if (2 * (token + 1) > slots_.size()) {
            grow();
            slot = find_slot(key);
        }
        offsets_.push_back(arena_.size());
        arena_.append(key.data, key.length);
        lengths_.push_back(key.length);
        hashes_.push_back(key.hash);
        slots_[slot] = Slot{key.head, key.second, key.tag, static_cast<std::uint32_t>(token + 1), 0};
    }
    if (runs_.empty() || runs_.back().first != set) {
        runs_.emplace_back(set, occurrences_.size());
    }
    Slot& found = slots_[slot];
    // The current run's number plus one is runs_.size(), so equality means this set already has
    // the token. A new slot's 0 never matches, as a run exists by now.
    if (found.last_run == runs_.size()) {
        return;
    }
    found.last_run = runs_.size();
    occurrences_.push_back(static_cast<std::uint32_t>(token));
    runs_.back().second = occurrences_.size();
}

void TokenMap::add_many(const TokenKey* keys, size_t count, unsigned long long set) {
#if defined(__GNUC__)
    for (size_t k = 0; k < count; ++k) {
        __builtin_prefetch(&slots_[home_slot(keys[k].hash, slots_.size())]);
    }
#endif
    for (size_t k = 0; k < count; ++k) {
        add(keys[k], set);
    }
}

void TokenMap::finish() {
    if (finished_) {
        return;
    }
    // Without a worker, the build runs wholly on the calling thread.
    lists_.build(occurrences_, runs_, lengths_.size());
    // Swapping with an empty temporary releases the storage, which clearing might keep.
    LargeArray<std::uint32_t>().swap(occurrences_);
    std::vector<std::pair<unsigned long long, size_t>>().swap(runs_);
    finished_ = true;
}

void TokenMap::require_finished() const {
    if (!finished_) {
        throw std::logic_error("a token map is queried only once it is finished");
    }
}

size_t TokenMap::size() const {
    require_finished();
    return lengths_.size();
}

bool TokenMap::find(const std::string& token, SetList& sets) const {
    unsigned char found = 0;
    find_many(&token, 1, &sets, &found);
    return found != 0;
}

void TokenMap::find_many(const std::string* tokens, size_t count, SetList* sets, unsigned char* found) const {
    require_finished();
    // A batch's keys are made and their home slots fetched into cache
    // before any of them is looked up.
    constexpr size_t batch = 16;
    TokenKey keys[batch];
    for (size_t first = 0; first < count; first += batch) {
        const size_t size = std::min(batch, count - first);
        for (size_t k = 0; k < size; ++k) {
            const std::string& token = tokens[first + k];
            keys[k] = token_key(token.data(), token.size());
#if defined(__GNUC__)
            __builtin_prefetch(&slots_[home_slot(keys[k].hash, slots_.size())]);
#endif
        }
        for (size_t k = 0; k < size; ++k) {
            const Slot& slot = slots_[find_slot(keys[k])];
            found[first + k] = slot.token != 0;
            // A missing token leaves its entry in sets untouched, so callers must check found
            // first.
            if (slot.token != 0) {
                sets[first + k] = lists_[slot.token - 1];
            }
        }
    }
}

std::vector<std::pair<std::string, std::vector<unsigned long long>>> TokenMap::entries() const {
    require_finished();
    std::vector<std::pair<std::string, std::vector<unsigned long long>>> result;
    result.reserve(lengths_.size());
    for (size_t token = 0; token < lengths_.size(); ++token) {
        result.emplace_back(arena_.substr(offsets_[token], lengths_[token]), lists_[token].to_vector());
    }
    return result;
}

}  // namespace format
}  // namespace tarvo
