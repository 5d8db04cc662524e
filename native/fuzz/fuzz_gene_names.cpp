// Gene-name files: check_genes on a file holding the rest of the input,
// written plain (the gzip reader passes plain bytes through), as one gzip
// member, as two members, or as a cut member. First byte: bits 0-1 pick the
// encoding, bit 2 a small line limit (bits 4-7). (Inputs are kept small:
// 64 KiB of text per execution would cost most of the run under the
// sanitizers, and the parsers' chunk handling is fuzzed with tiny buffers in
// the fields target.)
// Unless the stream is cut, check_genes must accept exactly what a reference
// reading accepts and count its lines.
#include <set>
#include <stdexcept>
#include <string>

#include "fuzz_support.hpp"
#include "tarvo/genes/gene_names.hpp"

using fuzz_support::require;

namespace {

bool reference_count(const std::string& text, unsigned long long max_lines, unsigned long long& count) {
    count = 0;
    if (text.empty()) {
        return true;
    }
    if (text.back() != '\n') {
        return false;
    }
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string line = end == start ? std::string() : text.substr(start, end - start);
        start = end + 1;
        if (!line.empty()) {
            std::set<std::string> names;
            for (size_t from = 0;;) {
                size_t tab = line.find('\t', from);
                std::string name = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
                if (name.empty() || !names.insert(name).second) {
                    return false;
                }
                if (tab == std::string::npos) {
                    break;
                }
                from = tab + 1;
            }
        }
        if (count == max_lines) {
            return false;
        }
        ++count;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz_support::max_input) {
        return 0;
    }
    fuzz_support::Cursor input(data, size);
    const uint8_t selector = input.byte();
    const uint8_t cut = input.byte();
    const std::string text = input.rest();
    std::string file;
    bool knowable = true;
    switch (selector & 3u) {
        case 0: file = text; knowable = fuzz_support::reads_as_plain(text); break;
        case 1: file = fuzz_support::gzip(text); break;
        case 2: file = fuzz_support::gzip(text.substr(0, text.size() / 3)) + fuzz_support::gzip(text.substr(text.size() / 3)); break;
        case 3:
            file = fuzz_support::gzip(text);
            file.resize(file.size() * cut / 256);
            knowable = false;
            break;
    }
    const unsigned long long max_lines = (selector & 4u) ? (selector >> 4) : tarvo::genes::max_gene_lines;
    const std::string path = fuzz_support::scratch_file("gene-type-X.tsv.gz");
    fuzz_support::write_file(path, file);

    bool accepted = true;
    unsigned long long count = 0;
    std::string message;
    {
        fuzz_support::DescriptorGuard guard;
        try {
            count = tarvo::genes::check_genes(path, fuzz_support::worker(), max_lines);
        } catch (const std::runtime_error& e) {
            accepted = false;
            message = e.what();
        }
    }
    if (!knowable) {
        return 0;
    }
    unsigned long long expected = 0;
    const bool well_formed = reference_count(text, max_lines, expected);
    require(accepted == well_formed,
            accepted ? "malformed gene-name file accepted" : "well-formed gene-name file rejected: " + message);
    if (accepted) {
        require(count == expected, "line count differs from the file's");
    }
    return 0;
}
