// Reading GMT files: one gene set a line, its name, its description and
// its gene identifiers separated by tabs.
#ifndef TARVO_GMT_GMT_READER_HPP
#define TARVO_GMT_GMT_READER_HPP

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "streamkit/fault.hpp"
#include "streamkit/reader.hpp"

namespace tarvo {
namespace gmt {

// A GMT file that cannot be read as one. The fault names the file and, for
// a fault in a line, the line.
class GmtError : public streamkit::Fault {
public:
    using streamkit::Fault::Fault;
};

// A GMT file whose text (inflated, where it is compressed) goes on past the
// most the caller lets it take.
class GmtTooLarge : public GmtError {
public:
    using GmtError::GmtError;
};

// Bytes [offset, offset + size) of GmtSets::bytes.
struct FieldSpan {
    size_t offset;
    size_t size;
};

// The sets of a GMT file in line order: set i is names[i] and
// descriptions[i], with the next sizes[i] entries of ids (identifiers in
// the order of the line, empty ones left out, repeats kept), all of them
// spans of the file's text, `bytes`.
struct GmtSets {
    // Set by read_gmt_file() instead of reading a file compressed in a way
    // zlib cannot read ("bzip2" or "xz"): the caller inflates it and gives
    // the bytes to read_gmt().
    std::string compression;
    std::string bytes;
    std::vector<FieldSpan> names, descriptions, ids;
    std::vector<size_t> sizes;
};

// Reads the lines of source as R's readLines() splits them: a line ends
// with a newline, a carriage return or both (CR LF), and the last may end
// with the data. Empty lines are skipped (and still counted). Every other
// line must hold a tab; its first field is the name, the second (empty if
// the line has only one tab) the description, the rest identifiers. A nul
// byte is refused, as R's strings cannot hold it. Messages name the file
// `name`. Text past max_bytes is never taken: a source that gives more
// throws GmtTooLarge, so that a small compressed file cannot fill memory.
GmtSets read_gmt(streamkit::Reader& source, const std::string& name, unsigned long long max_bytes);

// read_gmt() of the regular file at path, plain or gzip-compressed; for a
// file compressed otherwise, only `compression` is set.
GmtSets read_gmt_file(const std::string& path, const std::string& name, unsigned long long max_bytes);

// The sets of several GMT files (in order) as a database takes them: a set
// whose name an earlier set has is left out, and the genes are the distinct
// identifiers of the sets kept, sorted by their bytes.
struct GmtGathered {
    // Per set of all files, in file and line order.
    std::vector<size_t> file_of;  // from 0
    std::vector<bool> kept;       // false for a set whose name an earlier set has
    // The genes, and per set kept its genes (indices into genes, from 0) in
    // the order the line first names them, each once.
    std::vector<std::string> genes;
    std::vector<int> set_genes;
    std::vector<int> sizes;
};

GmtGathered gather_gmt_sets(const std::vector<GmtSets>& files);

}  // namespace gmt
}  // namespace tarvo

#endif
