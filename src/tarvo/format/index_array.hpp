// Indices (of sets, genes or tokens) held by the million: 32 bits each where
// every index the array will hold fits, 64 bits otherwise, so that the usual
// database takes half the memory and half the cache. IndexArray owns such
// indices; SetList borrows a run of them.
#ifndef TARVO_FORMAT_INDEX_ARRAY_HPP
#define TARVO_FORMAT_INDEX_ARRAY_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tarvo/format/large_array.hpp"

namespace tarvo {
namespace format {

// size indices at narrow or at wide (exactly one of them, either may be null
// when size is 0), read only, valid while their owner lives and is not
// changed.
class SetList {
public:
    SetList() = default;
    SetList(const std::uint32_t* narrow, const unsigned long long* wide, std::size_t size)
        : narrow_(narrow), wide_(wide), size_(size) {}

    std::size_t size() const { return size_; }
    unsigned long long operator[](std::size_t k) const { return narrow_ != nullptr ? narrow_[k] : wide_[k]; }

    // f(pointer to the first index), the pointer of the width held: loops
    // over the indices then cost no test of the width per index.
    template<class F>
    decltype(auto) visit(F&& f) const {
        return narrow_ != nullptr ? f(narrow_) : f(wide_);
    }

    // Asks for the first indices to be brought into cache.
    void prefetch() const {
#if defined(__GNUC__)
        if (size_ > 0) {
            visit([](const auto* first) { __builtin_prefetch(first); });
        }
#endif
    }

    std::vector<unsigned long long> to_vector() const {
        return visit([&](const auto* first) { return std::vector<unsigned long long>(first, first + size_); });
    }

    friend bool operator==(const SetList& list, const std::vector<unsigned long long>& other) {
        return list.size_ == other.size() &&
               (list.size_ == 0 ||
                list.visit([&](const auto* first) { return std::equal(other.begin(), other.end(), first); }));
    }
    friend bool operator!=(const SetList& list, const std::vector<unsigned long long>& other) {
        return !(list == other);
    }

    friend bool operator==(const SetList& list, const SetList& other) {
        return list.size_ == other.size_ && (list.size_ == 0 || list.visit([&](const auto* first) {
                                                 return other.visit([&](const auto* other_first) {
                                                     return std::equal(first, first + list.size_, other_first);
                                                 });
                                             }));
    }
    friend bool operator!=(const SetList& list, const SetList& other) { return !(list == other); }

private:
    const std::uint32_t* narrow_ = nullptr;
    const unsigned long long* wide_ = nullptr;
    std::size_t size_ = 0;
};

// An array of indices on LargeArray (so that a large one is mapped on its
// own, with huge pages where offered), its width fixed when it is made.
class IndexArray {
public:
    // Empty, and 32 bits per index.
    IndexArray() = default;
    // For indices up to largest.
    static IndexArray up_to(unsigned long long largest) { return IndexArray(largest > 0xFFFFFFFFULL); }
    // For indices below bound.
    static IndexArray below(unsigned long long bound) { return up_to(bound == 0 ? 0 : bound - 1); }

    // f(the LargeArray of the width held), for loops over many indices.
    template<class F>
    decltype(auto) visit(F&& f) {
        return wide_ ? f(wide_values_) : f(narrow_values_);
    }
    template<class F>
    decltype(auto) visit(F&& f) const {
        return wide_ ? f(wide_values_) : f(narrow_values_);
    }

    std::size_t size() const { return wide_ ? wide_values_.size() : narrow_values_.size(); }
    bool empty() const { return size() == 0; }
    unsigned long long operator[](std::size_t k) const { return wide_ ? wide_values_[k] : narrow_values_[k]; }

    // Indices [begin, begin + size), valid until the array changes.
    SetList slice(std::size_t begin, std::size_t size) const {
        return wide_ ? SetList(nullptr, wide_values_.data() + begin, size)
                     : SetList(narrow_values_.data() + begin, nullptr, size);
    }

    void reserve(std::size_t size) {
        visit([&](auto& values) { values.reserve(size); });
    }
    // Makes the array size indices long; new ones are left unwritten, for
    // arrays that are filled right after.
    void resize(std::size_t size) {
        visit([&](auto& values) { values.resize(size); });
    }
    // Appends [first, last), every one within the array's width.
    template<class Iterator>
    void append(Iterator first, Iterator last) {
        visit([&](auto& values) { values.insert(values.end(), first, last); });
    }
    // Gives the memory back; the width stays.
    void release() {
        LargeArray<std::uint32_t>().swap(narrow_values_);
        LargeArray<unsigned long long>().swap(wide_values_);
    }

private:
    explicit IndexArray(bool wide) : wide_(wide) {}

    bool wide_ = false;
    LargeArray<std::uint32_t> narrow_values_;
    LargeArray<unsigned long long> wide_values_;
};

}  // namespace format
}  // namespace tarvo

#endif
