// Gene-name files: one gzip text file per gene identifier type, whose line k
// lists the names of gene k in that type, separated by tabs. Every type of a
// file set describes the same genes, so all files must have the same number
// of lines, which is the number of genes.
//
// Two layouts share a path prefix P (names are appended with no separator):
//   versioned  P"gene-version.tsv" holds a version of at least 0.2.0; the
//              types are the lines of P"gene-types.tsv" and type T lives in
//              P"gene-type-"T".tsv.gz".
//   listed     otherwise; type T lives in P T".tsv.gz" and the types are
//              found by listing the directory of P.
#ifndef TARVO_GENE_NAMES_HPP
#define TARVO_GENE_NAMES_HPP

#include <string>
#include <vector>

#include "../streamkit/worker.hpp"

namespace tarvo {

// Finds the layout and the types under prefix, checks every type's file and
// returns the number of genes. Throws std::runtime_error on the first fault;
// file-system failures (a directory that cannot be listed, a version path
// whose status cannot be read) arrive as std::filesystem::filesystem_error.
unsigned long long validate_genes(const std::string& prefix);

// Checks prefix + T + ".tsv.gz" for each type T in order and returns their
// common number of lines. Throws std::runtime_error for an empty list, for a
// count that differs from the first type's, and for any fault of a file.
unsigned long long validate_genes(const std::string& prefix, const std::vector<std::string>& types);

namespace internal {

// The largest number of lines check_genes accepts by default: the largest
// unsigned 32-bit value, as its limit message says.
constexpr unsigned long long max_gene_lines = 4294967295ULL;

// Streams the gzip gene-name file at path and returns its number of lines.
// Every line ends with a newline (the last too); its names are non-empty and
// distinct within the line. Throws std::runtime_error naming path and line,
// and "number of lines should fit in a 32-bit integer" once the file has more
// than max_lines lines.
// The file is inflated on `worker`.
unsigned long long check_genes(const std::string& path, streamkit::Worker& worker,
                               unsigned long long max_lines = max_gene_lines);

// The types of the listed layout: the entries of the prefix's directory
// (the working directory when the prefix has no directory part) whose name
// is the prefix's last component, a type, then ".tsv.gz", in listing order.
// The type may be empty but never overlaps the suffix.
std::vector<std::string> list_gene_types(const std::string& prefix);

// Reads the types file of the versioned layout: one non-empty alphanumeric
// ASCII type per newline-ended line, at least one line.
std::vector<std::string> read_gene_types(const std::string& path);

}  // namespace internal
}  // namespace tarvo

#endif
