#include "tarvo/genes/gene_types.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "streamkit/file_source.hpp"
#include "streamkit/reader.hpp"
#include "tarvo/format/field_parsing.hpp"

namespace tarvo {
namespace genes {

namespace {

bool is_ascii_alphanumeric(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool ends_with(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::vector<std::string> decode_gene_types(const char* data, size_t size, const std::string& path) {
    if (size == 0) {
        throw streamkit::Fault(streamkit::Rule::no_gene_types, path);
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
                throw streamkit::Fault(streamkit::Rule::gene_type_empty, path);
            }
            std::string type(data + begin, i - begin);
            if (!seen.insert(type).second) {
                throw streamkit::Fault(streamkit::Rule::gene_type_repeated, path, streamkit::AtLine{types.size()},
                                       {type});
            }
            types.push_back(std::move(type));
            begin = i + 1;
        } else if (!is_ascii_alphanumeric(c)) {
            throw streamkit::Fault(streamkit::Rule::gene_type_bytes, path);
        }
    }
    if (begin != size) {
        throw streamkit::Fault(streamkit::Rule::gene_type_premature, path);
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
        throw streamkit::Fault(streamkit::Rule::small_file_too_large, path, {std::to_string(max_gene_types_bytes)});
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

}  // namespace genes
}  // namespace tarvo
