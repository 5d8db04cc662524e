// Writing a database's sixteen files, and files of tab-separated lines
// such as the gene-name files, with the layout the validator checks.
#ifndef TARVO_WRITER_WRITE_DATABASE_HPP
#define TARVO_WRITER_WRITE_DATABASE_HPP

#include <cstddef>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarvo/writer/encode_lines.hpp"
#include "tarvo/writer/file_sink.hpp"

namespace tarvo {
namespace writer {

// What a database holds, in file order. Sets are numbered from 0 in the
// order of names; collection k holds the next set_counts[k] sets. The genes
// of set i are the next sizes[i] entries of genes, 0-based and strictly
// increasing. The texts hold no tab or newline; species are decimal text.
struct DatabaseRecords {
    std::vector<TextView> titles, collection_descriptions, species, maintainers, sources;
    std::vector<unsigned long long> set_counts;
    std::vector<TextView> names, descriptions;
    const int* sizes = nullptr;
    const int* genes = nullptr;
    size_t gene_entries = 0;
    unsigned long long num_genes = 0;
};

// Where a file goes: the path written, and the name its messages give.
struct FileTarget {
    std::string path;
    std::string name;
};

// Targets by file name (the names of format::database_files).
using FileTargets = std::map<std::string, FileTarget>;

// Asked by a writer, on its calling thread, between blocks of a few MB:
// whether to stop. An empty one never stops.
using StopCheck = std::function<bool()>;

// A write stopped because its StopCheck said so. It is thrown once the
// worker holds no more of the write and every file is closed; the files
// are left incomplete, for the owner to remove.
class WriteStopped : public std::runtime_error {
public:
    WriteStopped() : std::runtime_error("the write was stopped") {}
};

// Writes every file of records to its target, gzip files at `level` (0 to
// 9), each synced and closed before this returns. The gzip files are
// compressed on a worker thread while the caller lays out the next lines,
// and by the caller too whenever it would wait for the worker.
// Throws WriteError naming the file that could not be written, and
// std::invalid_argument for records that break the rules above (before
// anything is written); WriteStopped when `stop` says so.
void write_database(const DatabaseRecords& records, const FileTargets& targets, int level,
                    const StopCheck& stop = StopCheck());

// Writes lines of tab-separated fields: line i holds the next counts[i]
// fields (none: an empty line). gzip-compressed at level when level is 0
// to 9, plain when it is negative. Fields hold no tab or newline.
// Throws WriteStopped when `stop` says so.
void write_lines(const FileTarget& target, const std::vector<TextView>& fields, const int* counts, size_t lines,
                 int level, const StopCheck& stop = StopCheck());

}  // namespace writer
}  // namespace tarvo

#endif
