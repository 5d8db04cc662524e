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
#ifndef TARVO_GENES_GENE_NAMES_HPP
#define TARVO_GENES_GENE_NAMES_HPP

#include <string>
#include <vector>

#include "streamkit/worker.hpp"

namespace tarvo {

// The most bytes a gene-name file may inflate to, unless the caller says.
constexpr unsigned long long default_max_gene_file_bytes = 32ULL << 20;

// Finds the layout and the types under prefix, checks every type's file and
// returns the number of genes. Throws std::runtime_error on the first fault;
// file-system failures (a directory that cannot be listed, a version path
// whose status cannot be read) arrive as std::filesystem::filesystem_error.
//
// A gene-name file may inflate to at most max_inflated_bytes.
unsigned long long validate_genes(const std::string& prefix,
                                  unsigned long long max_inflated_bytes = default_max_gene_file_bytes);

// Checks prefix + T + ".tsv.gz" for each type T in order and returns their
// common number of lines. Throws std::runtime_error for an empty list, for a
// count that differs from the first type's, and for any fault of a file.
unsigned long long validate_genes(const std::string& prefix, const std::vector<std::string>& types,
                                  unsigned long long max_inflated_bytes = default_max_gene_file_bytes);

namespace genes {

// The largest number of lines check_genes accepts by default: the largest
// unsigned 32-bit value, as its limit message says.
constexpr unsigned long long max_gene_lines = 4294967295ULL;

// Streams the gzip gene-name file at path and returns its number of lines.
// Every line ends with a newline (the last too); its names are non-empty and
// distinct within the line. Throws std::runtime_error naming path and line,
// and "number of lines should fit in a 32-bit integer" once the file has more
// than max_lines lines, and a message naming path once it inflates past
// max_bytes. The file is inflated on `worker`.
unsigned long long check_genes(const std::string& path, streamkit::Worker& worker,
                               unsigned long long max_lines = max_gene_lines,
                               unsigned long long max_bytes = default_max_gene_file_bytes);

}  // namespace genes
}  // namespace tarvo

#endif
