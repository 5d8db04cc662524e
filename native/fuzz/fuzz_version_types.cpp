// The version file and the types file of the versioned gene-name layout.
// First byte: bit 0 picks check_version or read_gene_types; bits 1-6 all set
// repeat the rest of the input past one 65536-byte read (rarely, as that is
// slow under the sanitizers). The file holds the
// (repeated) rest. Each reader must accept exactly what a reference reading
// accepts (for the types: newline-ended lines of ASCII letters and digits,
// none empty, none repeated), and return exactly what the file says.
#include <climits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "tarvo/genes/gene_names.hpp"
#include "tarvo/genes/gene_types.hpp"
#include "tarvo/genes/version.hpp"

using fuzz_support::require;

namespace {

// One number ended by terminator, a lone 0 or no leading zero, at most
// 2147483647.
bool reference_number(const std::string& text, size_t& i, char terminator, long long& value) {
    size_t end = text.find(terminator, i);
    if (end == std::string::npos || end == i) {
        return false;
    }
    std::string digits = text.substr(i, end - i);
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    if ((digits.size() > 1 && digits[0] == '0') || digits.size() > 10) {
        return false;
    }
    value = std::stoll(digits);
    if (value > INT_MAX) {
        return false;
    }
    i = end + 1;
    return true;
}

void fuzz_version(const std::string& text, const std::string& path) {
    bool accepted = true;
    tarvo::Version version;
    {
        fuzz_support::DescriptorGuard guard;
        try {
            version = tarvo::genes::check_version(path);
        } catch (const std::runtime_error&) {
            accepted = false;
        }
    }
    size_t i = 0;
    long long major = 0, minor = 0, patch = 0;
    const bool well_formed = reference_number(text, i, '.', major) && reference_number(text, i, '.', minor) &&
                             reference_number(text, i, '\n', patch) && i == text.size();
    require(accepted == well_formed, accepted ? "malformed version accepted" : "well-formed version rejected");
    if (accepted) {
        require(version.major == major && version.minor == minor && version.patch == patch,
                "version numbers differ from the file's");
    }
}

void fuzz_types(const std::string& text, const std::string& path) {
    bool accepted = true;
    std::vector<std::string> types;
    {
        fuzz_support::DescriptorGuard guard;
        try {
            types = tarvo::genes::read_gene_types(path);
        } catch (const std::runtime_error&) {
            accepted = false;
        }
    }
    // No type twice, and no more than the bound the reader reads.
    bool well_formed = !text.empty() && text.back() == '\n' && text.size() <= tarvo::genes::max_gene_types_bytes;
    std::vector<std::string> expected;
    std::set<std::string> seen;
    for (size_t start = 0; well_formed && start < text.size();) {
        size_t end = text.find('\n', start);
        std::string type = text.substr(start, end - start);
        well_formed = !type.empty();
        for (char c : type) {
            well_formed = well_formed && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
        }
        well_formed = well_formed && seen.insert(type).second;
        expected.push_back(type);
        start = end + 1;
    }
    require(accepted == well_formed, accepted ? "malformed types file accepted" : "well-formed types file rejected");
    if (accepted) {
        require(types == expected, "types differ from the file's lines");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz_support::max_input) {
        return 0;
    }
    fuzz_support::Cursor input(data, size);
    const uint8_t selector = input.byte();
    std::string text = input.rest();
    if ((selector & 0x7eu) == 0x7eu && !text.empty()) {
        const std::string unit = text;
        while (text.size() <= 65536 + 10) {
            text += unit;
        }
    }
    const std::string path = fuzz_support::scratch_file((selector & 1u) ? "gene-types.tsv" : "gene-version.tsv");
    fuzz_support::write_file(path, text);
    if (selector & 1u) {
        fuzz_types(text, path);
    } else {
        fuzz_version(text, path);
    }
    return 0;
}
