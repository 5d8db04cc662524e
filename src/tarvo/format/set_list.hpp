// The lists of set indices of all keys (tokens or genes), as the token maps
// and the gene table hold them.
#ifndef TARVO_FORMAT_SET_LIST_HPP
#define TARVO_FORMAT_SET_LIST_HPP

#include <algorithm>
#include <cstddef>
#include <future>
#include <utility>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/format/index_array.hpp"
#include "tarvo/format/large_array.hpp"

namespace tarvo {
namespace format {

// The set lists of keys 0 to n - 1, built by a counting sort from
// occurrences recorded set after set, and then read only.
class SetLists {
public:
    // keys[k] is the key of occurrence k; runs holds, per set, its index and
    // where its occurrences end (they begin where the previous set's end).
    // Key k's list is then the sets of its occurrences, in their order.
    // With a worker, and occurrences enough to be worth it, the later half
    // of the runs is counted and placed on the worker while the caller does
    // the earlier half; the lists are the same either way.
    template<class Keys>
    void build(const Keys& keys, const std::vector<std::pair<unsigned long long, std::size_t>>& runs,
               std::size_t key_count, streamkit::Worker* worker = nullptr) {
        unsigned long long largest = 0;
        for (const auto& run : runs) {
            largest = std::max(largest, run.first);
        }
        // The first run of the later half, and its first occurrence.
        std::size_t split_run = runs.size();
        std::size_t split_at = keys.size();
        if (worker != nullptr && keys.size() >= min_split_occurrences) {
            const auto middle = std::lower_bound(
                runs.begin(), runs.end(), keys.size() / 2,
                [](const std::pair<unsigned long long, std::size_t>& run, std::size_t at) { return run.second < at; });
            if (middle != runs.end()) {
                split_run = static_cast<std::size_t>(middle - runs.begin()) + 1;
                split_at = middle->second;
            }
        }
        starts_.assign(key_count + 1, 0);
        // The later half's counts, on the worker; none without a split.
        std::vector<std::size_t> later(split_at < keys.size() ? key_count : 0, 0);
        on_both(worker, !later.empty(), [&] { count(keys, split_at, keys.size(), later.data()); },
                [&] { count(keys, 0, split_at, &starts_[1]); });
        // The earlier half's places start each key's list, the later
        // half's follow them.
        std::vector<std::size_t> next(key_count);
        std::size_t total = 0;
        for (std::size_t k = 0; k < key_count; ++k) {
            const std::size_t earlier = starts_[k + 1];
            next[k] = total;
            total += earlier;
            if (!later.empty()) {
                const std::size_t later_count = later[k];
                later[k] = total;
                total += later_count;
            }
            starts_[k + 1] = total;
        }
        lists_ = IndexArray::up_to(largest);
        // Every place is written below, once.
        lists_.resize(keys.size());
        lists_.visit([&](auto& lists) {
            on_both(worker, !later.empty(), [&] { scatter(keys, runs, split_run, runs.size(), later, lists); },
                    [&] { scatter(keys, runs, 0, split_run, next, lists); });
        });
    }

    // Below this many occurrences the lists are built on the caller alone.
    static constexpr std::size_t min_split_occurrences = std::size_t{1} << 16;

    // Key k's sets; k must be below the key count built with.
    SetList operator[](std::size_t k) const {
        const std::size_t begin = starts_[k];
        return lists_.slice(begin, starts_[k + 1] - begin);
    }

    // The number of keys built with.
    std::size_t keys() const { return starts_.empty() ? 0 : starts_.size() - 1; }

private:
    // Runs `later` on the worker (when `split`) while the caller runs
    // `earlier`, and waits for both; what either threw is thrown, the
    // caller's first.
    template<class Later, class Earlier>
    static void on_both(streamkit::Worker* worker, bool split, Later later, Earlier earlier) {
        if (!split) {
            earlier();
            return;
        }
        std::future<void> done = worker->run(later);
        try {
            earlier();
        } catch (...) {
            done.wait();
            throw;
        }
        streamkit::await(done);
    }

    // Adds one to counts[key] for each occurrence in [begin, end).
    template<class Keys>
    static void count(const Keys& keys, std::size_t begin, std::size_t end, std::size_t* counts) {
        for (std::size_t k = begin; k < end; ++k) {
            ++counts[static_cast<std::size_t>(keys[k])];
        }
    }

    // Places the sets of runs [first_run, last_run), key by key from next.
    template<class Keys, class Set>
    static void scatter(const Keys& keys, const std::vector<std::pair<unsigned long long, std::size_t>>& runs,
                        std::size_t first_run, std::size_t last_run, std::vector<std::size_t>& next,
                        LargeArray<Set>& lists) {
        std::size_t begin = first_run == 0 ? 0 : runs[first_run - 1].second;
        for (std::size_t r = first_run; r < last_run; ++r) {
            const auto& [set, end] = runs[r];
            for (std::size_t k = begin; k < end; ++k) {
                lists[next[static_cast<std::size_t>(keys[k])]++] = static_cast<Set>(set);
            }
            begin = end;
        }
    }

    LargeArray<std::size_t> starts_;
    IndexArray lists_;
};

}  // namespace format
}  // namespace tarvo

#endif
