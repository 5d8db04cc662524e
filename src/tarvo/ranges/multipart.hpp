// Splitting a multipart/byteranges response body, held in memory, into its
// parts. The accepted syntax is a strict subset of the multipart one:
//   preamble lines ended by CR LF, none starting with the delimiter D
//   ("--" + boundary); then D at a line start; after every D either "--"
//   (the end; what follows is ignored) or optional spaces, CR LF and a part:
//   header lines "name: value" CR LF (name = every byte up to the first
//   colon, exactly one space, value = every byte up to the first CR), an
//   empty line, and content up to the first CR LF followed by D.
// Nothing is case-folded, trimmed or decoded. Positions are 0-based byte
// offsets into the body.
#ifndef TARVO_RANGES_MULTIPART_HPP
#define TARVO_RANGES_MULTIPART_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace tarvo {
namespace ranges {

// A run of body bytes: [offset, offset + length).
struct ByteSpan {
    std::size_t offset;
    std::size_t length;
};

struct MultipartHeader {
    ByteSpan name;   // the colon excluded
    ByteSpan value;  // after the single space, up to the CR
};

struct MultipartPart {
    ByteSpan content;
    std::vector<MultipartHeader> headers;  // in body order
};

// Scans body[0, size) once and returns its parts in order; an empty result
// means the first delimiter was the closing one. Throws a streamkit::Fault
// (naming no file; most name the offset) at the first violation. Never reads outside the body; every span
// returned lies inside it.
std::vector<MultipartPart> scan_multipart_ranges(const unsigned char* body, std::size_t size,
                                                 const std::string& boundary);

// What the caller needs of every header before it can use it: bounded name
// and value lengths, and names that it keeps for its own use.
struct HeaderRules {
    std::size_t max_name_bytes;
    std::size_t max_value_bytes;
    std::vector<std::string> reserved_names;
    // Completes "header name 'x' has a special meaning as " in the message
    // for a reserved name.
    std::string reserved_for;
};

// Checks every header of `parts` (as scanned from `body`) against `rules`:
// the name is not empty, holds no NUL byte, is at most max_name_bytes long
// and is none of reserved_names; the value holds no NUL byte and is at most
// max_value_bytes long. Throws std::runtime_error for the first unusable
// header in body order, with the position of the offending byte (the name's
// first byte, or the NUL byte).
void check_headers(const unsigned char* body, const std::vector<MultipartPart>& parts, const HeaderRules& rules);

}  // namespace ranges
}  // namespace tarvo

#endif
