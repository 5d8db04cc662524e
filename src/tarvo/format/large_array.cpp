#include "tarvo/format/large_array.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define TARVO_HAVE_MMAP 1
#endif

#include <cstdint>

namespace tarvo {
namespace format {

#if defined(TARVO_HAVE_MMAP)

namespace {

// Mappings start and end on this boundary, the size of a huge page.
constexpr std::size_t alignment = std::size_t{1} << 21;

std::size_t mapped_size(std::size_t bytes) {
    if (bytes > SIZE_MAX - 2 * alignment) {
        throw std::bad_alloc();
    }
    return (bytes + alignment - 1) & ~(alignment - 1);
}

}  // namespace

void* map_large_array(std::size_t bytes) {
    const std::size_t size = mapped_size(bytes);
    // Mapped one boundary longer, then trimmed to an aligned start, so that
    // every 2 MiB of the array can be one huge page.
    void* mapped = mmap(nullptr, size + alignment, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + alignment - 1) & ~static_cast<std::uintptr_t>(alignment - 1);
    if (aligned > start) {
        munmap(mapped, aligned - start);
    }
    const std::uintptr_t end = start + size + alignment;
    if (end > aligned + size) {
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    }
    void* memory = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    // Only advice: where huge pages are off, the mapping takes small ones.
    madvise(memory, size, MADV_HUGEPAGE);
#endif
    return memory;
}

void unmap_large_array(void* memory, std::size_t bytes) {
    munmap(memory, mapped_size(bytes));
}

#else

void* map_large_array(std::size_t bytes) {
    return ::operator new(bytes);
}

void unmap_large_array(void* memory, std::size_t) {
    ::operator delete(memory);
}

#endif

}  // namespace format
}  // namespace tarvo
