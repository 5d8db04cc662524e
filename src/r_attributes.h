// R's rules for the attributes that multipart headers become: how long a
// symbol and a string may be, and which names R gives a meaning of its own.
// Plain C++, so that the native suite checks the same rules.
#ifndef TARVO_R_ATTRIBUTES_H
#define TARVO_R_ATTRIBUTES_H

#include <cstddef>
#include <vector>

#include "tarvo/ranges/multipart.hpp"

namespace tarvo {
namespace internal {

// Longest name that R accepts for a symbol, and so for an attribute.
constexpr std::size_t max_attribute_name_bytes = 10000;
// Longest string that R can hold.
constexpr std::size_t max_r_string_bytes = 2147483647;

// Headers that can become attributes of an R vector meaning nothing but the
// header. The reserved names are those that R's setAttrib handles itself,
// that give a vector a meaning (class, levels) or that R's printing hides
// (comment, srcref, ...).
inline const tarvo::ranges::HeaderRules& r_attribute_rules() {
    static const tarvo::ranges::HeaderRules rules{
        max_attribute_name_bytes,
        max_r_string_bytes,
        {"names", "dim", "dimnames", "class", "tsp", "comment", "row.names", "levels", "srcref", "srcfile",
         "wholeSrcref"},
        "an R attribute"};
    return rules;
}

// Throws std::runtime_error for the first header of `parts` that cannot
// become such an attribute (see check_headers).
inline void check_attribute_headers(const unsigned char* body, const std::vector<tarvo::ranges::MultipartPart>& parts) {
    tarvo::ranges::check_headers(body, parts, r_attribute_rules());
}

}  // namespace internal
}  // namespace tarvo

#endif
