// A borrowed list of set indices as the token maps and the gene table store
// them: 32 bits per index where every index fits, 64 bits otherwise.
#ifndef TARVO_SET_LIST_HPP
#define TARVO_SET_LIST_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace internal
}  // namespace tarvo

#endif
