// Lists of set indices as the token maps and the gene table store them:
// 32 bits per index where every index fits, 64 bits otherwise. SetList
// borrows one list; SetLists holds the lists of all keys (tokens or genes).
#ifndef TARVO_SET_LIST_HPP
#define TARVO_SET_LIST_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tarvo/shared/large_array.hpp"

namespace tarvo {
namespace internal {

class SetList {
public:
    SetList() = default;
    // Exactly one of narrow and wide points at the size indices (either may
    // be null when size is 0).
    SetList(const std::uint32_t* narrow, const unsigned long long* wide, std::size_t size)
        : narrow_(narrow), wide_(wide), size_(size) {}

    std::size_t size() const { return size_; }
    unsigned long long operator[](std::size_t k) const { return narrow_ != nullptr ? narrow_[k] : wide_[k]; }

    // Asks for the first indices to be brought into cache.
    void prefetch() const {
#if defined(__GNUC__)
        if (narrow_ != nullptr) {
            __builtin_prefetch(narrow_);
        } else if (wide_ != nullptr) {
            __builtin_prefetch(wide_);
        }
#endif
    }

    std::vector<unsigned long long> to_vector() const {
        std::vector<unsigned long long> values(size_);
        for (std::size_t k = 0; k < size_; ++k) {
            values[k] = (*this)[k];
        }
        return values;
    }

    friend bool operator==(const SetList& list, const std::vector<unsigned long long>& other) {
        if (list.size_ != other.size()) {
            return false;
        }
        if (list.size_ == 0) {
            return true;
        }
        return list.narrow_ != nullptr ? std::equal(other.begin(), other.end(), list.narrow_)
                                       : std::equal(other.begin(), other.end(), list.wide_);
    }
    friend bool operator!=(const SetList& list, const std::vector<unsigned long long>& other) {
        return !(list == other);
    }

    friend bool operator==(const SetList& list, const SetList& other) {
        if (list.size_ != other.size_) {
            return false;
        }
        if (list.size_ == 0) {
            return true;
        }
        if (list.narrow_ != nullptr) {
            return other.narrow_ != nullptr ? std::equal(list.narrow_, list.narrow_ + list.size_, other.narrow_)
                                            : std::equal(list.narrow_, list.narrow_ + list.size_, other.wide_);
        }
        return other.narrow_ != nullptr ? std::equal(list.wide_, list.wide_ + list.size_, other.narrow_)
                                        : std::equal(list.wide_, list.wide_ + list.size_, other.wide_);
    }
    friend bool operator!=(const SetList& list, const SetList& other) { return !(list == other); }

private:
    const std::uint32_t* narrow_ = nullptr;
    const unsigned long long* wide_ = nullptr;
    std::size_t size_ = 0;
};

// The set lists of keys 0 to n - 1, built by a counting sort from
// occurrences recorded set after set, and then read only.
class SetLists {
public:
    // keys[k] is the key of occurrence k; runs holds, per set, its index and
    // where its occurrences end (they begin where the previous set's end).
    // Key k's list is then the sets of its occurrences, in their order.
    template<class Keys>
    void build(const Keys& keys, const std::vector<std::pair<unsigned long long, std::size_t>>& runs,
               std::size_t key_count) {
        starts_.assign(key_count + 1, 0);
        for (const auto key : keys) {
            ++starts_[static_cast<std::size_t>(key) + 1];
        }
        for (std::size_t k = 0; k < key_count; ++k) {
            starts_[k + 1] += starts_[k];
        }
        unsigned long long largest = 0;
        for (const auto& run : runs) {
            largest = std::max(largest, run.first);
        }
        if (largest <= 0xFFFFFFFFULL) {
            scatter(keys, runs, narrow_);
        } else {
            scatter(keys, runs, wide_);
        }
    }

    // Key k's sets; k must be below the key count built with.
    SetList operator[](std::size_t k) const {
        const std::size_t begin = starts_[k];
        const std::size_t size = starts_[k + 1] - begin;
        return wide_.empty() ? SetList(narrow_.data() + begin, nullptr, size)
                             : SetList(nullptr, wide_.data() + begin, size);
    }

    // The number of keys built with.
    std::size_t keys() const { return starts_.empty() ? 0 : starts_.size() - 1; }

private:
    template<class Keys, class Set>
    void scatter(const Keys& keys, const std::vector<std::pair<unsigned long long, std::size_t>>& runs,
                 LargeArray<Set>& lists) {
        std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
        // Every place is written below, once.
        lists.resize(keys.size());
        std::size_t begin = 0;
        for (const auto& [set, end] : runs) {
            for (std::size_t k = begin; k < end; ++k) {
                lists[next[static_cast<std::size_t>(keys[k])]++] = static_cast<Set>(set);
            }
            begin = end;
        }
    }

    LargeArray<std::size_t> starts_;
    LargeArray<std::uint32_t> narrow_;
    LargeArray<unsigned long long> wide_;
};

}  // namespace internal
}  // namespace tarvo

#endif
