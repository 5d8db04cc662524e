// Small helpers for tests that need real files: a temporary directory that
// cleans up after itself, plain and gzip writers (several members, damaged
// files), and a source wrapper that counts reads.
#ifndef TARVO_NATIVE_TEST_FILE_FIXTURE_HPP
#define TARVO_NATIVE_TEST_FILE_FIXTURE_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace file_fixture {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvo-test-XXXXXX").string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory");
        }
        path_ = name.data();
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes compressed in memory as one gzip member at the given level.
inline std::string gzip_member(const std::string& bytes, int level = 6) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, bytes.size()) + bytes.size() / 8 + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Writes bytes as one gzip member; mode "wb" starts the file, "ab" appends
// another member to it.
inline void write_gzip(const std::string& path, const std::string& bytes, const char* mode = "wb") {
    gzFile handle = gzopen(path.c_str(), mode);
    if (handle == nullptr) {
        throw std::runtime_error("cannot open " + path + " for gzip output");
    }
    bool ok = bytes.empty() ||
              gzwrite(handle, bytes.data(), static_cast<unsigned>(bytes.size())) == static_cast<int>(bytes.size());
    if (gzclose(handle) != Z_OK || !ok) {
        throw std::runtime_error("cannot write gzip file " + path);
    }
}

inline void append_gzip_member(const std::string& path, const std::string& bytes) {
    write_gzip(path, bytes, "ab");
}

