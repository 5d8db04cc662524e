// Strict parsing of tab-separated fields: fields separated by one tab, lines
// ended by one newline (the last line too), no quoting, canonical unsigned
// decimal integers. Every error names the file and the one-based line.
#ifndef TARVO_FIELD_PARSING_HPP
#define TARVO_FIELD_PARSING_HPP

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

namespace tarvo {
namespace internal {

// Where a field stands on its line, and so which byte ends it.
enum class FieldType {
    LAST = 0,    // ended by a newline; a tab inside is an error
    MIDDLE = 1,  // ended by a tab; a newline inside is an error
    ANY = 2      // ended by either; the parser reports which
};

// " (line N)" with N = line + 1, also for the largest 64-bit line index.
std::string append_line_number(unsigned long long line);

// Throws std::runtime_error(text + path + "' " + append_line_number(line)).
[[noreturn]] void throw_field_error(const char* text, const std::string& path, unsigned long long line);

// The value of the bytes [begin, end) held in memory when they are what
// parse_integer_field accepts as a field: one to twenty digits without a
// leading zero (but for "0"), below 2^64. False for anything else.
bool canonical_decimal(const char* begin, const char* end, unsigned long long& value);

namespace field_messages {
constexpr const char* separator = "string containing a newline or tab in '";
constexpr const char* no_newline = "no terminating newline in '";
constexpr const char* non_digit = "non-digit character detected in '";
constexpr const char* overflow = "integer overflow in '";
constexpr const char* leading_zero = "leading zero detected in '";
constexpr const char* empty = "empty field detected in '";
}  // namespace field_messages

template<FieldType F>
using string_field_t = std::conditional_t<F == FieldType::ANY, std::pair<std::string, bool>, std::string>;

template<FieldType F>
using integer_field_t =
    std::conditional_t<F == FieldType::ANY, std::pair<unsigned long long, bool>, unsigned long long>;

template<FieldType F>
inline bool ends_field(char c) {
    if constexpr (F == FieldType::LAST) {
        return c == '\n';
    } else if constexpr (F == FieldType::MIDDLE) {
        return c == '\t';
    } else {
        return c == '\n' || c == '\t';
    }
}

// Reads one string field starting at the reader's current byte and consumes
// its terminator. `valid` is kept equal to reader.valid(), so on return it
// says whether anything follows the terminator. For ANY the second member of
// the result is true when a newline ended the field.
template<FieldType F, class Reader>
string_field_t<F> parse_string_field(Reader& reader, bool& valid, const std::string& path,
                                     unsigned long long line) {
    if (!reader.valid()) {
        throw_field_error(field_messages::no_newline, path, line);
    }
    std::string value;
    while (true) {
        // Ordinary bytes before the chunk's last byte cannot end the stream,
        // so they are taken in bulk; the byte that may end a chunk goes
        // through advance().
        const char* chunk = reader.chunk_pointer();
        size_t available = reader.chunk_remaining();
        size_t ordinary = 0;
        while (ordinary + 1 < available && chunk[ordinary] != '\t' && chunk[ordinary] != '\n') {
            ++ordinary;
        }
        value.append(chunk, ordinary);
        reader.skip(ordinary);

        char c = reader.get();
        valid = reader.advance();
        if (ends_field<F>(c)) {
            if constexpr (F == FieldType::ANY) {
                return {std::move(value), c == '\n'};
            } else {
                return value;
            }
        }
        if (c == '\t' || c == '\n') {
            throw_field_error(field_messages::separator, path, line);
        }
        if (!valid) {
            throw_field_error(field_messages::no_newline, path, line);
        }
        value.push_back(c);
    }
}

// Reads one unsigned 64-bit decimal field: digits only, no leading zero but
// in a lone 0, never empty. Checks of one byte are made in this order:
// terminator, non-digit, end of data, overflow.
template<FieldType F, class Reader>
integer_field_t<F> parse_integer_field(Reader& reader, bool& valid, const std::string& path,
                                       unsigned long long line) {
    if (!reader.valid()) {
        throw_field_error(field_messages::no_newline, path, line);
    }
    constexpr unsigned long long limit = 18446744073709551615ULL / 10;  // 1844674407370955161
    unsigned long long value = 0;
    size_t digits = 0;
    bool first_is_zero = false;
    char c;
    while (true) {
        // Digits before the chunk's last byte cannot end the stream and need
        // no per-byte call; the first other byte, a digit that would
        // overflow and the chunk's last byte are left to the checks below.
        const char* chunk = reader.chunk_pointer();
        const size_t available = reader.chunk_remaining();
        size_t taken = 0;
        while (taken + 1 < available) {
            const unsigned digit = static_cast<unsigned char>(chunk[taken]) - static_cast<unsigned>('0');
            if (digit > 9 || value > limit || (value == limit && digit > 5)) {
                break;
            }
            if (digits == 0) {
                first_is_zero = digit == 0;
            }
            value = value * 10 + digit;
            ++digits;
            ++taken;
        }
        reader.skip(taken);

        c = reader.get();
        valid = reader.advance();
        if (ends_field<F>(c)) {
            break;
        }
        if (c < '0' || c > '9') {
            throw_field_error(field_messages::non_digit, path, line);
        }
        if (!valid) {
            throw_field_error(field_messages::no_newline, path, line);
        }
        unsigned digit = static_cast<unsigned>(c - '0');
        if (value > limit || (value == limit && digit > 5)) {
            throw_field_error(field_messages::overflow, path, line);
        }
        if (digits == 0) {
            first_is_zero = digit == 0;
        }
        value = value * 10 + digit;
        ++digits;
    }
    if ((value != 0 && first_is_zero) || (value == 0 && digits >= 2)) {
        throw_field_error(field_messages::leading_zero, path, line);
    }
    if (digits == 0) {
        throw_field_error(field_messages::empty, path, line);
    }
    if constexpr (F == FieldType::ANY) {
        return {value, c == '\n'};
    } else {
        return value;
    }
}

}  // namespace internal
}  // namespace tarvo

#endif
