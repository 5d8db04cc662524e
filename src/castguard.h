// Checked narrowing of the core's unsigned 64-bit counts to R's signed
// 32-bit integer, whose largest value is 2147483647 (R's NA is the most
// negative value, so nothing above the maximum may wrap into it).
#ifndef TARVO_CASTGUARD_H
#define TARVO_CASTGUARD_H

#include <stdexcept>

namespace tarvo {
namespace internal {

constexpr unsigned long long max_r_integer = 2147483647ULL;

// Returns count as an int; throws std::overflow_error when it exceeds
// max_r_integer.
inline int cast_to_r_integer(unsigned long long count) {
    if (count > max_r_integer) {
        throw std::overflow_error("overflow detected when casting size-like values in castguard");
    }
    return static_cast<int>(count);
}

}  // namespace internal
}  // namespace tarvo

#endif
