/*
 * Pins the strict multipart grammar accepted by scan_multipart_ranges and the header rules that
 * check_attribute_headers adds for R attributes. The scanner yields offset and length spans into
 * the body rather than text, so the helpers turn spans back into strings and errors into messages,
 * and the tables compare plain text. Syntax comes first: the header check runs on the parts of a
 * scan that succeeded. Positions in the messages are zero-based byte offsets into the whole body,
 * not into a part.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "r_attributes.h"
#include "tarvo/ranges/multipart.hpp"

namespace {

using tarvo::internal::check_attribute_headers;
using tarvo::ranges::MultipartPart;
using tarvo::ranges::scan_multipart_ranges;

// The pointer is borrowed from the string, which must outlive each use of it.
const unsigned char* bytes_of(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Each part as [content]{name=value;...}, from the spans into `body`.
std::string describe(const std::string& body, const std::vector<MultipartPart>& parts) {
    std::string out;
    for (const MultipartPart& part : parts) {
        // This check does not stop the test. If an offset lies past the end, substr then throws
        // std::out_of_range, which is not a runtime_error, so scan() lets it through and the test
        // fails instead of reporting a parse error.
        EXPECT_LE(part.content.offset + part.content.length, body.size());
        out += "[" + body.substr(part.content.offset, part.content.length) + "]{";
        for (const auto& h : part.headers) {
            out += body.substr(h.name.offset, h.name.length) + "=" + body.substr(h.value.offset, h.value.length) + ";";
        }
        out += "}";
    }
    return out;
}

// The parts as describe() shows them, or the error message.
std::string scan(const std::string& body, const std::string& boundary) {
    // A copy of exactly body.size() bytes, so the sanitizer sees any overread.
    std::vector<unsigned char> copy(body.begin(), body.end());
    try {
        // Spans are offsets, not pointers, so those found in the copy can be cut out of the
        // original body.
        return describe(body, scan_multipart_ranges(copy.data(), copy.size(), boundary));
    } catch (const std::runtime_error& e) {
        return std::string("error: ") + e.what();
    }
}

// Input that ends too early gives this message, which carries no position, unlike the syntax
// errors.
const std::string premature = "error: premature termination of multipart body";

// The expected text is either what describe() builds or a message behind "error: ", so one
// comparison serves both outcomes.
struct Case {
    const char* name;
    std::string body;
    std::string expected;
};

}  // namespace

TEST(Multipart, AcceptsTheStrictSubset) {
    // A delimiter counts only at the start of the body or right after a CRLF, and that CRLF
    // belongs to the delimiter, not to the content. Hence "l2--B" and "--C" stay inside the
    // content, and an empty part still needs a CRLF of its own after the empty line. Exactly one
    // space after the colon is dropped, so "k:  a: b" keeps its second space in the value.
    const std::vector<Case> cases = {
        {"closing delimiter only", "--B--", ""},
        {"epilogue ignored", "--B--\r\nanything at all --B\r\n", ""},
        {"preamble lines skipped", "pre\r\namble -- B\r\n--B--", ""},
        {"one part with headers",
         "--B\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-2/10\r\n\r\nabc\r\n--B--",
         "[abc]{Content-Type=text/plain;Content-Range=bytes 0-2/10;}"},
        {"spaces after the delimiter", "--B   \r\n\r\nx\r\n--B  \r\n\r\ny\r\n--B--", "[x]{}[y]{}"},
        {"empty content", "--B\r\na: 1\r\n\r\n\r\n--B--", "[]{a=1;}"},
        {"content with CR LF and unanchored delimiter", "--B\r\n\r\nl1\r\nl2--B\r\n--C\r\r\n--B--",
         "[l1\r\nl2--B\r\n--C\r]{}"},
        {"value keeps extra spaces and colons", "--B\r\nk:  a: b\r\nempty: \r\n\r\nz\r\n--B--",
         "[z]{k= a: b;empty=;}"},
        {"empty and repeated names pass through the scanner", "--B\r\n: v\r\nX: 1\r\nX: 2\r\n\r\nz\r\n--B--",
         "[z]{=v;X=1;X=2;}"},
        {"name spans bytes up to the colon", "--B\r\nodd name\r\nrest: v\r\n\r\nz\r\n--B--",
         "[z]{odd name\r\nrest=v;}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan(c.body, "B"), c.expected) << c.name;
    }
    // With an empty boundary the delimiter shrinks to "--" and the closing one to "----".
    EXPECT_EQ(scan("--\r\n\r\nx\r\n----", ""), "[x]{}") << "empty boundary";
}

TEST(Multipart, ReportsTheFirstViolationWithItsPosition) {
    // A position names the byte where the expected sequence fails. In "--B\r\na:b" the delimiter
    // and its CRLF fill 0 to 4, the name is at 5 and the colon at 6, so the missing space is
    // reported at 7. After a delimiter the position is that of the CR itself, but after a header
    // value or in the empty line it is that of the byte following the CR. A body that stops
    // halfway through a CRLF is premature, not malformed.
    const std::vector<Case> cases = {
        {"empty body", "", premature},
        {"no delimiter", "hello\r\n", premature},
        {"delimiter not at a line start", "x--B--", premature},
        {"LF-only preamble", "pre\n--B--", premature},
        {"ends after the delimiter", "--B", premature},
        {"one byte after the delimiter", "--B\r", premature},
        {"ends within spaces", "--B  ", premature},
        {"ends after the CR", "--B \r", premature},
        {"LF-only after the delimiter", "--B\n\n", "error: boundary marker should be followed by a CRLF at position 3"},
        {"tab after the delimiter", "--B \t\r\n", "error: boundary marker should be followed by a CRLF at position 4"},
        {"single hyphen", "--B-x", "error: boundary marker should be followed by a CRLF at position 3"},
        {"CR without LF after the delimiter", "--B\rx\r\n",
         "error: boundary marker should be followed by a CRLF at position 3"},
        {"no space after the colon", "--B\r\na:b\r\n\r\nz\r\n--B--",
         "error: each header name should be followed by a space at position 7"},
        {"value ended by CR and another byte", "--B\r\na: b\rx\r\n\r\nz\r\n--B--",
         "error: header lines should be followed by a CRLF at position 10"},
        {"empty line of CR and another byte", "--B\r\na: b\r\n\rx\r\nz\r\n--B--",
         "error: end of header lines should be marked by an empty line at position 12"},
        {"ends in the header section", "--B\r\na: b\r\n", premature},
        {"ends in a name", "--B\r\nab", premature},
        {"ends after a colon", "--B\r\na:", premature},
        {"ends in a value", "--B\r\na: b", premature},
        {"ends after the empty line's CR", "--B\r\n\r", premature},
        {"ends after the empty line", "--B\r\n\r\n", premature},
        {"part never closed", "--B\r\n\r\nabc\r\n--", premature},
        {"empty line directly followed by the delimiter", "--B\r\n\r\n--B--", premature},
        {"ends after the part's delimiter", "--B\r\n\r\nabc\r\n--B", premature},
        {"later part faulty", "--B\r\n\r\na\r\n--B\r\nk:v\r\n\r\nb\r\n--B--",
         "error: each header name should be followed by a space at position 17"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan(c.body, "B"), c.expected) << c.name;
    }
}

// The body mixes a preamble, a delimiter followed by a space, an empty part and content holding a
// CRLF, so the cuts fall in each of these states.
TEST(Multipart, EveryProperPrefixOfAValidBodyIsPremature) {
    const std::string body =
        "preamble\r\n--XYZ\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-3/20\r\n\r\n0123\r\n"
        "--XYZ \r\n\r\n\r\n--XYZ\r\nContent-Range: bytes 10-12/20\r\n\r\nab\r\nc\r\n--XYZ--";
    // The whole body must scan first, or the prefixes below would prove nothing about valid input.
    ASSERT_EQ(scan(body, "XYZ"),
              "[0123]{Content-Type=text/plain;Content-Range=bytes 0-3/20;}[]{}[ab\r\nc]{Content-Range=bytes 10-12/20;}");
    // The longest prefix lacks just the final hyphen, so even "--XYZ-" must not pass for a closing
    // delimiter.
    for (std::size_t length = 0; length < body.size(); ++length) {
        EXPECT_EQ(scan(body.substr(0, length), "XYZ"), premature) << "prefix of " << length << " bytes";
    }
}

namespace {

// Both calls get the same body, since the spans in the parts mean nothing against another buffer.
// A syntax error is thrown before the header check is reached.
std::string check(const std::string& body) {
    try {
        auto parts = scan_multipart_ranges(bytes_of(body), body.size(), "B");
        check_attribute_headers(bytes_of(body), parts);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "ok";
}

// The header under test starts at offset 12: five bytes of "--B\r\n" and seven of "ok: 1\r\n" come
// before it. The good header in front shows that the check goes on past the first one.
std::string part_with_header(const std::string& header) {
    return "--B\r\nok: 1\r\n" + header + "\r\n\r\nz\r\n--B--";
}

}  // namespace

TEST(Multipart, RejectsHeadersThatCannotBeRAttributes) {
    // This is the longest name accepted; one more byte is refused.
    const std::string long_name(10000, 'n');
    // Reserved names match by exact case, so "Class" passes where "class" fails. The strings with
    // a NUL are built with an explicit length, because a plain literal would end at the NUL; in
    // "a: x\0y" the value starts at 15 and its NUL is reported at 16.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Content-Type: x", "ok"},
        {"Class: x", "ok"},
        {long_name + ": x", "ok"},
        {": x", "header name should not be empty at position 12"},
        {long_name + "n: x", "header name should be at most 10000 bytes long at position 12"},
        {std::string("a\0b: x", 6), "header name should not contain a NUL byte at position 13"},
        {std::string("a: x\0y", 6), "header value should not contain a NUL byte at position 16"},
        {"names: x", "header name 'names' has a special meaning as an R attribute at position 12"},
        {"dim: x", "header name 'dim' has a special meaning as an R attribute at position 12"},
        {"dimnames: x", "header name 'dimnames' has a special meaning as an R attribute at position 12"},
        {"class: x", "header name 'class' has a special meaning as an R attribute at position 12"},
        {"tsp: x", "header name 'tsp' has a special meaning as an R attribute at position 12"},
        {"comment: x", "header name 'comment' has a special meaning as an R attribute at position 12"},
        {"row.names: x", "header name 'row.names' has a special meaning as an R attribute at position 12"},
        {"levels: x", "header name 'levels' has a special meaning as an R attribute at position 12"},
        {"srcref: x", "header name 'srcref' has a special meaning as an R attribute at position 12"},
        {"srcfile: x", "header name 'srcfile' has a special meaning as an R attribute at position 12"},
        {"wholeSrcref: x", "header name 'wholeSrcref' has a special meaning as an R attribute at position 12"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(part_with_header(c.first)), c.second) << c.first.substr(0, 20);
    }
    // The first unusable header in body order is reported, after the syntax.
    EXPECT_EQ(check("--B\r\n\r\nz\r\n--B\r\ndim: 1\r\n: 2\r\n\r\nz\r\n--B--"),
              "header name 'dim' has a special meaning as an R attribute at position 15");
    // The empty name at 5 comes earlier in the body, yet the missing space at 22 is reported,
    // because the scan covers the whole body before any name is checked.
    EXPECT_EQ(check("--B\r\n: 1\r\n\r\nz\r\n--B\r\nk:v"),
              "each header name should be followed by a space at position 22");
}

TEST(Multipart, RejectsAValueTooLongForAnRString) {
    const std::string body = "k: v";
    MultipartPart part;
    part.content = {0, 0};
    // The part is made by hand to avoid a body of 2 GiB. The value span claims one byte more than
    // the limit while the body holds only four bytes, so the length must be refused before any
    // byte of the value is read. The reported position 3 is the offset of the value.
    part.headers.push_back({{0, 1}, {3, tarvo::internal::max_r_string_bytes + 1}});
    try {
        check_attribute_headers(bytes_of(body), {part});
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "header value should be at most 2147483647 bytes long at position 3");
    }
}
