// One measurement per run, printed as "wall_seconds cpu_seconds peak_rss_kib"
// on one line (cpu: user + system time of the measured work):
//
//   tarvo_bench validate PREFIX NUM_GENES    tarvo::validate_database
//   tarvo_bench validate-floor PREFIX        the same files read with the same
//                                            readers, nothing parsed, gzip
//                                            inflated by zlib alone
//   tarvo_bench genes PREFIX ITERATIONS      tarvo::validate_genes (versioned
//                                            layout); the fastest iteration
//   tarvo_bench genes-floor PREFIX ITERATIONS
//                                            the version, types and gene-name
//                                            files read with the same readers
//   tarvo_bench compress-floor PREFIX LEVEL OUTDIR
//                                            the database's files written
//                                            again: plain ones with fwrite,
//                                            gzip ones with zlib's gzwrite at
//                                            LEVEL (their text is loaded
//                                            before the clock starts)
//   tarvo_bench compress-floor-dir DIR LEVEL OUTDIR
//                                            the same for every regular file
//                                            in DIR (a database and its
//                                            gene-name files, as import_gmt
//                                            writes them)
//   tarvo_bench must-hold PREFIX             bytes that validation has to
//                                            keep: 8 per set index of the gene
//                                            table and the token maps, plus
//                                            the token strings (no timing)
//
// The peak resident size is getrusage's ru_maxrss of this process.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "streamkit/buffered_reader.hpp"
#include "streamkit/inflater.hpp"
#include "streamkit/reader.hpp"
#include "streamkit/worker.hpp"
#include "tarvo/format/database_files.hpp"
#include "tarvo/validator/validate_database.hpp"
#include "tarvo/genes/gene_names.hpp"
#include "tarvo/genes/gene_types.hpp"
#include "tarvo/format/range_loaders.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_seconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

long peak_rss_kib() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Reads the whole stream through a 65536-byte buffered reader, chunk by
// chunk, exactly as the checkers do, without looking at the bytes.
template<class Source>
size_t drain(const std::string& path) {
    Source source(path.c_str());
    streamkit::BufferedReader<Source> reader(source);
    while (reader.valid()) {
        reader.skip(reader.held());
    }
    return reader.position();
}

size_t drain_plain(const std::string& path) { return drain<streamkit::RawFileReader>(path); }
// The floors inflate with zlib alone, whatever inflater the build chose:
// what validation is measured against stays the same on every machine.
size_t drain_gzip(const std::string& path) {
    streamkit::ZlibOnlyScope zlib_alone;
    return drain<streamkit::GzipFileReader>(path);
}

// The files of validate_database, in the order it reads them.
size_t validate_floor(const std::string& p) {
    size_t bytes = 0;
    bytes += drain_gzip(p + "collections.tsv.ranges.gz");
    bytes += drain_plain(p + "collections.tsv");
    bytes += drain_gzip(p + "collections.tsv.gz");
    bytes += drain_gzip(p + "sets.tsv.ranges.gz");
    bytes += drain_plain(p + "sets.tsv");
    bytes += drain_gzip(p + "sets.tsv.gz");
    for (const char* kind : {"names", "descriptions"}) {
        const std::string file = p + "tokens-" + kind + ".tsv";
        bytes += drain_gzip(file + ".ranges.gz");
        bytes += drain_plain(file);
    }
    for (const char* file : {"set2gene.tsv", "gene2set.tsv"}) {
        bytes += drain_gzip(p + file + ".ranges.gz");
        bytes += drain_plain(p + file);
        bytes += drain_gzip(p + file + ".gz");
    }
    return bytes;
}

// The version file and the types file are read whole with the plain source,
// as their readers do; each gene-name file through the gzip source.
size_t genes_floor(const std::string& p) {
    size_t bytes = 0;
    std::vector<unsigned char> buffer(streamkit::default_buffer_size);
    for (const char* name : {"gene-version.tsv", "gene-types.tsv"}) {
        streamkit::RawFileReader source((p + name).c_str());
        size_t got;
        while ((got = source.read(buffer.data(), buffer.size())) == buffer.size()) {
            bytes += got;
        }
        bytes += got;
    }
    for (const std::string& type : tarvo::genes::read_gene_types(p + "gene-types.tsv")) {
        bytes += drain_gzip(p + "gene-type-" + type + ".tsv.gz");
    }
    return bytes;
}

// The whole text of a file read through Source (RawFileReader or
// GzipFileReader).
template<class Source>
std::string slurp(const std::string& path) {
    std::string text;
    Source source(path.c_str());
    std::vector<unsigned char> buffer(1 << 20);
    size_t got;
    do {
        got = source.read(buffer.data(), buffer.size());
        text.append(reinterpret_cast<const char*>(buffer.data()), got);
    } while (got == buffer.size());
    return text;
}

std::string slurp_plain(const std::string& path) { return slurp<streamkit::RawFileReader>(path); }
std::string slurp_gzip(const std::string& path) { return slurp<streamkit::GzipFileReader>(path); }

bool ends_with_gz(const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0;
}

