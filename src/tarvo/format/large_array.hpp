// Storage for the arrays of millions of set indices that the gene table and
// the token maps hold. Memory fresh from the system costs a page fault for
// each 4 KiB page the first time it is written, and on virtual machines a
// fault can cost more than the writing. An array of at least 2 MiB is
// therefore mapped on its own and, where Linux offers transparent huge pages
// on request, asked to be backed by 2 MiB pages: one fault where there were
// 512. Smaller arrays, and systems without mmap, use the usual allocator.
//
// Elements are default-initialized: resize() leaves numbers unwritten, for
// arrays that are filled right after (mapped memory reads as zero anyway).
#ifndef TARVO_FORMAT_LARGE_ARRAY_HPP
#define TARVO_FORMAT_LARGE_ARRAY_HPP

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace tarvo {
namespace format {

// Arrays of this many bytes or more are mapped on their own.
constexpr std::size_t large_array_bytes = std::size_t{1} << 21;

// Maps bytes (at least large_array_bytes) of zeroed memory, or takes them
// from operator new where mmap is not there; throws std::bad_alloc where it
// cannot. unmap_large_array gives them back.
void* map_large_array(std::size_t bytes);
void unmap_large_array(void* memory, std::size_t bytes);

template<class T>
class LargeArrayAllocator {
public:
    using value_type = T;

    LargeArrayAllocator() = default;
    template<class U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) {}

    T* allocate(std::size_t n) {
        if (n >= large_array_bytes / sizeof(T)) {
            if (n > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>())) {
                throw std::bad_array_new_length();
            }
            return static_cast<T*>(map_large_array(n * sizeof(T)));
        }
        return std::allocator<T>().allocate(n);
    }

    void deallocate(T* p, std::size_t n) {
        if (n >= large_array_bytes / sizeof(T)) {
            unmap_large_array(p, n * sizeof(T));
            return;
        }
        std::allocator<T>().deallocate(p, n);
    }

    template<class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template<class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template<class U>
    bool operator==(const LargeArrayAllocator<U>&) const {
        return true;
    }
    template<class U>
    bool operator!=(const LargeArrayAllocator<U>&) const {
        return false;
    }
};

template<class T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

// Bytes left uninitialised, mapped as map_large_array maps them where they
// are large enough, so that filling them does not fault page by page.
class LargeBytesDeleter {
public:
    LargeBytesDeleter() = default;
    explicit LargeBytesDeleter(std::size_t bytes) : bytes_(bytes) {}
    void operator()(char* bytes) const {
        if (bytes_ >= large_array_bytes) {
            unmap_large_array(bytes, bytes_);
        } else {
            delete[] bytes;
        }
    }

private:
    std::size_t bytes_ = 0;
};
using LargeBytes = std::unique_ptr<char[], LargeBytesDeleter>;

inline LargeBytes make_large_bytes(std::size_t bytes) {
    if (bytes >= large_array_bytes) {
        return LargeBytes(static_cast<char*>(map_large_array(bytes)), LargeBytesDeleter(bytes));
    }
    return LargeBytes(new char[bytes > 0 ? bytes : 1], LargeBytesDeleter(bytes));
}

}  // namespace format
}  // namespace tarvo

#endif
