// Laying out the lines of a database's text files: fields joined by tabs,
// lines ended by a newline, unsigned integers in canonical decimal, and
// index lists delta-encoded (the first index, then each index's difference
// from the one before).
#ifndef TARVO_WRITER_ENCODE_LINES_HPP
#define TARVO_WRITER_ENCODE_LINES_HPP

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tarvo {
namespace writer {

// A text given by its bytes, which it does not own.
struct TextView {
    const char* data;
    size_t size;
};

inline void append_text(std::string& out, const TextView& text) { out.append(text.data, text.size); }

inline void append_decimal(std::string& out, unsigned long long value) {
    char digits[20];
    size_t at = sizeof digits;
    do {
        digits[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    out.append(digits + at, sizeof digits - at);
}

// Appends the index line of the `count` indices at `values`, which must
// increase strictly, with its newline, and returns its length without the
// newline. Throws std::invalid_argument for indices that do not increase.
template<class Index>
size_t append_index_line(std::string& out, const Index* values, size_t count) {
    const size_t start = out.size();
    unsigned long long previous = 0;
    for (size_t k = 0; k < count; ++k) {
        const unsigned long long value = static_cast<unsigned long long>(values[k]);
        if (k > 0 && value <= previous) {
            throw std::invalid_argument("indices of an index line do not increase");
        }
        if (k > 0) {
            out.push_back('\t');
        }
        append_decimal(out, k == 0 ? value : value - previous);
        previous = value;
    }
    const size_t length = out.size() - start;
    out.push_back('\n');
    return length;
}

}  // namespace writer
}  // namespace tarvo

#endif
