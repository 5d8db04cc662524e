// Returning freed memory to the system between the stages of a validation.
#ifndef TARVO_VALIDATOR_FREE_MEMORY_HPP
#define TARVO_VALIDATOR_FREE_MEMORY_HPP

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tarvo {
namespace validator {

// Hands the memory that the allocator holds free back to the system, where
// the allocator can be asked to (glibc). Buffers freed by one thread stay in
// that thread's arena, where allocations made later on another thread cannot
// use them; without this they would add to the peak of the next stage.
inline void release_free_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace validator
}  // namespace tarvo

#endif
