// The lists of set indices of all keys (tokens or genes), as the token maps
// and the gene table hold them.
#ifndef TARVO_SET_LIST_HPP
#define TARVO_SET_LIST_HPP

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "tarvo/shared/index_array.hpp"
#include "tarvo/shared/large_array.hpp"

namespace tarvo {
namespace internal {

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
        lists_ = IndexArray::up_to(largest);
        // Every place is written below, once.
        lists_.resize(keys.size());
        lists_.visit([&](auto& lists) { scatter(keys, runs, lists); });
    }

    // Key k's sets; k must be below the key count built with.
    SetList operator[](std::size_t k) const {
        const std::size_t begin = starts_[k];
        return lists_.slice(begin, starts_[k + 1] - begin);
    }

    // The number of keys built with.
    std::size_t keys() const { return starts_.empty() ? 0 : starts_.size() - 1; }

private:
    template<class Keys, class Set>
    void scatter(const Keys& keys, const std::vector<std::pair<unsigned long long, std::size_t>>& runs,
                 LargeArray<Set>& lists) {
        std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
        std::size_t begin = 0;
        for (const auto& [set, end] : runs) {
            for (std::size_t k = begin; k < end; ++k) {
                lists[next[static_cast<std::size_t>(keys[k])]++] = static_cast<Set>(set);
            }
            begin = end;
        }
    }

    LargeArray<std::size_t> starts_;
    IndexArray lists_;
};

}  // namespace internal
}  // namespace tarvo

#endif
