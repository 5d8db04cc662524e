/*
 * Raises field faults and checks decimal integers already held in memory.
 */
#include "tarvo/format/field_parsing.hpp"

#include <stdexcept>

namespace tarvo {
namespace format {

void throw_field_error(streamkit::Rule rule, const std::string& path, unsigned long long line) {
    throw streamkit::Fault(rule, path, streamkit::AtLine{line});
}

bool canonical_decimal(const char* begin, const char* end, unsigned long long& value) {
    const size_t size = static_cast<size_t>(end - begin);
    if (size == 0 || size > 20 || (size > 1 && *begin == '0')) {
        return false;
    }
    constexpr unsigned long long limit = 18446744073709551615ULL / 10;
    // From here on value is overwritten even when the result is false.
    value = 0;
    for (const char* p = begin; p < end; ++p) {
        // Bytes below '0' wrap to large unsigned numbers, so digit > 9 rejects them too.
        const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        // At value == limit, digit 5 gives 18446744073709551615, the maximum; 6 would wrap to 0.
        if (digit > 9 || value > limit || (value == limit && digit > 5)) {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace format
}  // namespace tarvo
