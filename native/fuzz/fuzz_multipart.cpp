// Multipart byte-range bodies: scan_multipart_ranges and the attribute
// checks over arbitrary bodies. The first byte picks the boundary: one of a
// few fixed ones, or the next (first byte & 15) bytes of the input. ASan
// proves that nothing outside the body is read; on acceptance the parts are
// checked against the grammar byte for byte.
#include <cstring>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "r_attributes.h"
#include "tarvo/ranges/multipart.hpp"

using fuzz_support::require;
using tarvo::ranges::MultipartPart;

namespace {

const char* const fixed_boundaries[] = {"B", "XY", "sep", "3d6b6a416f9b5", "", "-", "--", " "};

bool bytes_at(const std::string& body, size_t pos, const std::string& text) {
    return pos <= body.size() && body.size() - pos >= text.size() && body.compare(pos, text.size(), text) == 0;
}

// An accepted body must be made of exactly what the parts say.
void check_parts(const std::string& body, const std::string& boundary, const std::vector<MultipartPart>& parts) {
    const std::string delimiter = "--" + boundary;
    const std::string close = "\r\n" + delimiter;
    size_t previous_end = 0;
    for (const MultipartPart& part : parts) {
        size_t expect = part.headers.empty() ? part.content.offset - 2 : part.headers.front().name.offset;
        require(expect >= previous_end + 2 && bytes_at(body, expect - 2, "\r\n"),
                "part does not start after a delimiter line");
        for (const auto& header : part.headers) {
            require(header.name.offset == expect, "header not where the previous line ended");
            std::string name = body.substr(header.name.offset, header.name.length);
            require(name.find(':') == std::string::npos, "colon inside a header name");
            require(bytes_at(body, header.name.offset + header.name.length, ": "), "name not followed by ': '");
            require(header.value.offset == header.name.offset + header.name.length + 2, "value misplaced");
            std::string value = body.substr(header.value.offset, header.value.length);
            require(value.find('\r') == std::string::npos, "CR inside a header value");
            require(bytes_at(body, header.value.offset + header.value.length, "\r\n"), "value not ended by CRLF");
            expect = header.value.offset + header.value.length + 2;
        }
        require(bytes_at(body, expect, "\r\n"), "no empty line after the headers");
        require(part.content.offset == expect + 2, "content does not follow the empty line");
        const size_t end = part.content.offset + part.content.length;
        require(end <= body.size(), "content outside the body");
        require(bytes_at(body, end, close), "content not closed by CRLF and the delimiter");
        for (size_t i = part.content.offset; i < end; ++i) {
            require(!bytes_at(body, i, close), "content runs past an earlier CRLF and delimiter");
        }
        previous_end = end + close.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz_support::max_input) {
        return 0;
    }
    fuzz_support::Cursor input(data, size);
    const uint8_t pick = input.byte();
    std::string boundary;
    if (pick < 128) {
        boundary = fixed_boundaries[pick % 8];
    } else {
        for (unsigned i = 0; i < (pick & 15u); ++i) {
            boundary.push_back(static_cast<char>(input.byte()));
        }
    }
    // A heap copy of exactly the body's size, so that ASan sees any read
    // past its end.
    const std::string rest = input.rest();
    std::vector<unsigned char> body(rest.begin(), rest.end());
    const unsigned char* bytes = body.empty() ? nullptr : body.data();
    try {
        std::vector<MultipartPart> parts = tarvo::ranges::scan_multipart_ranges(bytes, body.size(), boundary);
        check_parts(rest, boundary, parts);
        tarvo::internal::check_attribute_headers(bytes, parts);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
