#include "field_parsing.hpp"

#include <stdexcept>

namespace tarvo {
namespace internal {

std::string append_line_number(unsigned long long line) {
    // line + 1 does not fit for the largest index; its text is written out.
    if (line == 18446744073709551615ULL) {
        return " (line 18446744073709551616)";
    }
    return " (line " + std::to_string(line + 1) + ")";
}

void throw_field_error(const char* text, const std::string& path, unsigned long long line) {
    std::string message(text);
    message += path;
    message += "' ";
    message += append_line_number(line);
    throw std::runtime_error(message);
}

}  // namespace internal
}  // namespace tarvo
