#include "tarvo/genes/gene_types.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "streamkit/file_source.hpp"
#include "streamkit/reader.hpp"
#include "tarvo/shared/field_parsing.hpp"

namespace tarvo {
namespace internal {

namespace {

bool is_ascii_alphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

[[noreturn]] void throw_with_path(const char* text, const std::string& path) {
    throw std::runtime_error(std::string(text) + path + "'");
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<std::string> decode_gene_types(const char* data, size_t size, const std::string& path) {
    if (size == 0) {
        throw_with_path("expected at least one gene identifier type in '", path);
    }
    std::vector<std::string> types;
    // Repeats are found by hashing, so that a long list is checked in time
    // that grows with its length alone.
    std::unordered_set<std::string> seen;
    size_t begin = 0;
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            if (i == begin) {
                throw_with_path("empty gene identifier type in '", path);
            }
            std::string type(data + begin, i - begin);
            if (!seen.insert(type).second) {
                throw std::runtime_error("duplicated gene identifier type '" + type + "' detected in '" + path +
                                         "' " + append_line_number(types.size()));
            }
            types.push_back(std::move(type));
            begin = i + 1;
        } else if (!is_ascii_alphanumeric(c)) {
            throw_with_path("gene identifier type should only contain alphanumeric characters in '", path);
        }
    }
    if (begin != size) {
        throw_with_path("premature termination of gene identifier type in '", path);
    }
    return types;
}

std::vector<std::string> read_gene_types(const std::string& path) {
    const std::unique_ptr<streamkit::Reader> source = streamkit::open_plain_file(path);
    // One byte past the bound tells a file that is too long.
    std::vector<char> content(max_gene_types_bytes + 1);
    size_t got = 0;
    while (got < content.size()) {
        const size_t more =
            source->read(reinterpret_cast<unsigned char*>(content.data() + got), content.size() - got);
        if (more == 0) {
            break;
        }
        got += more;
    }
    if (got > max_gene_types_bytes) {
        throw std::runtime_error("content of '" + path + "' is larger than expected (more than " +
                                 std::to_string(max_gene_types_bytes) + " bytes)");
    }
    return decode_gene_types(content.data(), got, path);
}

std::vector<std::string> list_gene_types(const std::string& prefix) {
    namespace fs = std::filesystem;
    const fs::path prefix_path(prefix);
    fs::path directory = prefix_path.parent_path();
    // A bare name such as "genes_" lives in the working directory; an empty
    // path would not open.
    if (directory.empty()) {
        directory = ".";
    }
    const std::string name_part = prefix_path.filename().string();
    const std::string suffix = gene_file_suffix;

    std::vector<std::string> types;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        // The name part and the suffix must not share bytes: with the name
        // part "x.tsv", "x.tsv.gz" is not a file of type ".gz", since
        // prefix + ".gz" + suffix names another file.
        if (name.size() < name_part.size() + suffix.size() || name.compare(0, name_part.size(), name_part) != 0 ||
            !ends_with(name, suffix)) {
            continue;
        }
        types.push_back(name.substr(name_part.size(), name.size() - name_part.size() - suffix.size()));
    }
    return types;
}

}  // namespace internal
}  // namespace tarvo