// The regular files of a directory, by name.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
        throw std::runtime_error("cannot list " + dir);
    }
    while (const dirent* entry = readdir(handle)) {
        struct stat info;
        if (stat((dir + "/" + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            names.push_back(entry->d_name);
        }
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    return names;
}

// Writes the files `names` of prefix `p` again under `out`, their text
// loaded before the clock starts; returns the seconds taken and sets `cpu`
// to the CPU seconds.
double compress_floor(const std::string& p, const std::vector<std::string>& names, int level,
                      const std::string& out, double& cpu) {
    std::vector<std::string> texts;
    for (const std::string& name : names) {
        texts.push_back(ends_with_gz(name) ? slurp_gzip(p + name) : slurp_plain(p + name));
    }
    const std::string mode = "wb" + std::to_string(level);
    const Clock::time_point start = Clock::now();
    const double cpu_start = cpu_seconds();
    for (size_t k = 0; k < texts.size(); ++k) {
        const std::string path = out + names[k];
        const std::string& text = texts[k];
        if (ends_with_gz(names[k])) {
            gzFile handle = gzopen(path.c_str(), mode.c_str());
            if (handle == nullptr || (!text.empty() && gzwrite(handle, text.data(), text.size()) <= 0) ||
                gzclose(handle) != Z_OK) {
                throw std::runtime_error("cannot write " + path);
            }
        } else {
            std::FILE* file = std::fopen(path.c_str(), "wb");
            if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
                std::fclose(file) != 0) {
                throw std::runtime_error("cannot write " + path);
            }
        }
    }
    cpu = cpu_seconds() - cpu_start;
    return seconds_since(start);
}

// Number of tab-separated values in an index-list text.
unsigned long long count_values(const std::string& text) {
    unsigned long long values = 0;
    bool in_value = false;
    for (char c : text) {
        if (c == '\t' || c == '\n') {
            values += in_value;
            in_value = false;
        } else {
            in_value = true;
        }
    }
    return values;
}

void must_hold(const std::string& p) {
    const unsigned long long gene_table = count_values(slurp_plain(p + "set2gene.tsv"));
    unsigned long long token_sets = 0;
    unsigned long long token_bytes = 0;
    unsigned long long tokens = 0;
    for (const char* kind : {"names", "descriptions"}) {
        const std::string file = p + "tokens-" + kind + ".tsv";
        token_sets += count_values(slurp_plain(file));
        streamkit::Worker worker;
        const tarvo::format::NamedRanges ranges = tarvo::format::load_named_ranges(file + ".ranges.gz", worker);
        tokens += ranges.names.size();
        for (const std::string& token : ranges.names) {
            token_bytes += token.size();
        }
    }
    std::printf("%llu %llu %llu %llu %llu\n", 8 * gene_table + 8 * token_sets + token_bytes, gene_table,
                token_sets, tokens, token_bytes);
}

int usage() {
    std::fprintf(stderr, "usage: tarvo_bench validate|validate-floor|genes|genes-floor|compress-floor|"
                         "compress-floor-dir|must-hold PREFIX [...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    const std::string mode = argv[1];
    const std::string prefix = argv[2];
    try {
        double seconds = 0;
        double cpu = 0;
        if (mode == "validate" && argc == 4) {
            const unsigned long long num_genes = std::strtoull(argv[3], nullptr, 10);
            const Clock::time_point start = Clock::now();
            const double cpu_start = cpu_seconds();
            tarvo::validate_database(prefix, num_genes);
            seconds = seconds_since(start);
            cpu = cpu_seconds() - cpu_start;
        } else if (mode == "validate-floor") {
            const Clock::time_point start = Clock::now();
            const double cpu_start = cpu_seconds();
            validate_floor(prefix);
            seconds = seconds_since(start);
            cpu = cpu_seconds() - cpu_start;
        } else if ((mode == "genes" || mode == "genes-floor") && argc == 4) {
            const int iterations = std::atoi(argv[3]);
            for (int k = 0; k < iterations; ++k) {
                const Clock::time_point start = Clock::now();
                const double cpu_start = cpu_seconds();
                if (mode == "genes") {
                    tarvo::validate_genes(prefix);
                } else {
                    genes_floor(prefix);
                }
                const double elapsed = seconds_since(start);
                const double used = cpu_seconds() - cpu_start;
                if (k == 0 || elapsed < seconds) {
                    seconds = elapsed;
                }
                if (k == 0 || used < cpu) {
                    cpu = used;
                }
            }
        } else if (mode == "compress-floor" && argc == 5) {
            std::vector<std::string> names;
            for (const tarvo::format::DatabaseFile& file : tarvo::format::database_files) {
                names.push_back(file.name);
            }
            seconds = compress_floor(prefix, names, std::atoi(argv[3]), argv[4], cpu);
        } else if (mode == "compress-floor-dir" && argc == 5) {
            seconds = compress_floor(prefix + "/", files_in(prefix), std::atoi(argv[3]), argv[4], cpu);
        } else if (mode == "must-hold") {
            must_hold(prefix);
            return 0;
        } else {
            return usage();
        }
        std::printf("%.6f %.6f %ld\n", seconds, cpu, peak_rss_kib());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvo_bench %s: %s\n", mode.c_str(), e.what());
        return 1;
    }
    return 0;
}
