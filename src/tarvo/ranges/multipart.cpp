/*
 * Splits a multipart body into parts by offsets alone, then checks the headers found. The scan
 * moves one position forward through the body, from the first delimiter through header lines and
 * content to the closing delimiter, and throws where the syntax breaks or the body ends too early.
 * Its spans are offsets, not copies, so check_headers must be given the same body that was
 * scanned. The header limits are applied only in that second pass; the scan itself accepts empty
 * or very long names.
 */
#include "tarvo/ranges/multipart.hpp"

#include <cstring>
#include <stdexcept>

#include "streamkit/fault.hpp"

namespace tarvo {
namespace ranges {

namespace {

using streamkit::Fault;
using streamkit::Rule;

// A body is no file: its faults name none.
[[noreturn]] void throw_premature() {
    throw Fault(Rule::multipart_premature, "");
}

[[noreturn]] void throw_at(Rule rule, std::size_t position) {
    throw Fault(rule, "", {std::to_string(position)});
}

// Offset of the first `byte` in body[from, size), or size when there is none.
std::size_t find_byte(const unsigned char* body, std::size_t size, std::size_t from, unsigned char byte) {
    // Lets callers pass a position just past the last byte, as happens after a CR that ends the
    // body.
    if (from >= size) {
        return size;
    }
    const void* hit = std::memchr(body + from, byte, size - from);
    return hit == nullptr ? size : static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - body);
}

// Needs pos <= size, since the unsigned size - pos would otherwise wrap; the length test also
// keeps memcmp inside the body.
bool delimiter_at(const unsigned char* body, std::size_t size, std::size_t pos, const std::string& delimiter) {
    return size - pos >= delimiter.size() && std::memcmp(body + pos, delimiter.data(), delimiter.size()) == 0;
}

}  // namespace

std::vector<MultipartPart> scan_multipart_ranges(const unsigned char* body, std::size_t size,
                                                 const std::string& boundary) {
    const std::string delimiter = "--" + boundary;
    const std::size_t n = delimiter.size();

    // The first delimiter, tried only at line starts; only CR LF ends a line.
    std::size_t pos = 0;
    while (!delimiter_at(body, size, pos, delimiter)) {
        // Also ends the search: with no further line, pos becomes size, and nothing left is less
        // than n, which is at least 2.
        if (size - pos < n) {
            throw_premature();
        }
        std::size_t cr = find_byte(body, size, pos, '\r');
        // Steps over a CR without an LF after it, which does not end a line.
        while (cr < size && !(cr + 1 < size && body[cr + 1] == '\n')) {
            cr = find_byte(body, size, cr + 1, '\r');
        }
        pos = cr < size ? cr + 2 : size;
    }
    pos += n;

    std::vector<MultipartPart> parts;
    while (true) {
        // Just after a delimiter.
        if (size - pos < 2) {
            throw_premature();
        }
        // Tested before spaces are skipped, so the closing "--" must follow the delimiter
        // directly.
        if (body[pos] == '-' && body[pos + 1] == '-') {
            return parts;
        }
        while (pos < size && body[pos] == ' ') {
            ++pos;
        }
        if (pos == size) {
            throw_premature();
        }
        if (body[pos] != '\r') {
            throw_at(Rule::boundary_crlf, pos);
        }
        if (pos + 1 == size) {
            throw_premature();
        }
        if (body[pos + 1] != '\n') {
            // Reports the offset of the CR, whereas the two header faults for a missing LF report
            // the byte after it.
            throw_at(Rule::boundary_crlf, pos);
        }
        pos += 2;

        MultipartPart part;
        while (true) {
            if (pos == size) {
                throw_premature();
            }
            // A CR where a header line would start marks the empty line, so a part with no headers
            // is accepted.
            if (body[pos] == '\r') {
                break;
            }
            // The search does not stop at a line end: a line without a colon runs its name on into
            // the following lines.
            std::size_t colon = find_byte(body, size, pos, ':');
            if (colon == size) {
                throw_premature();
            }
            ByteSpan name{pos, colon - pos};
            pos = colon + 1;
            if (pos == size) {
                throw_premature();
            }
            if (body[pos] != ' ') {
                throw_at(Rule::header_space, pos);
            }
            ++pos;
            std::size_t cr = find_byte(body, size, pos, '\r');
            if (cr == size) {
                throw_premature();
            }
            // For "A: b" CR LF at offset 10, the name is {10, 1}, the value {13, 1}, and the next
            // line starts at 16. An empty value gives length 0.
            ByteSpan value{pos, cr - pos};
            pos = cr + 1;
            if (pos == size) {
                throw_premature();
            }
            if (body[pos] != '\n') {
                throw_at(Rule::header_crlf, pos);
            }
            ++pos;
            part.headers.push_back({name, value});
        }

        // pos is on the CR of the empty line.
        if (pos + 1 == size) {
            throw_premature();
        }
        if (body[pos + 1] != '\n') {
            throw_at(Rule::headers_end, pos + 1);
        }
        const std::size_t start = pos + 2;
        if (start == size) {
            throw_premature();
        }
        std::size_t end = find_byte(body, size, start, '\r');
        // The CR LF before a delimiter belongs to the delimiter, not to the content. With boundary
        // "X" and content "abc" from 20, the CR is at 23 and "--X" at 25, so the span is {20, 3}
        // and scanning resumes at 28. Other CR LF pairs stay in the content. Testing end + 1 <
        // size first keeps end + 2 within what delimiter_at accepts.
        while (end < size && !(end + 1 < size && body[end + 1] == '\n' && delimiter_at(body, size, end + 2, delimiter))) {
            end = find_byte(body, size, end + 1, '\r');
        }
        if (end == size) {
            throw_premature();
        }
        part.content = {start, end - start};
        parts.push_back(std::move(part));
        pos = end + 2 + n;
    }
}

namespace {

// Compares exact bytes, so a name differing only in case is not reserved. Lengths are matched
// first, which bounds the memcmp.
bool reserved_name(const HeaderRules& rules, const unsigned char* bytes, std::size_t length) {
    for (const std::string& reserved : rules.reserved_names) {
        if (reserved.size() == length && std::memcmp(reserved.data(), bytes, length) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

void check_headers(const unsigned char* body, const std::vector<MultipartPart>& parts, const HeaderRules& rules) {
    for (const MultipartPart& part : parts) {
        for (const MultipartHeader& header : part.headers) {
            const std::size_t name_at = header.name.offset;
            const std::size_t name_length = header.name.length;
            if (name_length == 0) {
                throw_at(Rule::header_name_empty, name_at);
            }
            if (name_length > rules.max_name_bytes) {
                throw Fault(Rule::header_name_long, "",
                            {std::to_string(rules.max_name_bytes), std::to_string(name_at)});
            }
            // Passing the name's end as the size confines the search to the name; a result equal
            // to that end means no NUL.
            std::size_t nul = find_byte(body, name_at + name_length, name_at, 0);
            if (nul < name_at + name_length) {
                throw_at(Rule::header_name_nul, nul);
            }
            // Comes after the length and NUL checks, so the name copied into the message is
            // bounded and free of NUL bytes.
            if (reserved_name(rules, body + name_at, name_length)) {
                throw Fault(Rule::header_name_reserved, "",
                            {std::string(reinterpret_cast<const char*>(body + name_at), name_length),
                             rules.reserved_for, std::to_string(name_at)});
            }

            const std::size_t value_at = header.value.offset;
            const std::size_t value_length = header.value.length;
            if (value_length > rules.max_value_bytes) {
                throw Fault(Rule::header_value_long, "",
                            {std::to_string(rules.max_value_bytes), std::to_string(value_at)});
            }
            nul = find_byte(body, value_at + value_length, value_at, 0);
            if (nul < value_at + value_length) {
                throw_at(Rule::header_value_nul, nul);
            }
        }
    }
}

}  // namespace ranges
}  // namespace tarvo
