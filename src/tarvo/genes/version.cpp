#include "tarvo/genes/version.hpp"

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "streamkit/fault.hpp"
#include "streamkit/reader.hpp"

namespace tarvo {
namespace genes {

namespace {

using streamkit::Fault;
using streamkit::Rule;

// The parser decides on at most three numbers of eleven digits and their
// terminators, and a longer file fails as "additional characters" whatever
// follows, so a bound far above that reads every verdict the whole file
// would give, while a link to an endless source (a device, a pipe) is refused
// without reading it into memory.
constexpr size_t max_version_bytes = 256;

std::vector<unsigned char> read_version_file(const std::string& path) {
    streamkit::RawFileReader source(path.c_str());
    std::vector<unsigned char> content(max_version_bytes);
    content.resize(source.read(content.data(), content.size()));
    return content;
}

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Parses one number starting at content[i] and ending with terminator, and
// moves i past the terminator.
int32_t parse_number(const std::vector<unsigned char>& content, size_t& i, unsigned char terminator,
                     const std::string& path) {
    const size_t n = content.size();
    if (i >= n) {
        throw Fault(Rule::version_premature, path);
    }
    unsigned char c = content[i];
    if (c == '0') {
        if (i + 1 >= n) {
            throw Fault(Rule::version_premature, path);
        }
        if (content[i + 1] != terminator) {
            throw Fault(Rule::version_leading_zeros, path);
        }
        i += 2;
        return 0;
    }
    if (!is_digit(c)) {
        throw Fault(c == terminator ? Rule::version_empty_field : Rule::version_non_digit, path);
    }
    int32_t value = 0;
    while (true) {
        int32_t digit = c - '0';
        if (value > (2147483647 - digit) / 10) {
            throw Fault(Rule::version_too_large, path);
        }
        value = value * 10 + digit;
        ++i;
        if (i >= n) {
            throw Fault(Rule::version_premature, path);
        }
        c = content[i];
        if (c == terminator) {
            ++i;
            return value;
        }
        if (!is_digit(c)) {
            throw Fault(Rule::version_non_digit, path);
        }
    }
}

}  // namespace

Version check_version(const std::string& path) {
    std::vector<unsigned char> content = read_version_file(path);
    size_t i = 0;
    Version version;
    version.major = parse_number(content, i, '.', path);
    version.minor = parse_number(content, i, '.', path);
    version.patch = parse_number(content, i, '\n', path);
    if (i != content.size()) {
        throw Fault(Rule::version_additional, path);
    }
    return version;
}

}  // namespace genes
}  // namespace tarvo
