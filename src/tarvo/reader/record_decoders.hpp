// Decoders of the records a reader of a database takes into memory: the
// lines of collections.tsv.gz and sets.tsv.gz as columns, index lines as
// lists of indices, range files as line lengths, and gene-name lines. They
// work on bytes in memory (a whole file, or lines cut out of fetched
// blocks), read every field with the validator's parsers and rules, and
// throw std::runtime_error naming the file (and the line where there is
// one) on the first fault. Nothing here knows of R.
#ifndef TARVO_READER_RECORD_DECODERS_HPP
#define TARVO_READER_RECORD_DECODERS_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/format/database_files.hpp"
#include "tarvo/reader/inflate.hpp"

namespace tarvo {
namespace reader {

// A field's bytes within a Content.
struct Span {
    size_t offset;
    size_t length;
};

// Which kind of field each column of a table line holds.
enum class Column { TEXT, NUMBER };

// The columns of a table file: TEXT fields as spans into `content` and
// NUMBER fields as values, both row by row (line k's text fields are
// texts[k * text_columns ...]).
struct Table {
    Content content;
    size_t lines = 0;
    size_t text_columns = 0;
    size_t number_columns = 0;
    std::vector<Span> texts;
    std::vector<unsigned long long> numbers;
};

// The layouts of the gzip copies that a reader takes its catalogue from.
// The last column is the count the range file also gives; the plain files
// have every column but that one.
extern const std::vector<Column> collections_copy;  // title, description, species, maintainer, source, sets
extern const std::vector<Column> sets_copy;         // name, description, size

// The first line_bytes.size() lines of a table file [bytes, bytes + size),
// path naming it, whose plain file's lines are line_bytes long (newline
// excluded) by its range file, which also gives `counts`, the copy's last
// column. `columns` is the copy's layout. With `copy`, the bytes are the
// gzip copy, whose last column must equal `counts`; it is inflated only as
// far as the lines can reach (each line of the copy is its plain line, a
// tab and at most 20 digits), so that a copy that goes on, however far,
// costs no more. Without, they are the plain file, each of whose lines must
// be as long as its range file says; `counts` then stands in for the last
// column. Content past the declared lines is never read. A text holding a
// NUL byte is refused, as no R string can hold one.
Table decode_table(const char* bytes, size_t size, const std::string& path, const std::vector<Column>& columns,
                   bool copy, const std::vector<unsigned long long>& line_bytes,
                   const std::vector<unsigned long long>& counts);

// Called once per declared line of a table, in line order, after the line
// passed every check: its text fields as spans into `text` (one per TEXT
// column) and its numbers (one per NUMBER column, the count last).
using TableVisitor = std::function<void(size_t line, const char* text, const Span* texts,
                                        const unsigned long long* numbers)>;

// decode_table's reading of a table, handing each line to `visit` as soon
// as it is decoded; a gzip copy is inflated on `worker` meanwhile, so that
// what the visitor does with a line overlaps with inflating the next ones.
// Returns the content the spans point into. The first fault throws, as
// decode_table's do, after the worker has let go of the content.
Content visit_table(const char* bytes, size_t size, const std::string& path, const std::vector<Column>& copy_columns,
                    bool copy, const std::vector<unsigned long long>& line_bytes,
                    const std::vector<unsigned long long>& counts, streamkit::Worker& worker,
                    const TableVisitor& visit);

// Index lines: block holds whole lines (each ended by its newline) of an
// index-list file at path; lines gives, for each, its line index in the
// file (for messages). Every line is parsed and decoded as the validator
// does, with upper_bound as the bound of its indices. The result holds the
// decoded indices of all lines one after the other, line k's ending at
// ends[k].
struct IndexLists {
    std::vector<unsigned long long> values;
    std::vector<size_t> ends;
};
IndexLists decode_index_lines(const char* block, size_t size, const std::vector<unsigned long long>& lines,
                              unsigned long long upper_bound, const std::string& path);

// The layouts of range files, as the format's table gives them.
using format::RangeLayout;

// A range file: the lengths of its lines, and the names (NAMED) or sizes
// (SIZED) beside them; names are spans into `content`.
struct RangeFile {
    Content content;
    std::vector<unsigned long long> line_bytes;
    std::vector<unsigned long long> sizes;
    std::vector<Span> names;
};
// The range file [bytes, bytes + size) at path, gzip or plain, inflated no
// further than deflate can give, read by the validator's loaders.
// Inflates no further than `ceiling` bytes (besides the most the bytes can
// give), failing past it.
RangeFile decode_range_file(const char* bytes, size_t size, const std::string& path, RangeLayout layout,
                            size_t ceiling = SIZE_MAX);

// The number of lines of a range file, inflated as decode_range_file()
// inflates it, without reading them: what a reader needs to know of a file
// it does not read by line (gene2set.tsv, whose lines are the genes). A last
// line without its newline fails as decode_range_file() fails.
size_t count_range_lines(const char* bytes, size_t size, const std::string& path, size_t ceiling = SIZE_MAX);

// A gene-name file: line k lists the names of gene k, separated by tabs.
// The names of all genes one after the other, gene k's ending at ends[k].
struct GeneNames {
    Content content;
    std::vector<Span> names;
    std::vector<size_t> ends;
};
// The gene-name file [bytes, bytes + size) at path, inflated no further
// than deflate can give. Every line must end with a newline; a name holding
// a NUL byte is refused.
// Inflates no further than `ceiling` bytes, failing past it.
GeneNames decode_gene_names(const char* bytes, size_t size, const std::string& path, size_t ceiling = SIZE_MAX);

// The first name of each gene of a gene-name file, `no_name` for a gene
// whose line is empty: what decode_gene_names() gives as each gene's first
// name, checked as it checks the file (the same faults at the same lines),
// without holding every name.
constexpr Span no_name = {static_cast<size_t>(-1), 0};
struct FirstNames {
    Content content;
    std::vector<Span> first;
};
FirstNames decode_first_names(const char* bytes, size_t size, const std::string& path, size_t ceiling = SIZE_MAX);

}  // namespace reader
}  // namespace tarvo

#endif
