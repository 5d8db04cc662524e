// Strict parsing of tab-separated fields: fields separated by one tab, lines
// ended by one newline (the last line too), no quoting, canonical unsigned
// decimal integers. Every error names the file and the one-based line.
#ifndef TARVO_FORMAT_FIELD_PARSING_HPP
#define TARVO_FORMAT_FIELD_PARSING_HPP

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "streamkit/fault.hpp"

namespace tarvo {
namespace format {

// Where a field stands on its line, and so which byte ends it.
enum class FieldType {
    LAST = 0,    // ended by a newline; a tab inside is an error
    MIDDLE = 1,  // ended by a tab; a newline inside is an error
    ANY = 2      // ended by either; the parser reports which
};

using streamkit::append_line_number;

// Throws the fault `rule` of the field at `line` of path.
[[noreturn]] void throw_field_error(streamkit::Rule rule, const std::string& path, unsigned long long line);

// The value of the bytes [begin, end) held in memory when they are what
// parse_integer_field accepts as a field: one to twenty digits without a
// leading zero (but for "0"), below 2^64. False for anything else.
bool canonical_decimal(const char* begin, const char* end, unsigned long long& value);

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
// its terminator, handing the field's bytes to take(bytes, size) run after
// run as they pass (runs may be empty); returns true when a newline ended
// it. The reader's valid() then tells whether anything follows. take is a
// template parameter so that it is inlined into the scan, which every byte
// of a string field goes through.
template<FieldType F, class Reader, class Take>
bool scan_string_field(Reader& reader, const std::string& path, unsigned long long line, Take&& take) {
    if (!reader.valid()) {
        throw_field_error(streamkit::Rule::field_no_newline, path, line);
    }
    while (true) {
        // Bytes that cannot end the field are taken in bulk.
        const char* bytes = reader.data();
        const size_t held = reader.held();
        size_t ordinary = 0;
        while (ordinary < held && bytes[ordinary] != '\t' && bytes[ordinary] != '\n') {
            ++ordinary;
        }
        take(bytes, ordinary);
        if (ordinary == held) {
            if (!reader.skip(ordinary)) {
                throw_field_error(streamkit::Rule::field_no_newline, path, line);
            }
            continue;
        }
        const char c = bytes[ordinary];
        reader.skip(ordinary + 1);
        if (ends_field<F>(c)) {
            return c == '\n';
        }
        throw_field_error(streamkit::Rule::field_separator, path, line);
    }
}

// Reads one string field with scan_string_field. For ANY the second member
// of the result is true when a newline ended the field.
template<FieldType F, class Reader>
string_field_t<F> parse_string_field(Reader& reader, const std::string& path, unsigned long long line) {
    std::string value;
    const bool newline = scan_string_field<F>(reader, path, line,
                                              [&](const char* bytes, size_t size) { value.append(bytes, size); });
    if constexpr (F == FieldType::ANY) {
        return {std::move(value), newline};
    } else {
        return value;
    }
}

// Reads one string field as parse_string_field<F> does, with the same
// errors, and returns whether it equals `expected`, without holding it: a
// field of a copy is compared with the field read before it, however long.
template<FieldType F, class Reader>
bool same_string_field(Reader& reader, const std::string& expected, const std::string& path,
                       unsigned long long line) {
    static_assert(F != FieldType::ANY, "the terminator is not reported");
    size_t matched = 0;
    bool same = true;
    scan_string_field<F>(reader, path, line, [&](const char* bytes, size_t size) {
        if (same) {
            same = size <= expected.size() - matched &&
                   (size == 0 || std::memcmp(bytes, expected.data() + matched, size) == 0);
            matched += size;
        }
    });
    return same && matched == expected.size();
}

// Reads one unsigned 64-bit decimal field: digits only, no leading zero but
// in a lone 0, never empty. Checks of one byte are made in this order:
// terminator, non-digit, end of data, overflow.
template<FieldType F, class Reader>
integer_field_t<F> parse_integer_field(Reader& reader, const std::string& path, unsigned long long line) {
    if (!reader.valid()) {
        throw_field_error(streamkit::Rule::field_no_newline, path, line);
    }
    constexpr unsigned long long limit = 18446744073709551615ULL / 10;  // 1844674407370955161
    unsigned long long value = 0;
    size_t digits = 0;
    bool first_is_zero = false;
    char c;
    while (true) {
        // Digits that do not overflow are taken in bulk; the first other
        // byte goes through the checks below.
        const char* bytes = reader.data();
        const size_t held = reader.held();
        size_t taken = 0;
        while (taken < held) {
            const unsigned digit = static_cast<unsigned char>(bytes[taken]) - static_cast<unsigned>('0');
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
        if (taken == held) {
            if (!reader.skip(taken)) {
                throw_field_error(streamkit::Rule::field_no_newline, path, line);
            }
            continue;
        }
        c = bytes[taken];
        const bool more = reader.skip(taken + 1);
        if (ends_field<F>(c)) {
            break;
        }
        if (c < '0' || c > '9') {
            throw_field_error(streamkit::Rule::field_non_digit, path, line);
        }
        if (!more) {
            throw_field_error(streamkit::Rule::field_no_newline, path, line);
        }
        // A digit that was not taken would overflow.
        throw_field_error(streamkit::Rule::field_overflow, path, line);
    }
    if ((value != 0 && first_is_zero) || (value == 0 && digits >= 2)) {
        throw_field_error(streamkit::Rule::field_leading_zero, path, line);
    }
    if (digits == 0) {
        throw_field_error(streamkit::Rule::field_empty, path, line);
    }
    if constexpr (F == FieldType::ANY) {
        return {value, c == '\n'};
    } else {
        return value;
    }
}

}  // namespace format
}  // namespace tarvo

#endif