// A small gzip file that inflates to `text` repeated copies * repeat times:
// one member of `repeat` copies, compressed once at level 9 and written
// `copies` times, so that gigabytes of text cost a few megabytes and no
// time to make.
inline void write_gzip_bomb(const std::string& path, const std::string& text, size_t repeat, size_t copies) {
    std::string unit;
    unit.reserve(text.size() * repeat);
    for (size_t k = 0; k < repeat; ++k) {
        unit += text;
    }
    write_gzip(path, unit, "wb9");
    std::ifstream in(path, std::ios::binary);
    const std::string member((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t k = 0; k < copies; ++k) {
        out.write(member.data(), static_cast<std::streamsize>(member.size()));
    }
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// One set of a database written by write_database.
struct SetEntry {
    std::string name;
    std::string description;
    std::vector<unsigned long long> genes;  // increasing
};

// The lines of a delta-encoded index-list file for `lists`.
inline std::string index_list_text(const std::vector<std::vector<unsigned long long>>& lists) {
    std::string text;
    for (const auto& list : lists) {
        for (size_t k = 0; k < list.size(); ++k) {
            text += (k == 0 ? "" : "\t") + std::to_string(k == 0 ? list[0] : list[k] - list[k - 1]);
        }
        text += '\n';
    }
    return text;
}

// The range file's text for `text`: each line's length, then, per line,
// the extra field of `extras` (a name or a size) after a tab, or before it
// when extra_first.
inline std::string range_text(const std::string& text, const std::vector<std::string>& extras = {},
                              bool extra_first = false) {
    std::string ranges;
    size_t start = 0;
    for (size_t line = 0; start < text.size(); ++line) {
        const size_t end = text.find('\n', start);
        const std::string length = std::to_string(end - start);
        if (extras.empty()) {
            ranges += length;
        } else {
            ranges += extra_first ? extras[line] + "\t" + length : length + "\t" + extras[line];
        }
        ranges += '\n';
        start = end + 1;
    }
    return ranges;
}

// The tokens of a text as the validator splits them.
inline std::vector<std::string> text_tokens(const std::string& text) {
    std::vector<std::string> tokens;
    std::string current;
    for (size_t k = 0; k <= text.size(); ++k) {
        const char c = k < text.size() ? text[k] : ' ';
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
            current += c;
        } else if (c >= 'A' && c <= 'Z') {
            current += static_cast<char>(c - 'A' + 'a');
        } else if (!current.empty()) {
            tokens.push_back(current);
            current.clear();
        }
    }
    return tokens;
}

// The sixteen files of a valid database of `sets` at prefix, one collection
// per `per_collection` sets.
inline void write_database(const std::string& prefix, const std::vector<SetEntry>& sets, unsigned long long num_genes,
                           size_t per_collection = 1000) {
    std::string collections;
    std::string collections_copy;
    std::vector<std::string> collection_sizes;
    for (size_t first = 0; first < sets.size() || first == 0; first += per_collection) {
        const std::string k = std::to_string(first / per_collection);
        const std::string line = "Collection " + k + "\tAbout " + k + "\t9606\tMe\thttps://example.org/" + k;
        const size_t size = std::min(per_collection, sets.size() - first);
        collections += line + "\n";
        collections_copy += line + "\t" + std::to_string(size) + "\n";
        collection_sizes.push_back(std::to_string(size));
        if (sets.empty()) {
            break;
        }
    }
    write_file(prefix + "collections.tsv", collections);
    write_gzip(prefix + "collections.tsv.gz", collections_copy);
    write_gzip(prefix + "collections.tsv.ranges.gz", range_text(collections, collection_sizes));

    std::string sets_text;
    std::string sets_copy;
    std::vector<std::string> set_sizes;
    std::map<std::string, std::vector<unsigned long long>> name_tokens;
    std::map<std::string, std::vector<unsigned long long>> description_tokens;
    std::vector<std::vector<unsigned long long>> set_genes;
    std::vector<std::vector<unsigned long long>> gene_sets(num_genes);
    for (size_t set = 0; set < sets.size(); ++set) {
        const SetEntry& entry = sets[set];
        sets_text += entry.name + "\t" + entry.description + "\n";
        sets_copy += entry.name + "\t" + entry.description + "\t" + std::to_string(entry.genes.size()) + "\n";
        set_sizes.push_back(std::to_string(entry.genes.size()));
        for (const auto& [text, map] : {std::make_pair(&entry.name, &name_tokens),
                                        std::make_pair(&entry.description, &description_tokens)}) {
            for (const std::string& token : text_tokens(*text)) {
                auto& list = (*map)[token];
                if (list.empty() || list.back() != set) {
                    list.push_back(set);
                }
            }
        }
        set_genes.push_back(entry.genes);
        for (unsigned long long gene : entry.genes) {
            gene_sets[gene].push_back(set);
        }
    }
    write_file(prefix + "sets.tsv", sets_text);
    write_gzip(prefix + "sets.tsv.gz", sets_copy);
    write_gzip(prefix + "sets.tsv.ranges.gz", range_text(sets_text, set_sizes));
    for (const auto& [kind, map] : {std::make_pair("names", &name_tokens),
                                    std::make_pair("descriptions", &description_tokens)}) {
        std::vector<std::string> tokens;
        std::vector<std::vector<unsigned long long>> lists;
        for (const auto& [token, list] : *map) {
            tokens.push_back(token);
            lists.push_back(list);
        }
        const std::string file = prefix + "tokens-" + kind + ".tsv";
        const std::string text = index_list_text(lists);
        write_file(file, text);
        write_gzip(file + ".ranges.gz", range_text(text, tokens, true));
    }
    for (const auto& [file, lists] : {std::make_pair("set2gene.tsv", &set_genes),
                                      std::make_pair("gene2set.tsv", &gene_sets)}) {
        const std::string text = index_list_text(*lists);
        write_file(prefix + file, text);
        write_gzip(prefix + file + ".gz", text);
        write_gzip(prefix + file + ".ranges.gz", range_text(text));
    }
}

// The sixteen files of a valid database at prefix with one collection of
// one set ("Alpha", "beta gamma") of genes 0 and 1, out of two genes.
inline void write_small_database(const std::string& prefix) {
    const std::string collection = "Title\tAbout\t9606\tMe\thttps://example.org";
    write_file(prefix + "collections.tsv", collection + "\n");
    write_gzip(prefix + "collections.tsv.gz", collection + "\t1\n");
    write_gzip(prefix + "collections.tsv.ranges.gz", std::to_string(collection.size()) + "\t1\n");
    write_file(prefix + "sets.tsv", "Alpha\tbeta gamma\n");
    write_gzip(prefix + "sets.tsv.gz", "Alpha\tbeta gamma\t2\n");
    write_gzip(prefix + "sets.tsv.ranges.gz", "16\t2\n");
    write_file(prefix + "tokens-names.tsv", "0\n");
    write_gzip(prefix + "tokens-names.tsv.ranges.gz", "alpha\t1\n");
    write_file(prefix + "tokens-descriptions.tsv", "0\n0\n");
    write_gzip(prefix + "tokens-descriptions.tsv.ranges.gz", "beta\t1\ngamma\t1\n");
    for (const char* list : {"set2gene.tsv", "gene2set.tsv"}) {
        const std::string text = list[0] == 's' ? "0\t1\n" : "0\n0\n";
        write_file(prefix + list, text);
        write_gzip(prefix + list + ".gz", text);
        write_gzip(prefix + list + ".ranges.gz", list[0] == 's' ? "3\n" : "1\n1\n");
    }
}

// Cuts the file down to its first `keep` bytes.
inline void truncate_file(const std::string& path, std::uintmax_t keep) {
    std::filesystem::resize_file(path, keep);
}

// Deterministic bytes that do not compress, so that a cut in a gzip file
// lands at a predictable depth of the decompressed stream.
inline std::string noise(size_t size, uint32_t seed = 1) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// A source that forwards to another one and counts the calls to read().
template<class Source>
class CountingSource {
public:
    explicit CountingSource(Source* inner) : inner_(inner) {}
    size_t read(unsigned char* buffer, size_t n) {
        ++reads_;
        return inner_->read(buffer, n);
    }
    size_t reads() const { return reads_; }

private:
    Source* inner_;
    size_t reads_ = 0;
};

// The message of the std::runtime_error that run throws, or "no error".
inline std::string error_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// What `work` gave when run in a child process: its message, and how much
// its resident size grew beyond what it had at the start, in MiB.
struct ChildRun {
    bool finished = false;
    std::string message;
    double grown_mib = 0;
};

inline long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

inline ChildRun run_in_child(const std::function<std::string()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) {
        throw std::runtime_error("no pipe");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(300);
        const long before = resident_kib();
        std::string message;
        try {
            message = work();
        } catch (...) {
            ::_exit(2);
        }
        struct rusage usage;
        ::getrusage(RUSAGE_SELF, &usage);
        const std::string report = std::to_string(usage.ru_maxrss - before) + "\n" + message;
        const bool written = ::write(fds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildRun run;
    const size_t newline = report.find('\n');
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && newline != std::string::npos;
    if (run.finished) {
        run.grown_mib = std::stod(report.substr(0, newline)) / 1024;
        run.message = report.substr(newline + 1);
    }
    return run;
}


// Replaces every "{path}" in text with path: expected messages are written
// with the placeholder where a temporary file's name goes.
inline std::string with_path(std::string text, const std::string& path) {
    const std::string placeholder = "{path}";
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + path.size())) {
        text.replace(at, placeholder.size(), path);
    }
    return text;
}

}  // namespace file_fixture

#endif
