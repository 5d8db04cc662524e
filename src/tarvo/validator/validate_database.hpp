// Validation of a whole gene set database: the sixteen files that share one
// path prefix, their range files, gzip copies and cross-file consistency.
#ifndef TARVO_VALIDATOR_VALIDATE_DATABASE_HPP
#define TARVO_VALIDATOR_VALIDATE_DATABASE_HPP

#include <string>

#include "streamkit/file_source.hpp"

namespace tarvo {

// The most bytes a gzip file may inflate to when nothing the database
// declares bounds it (a gene-name file; a range file whose indexed file is
// missing), unless the caller gives another bound.
constexpr unsigned long long default_max_inflated_bytes = 32ULL << 20;

// Reads every file of the database at prefix once, in a fixed order
// (collections, sets, name tokens, description tokens, set2gene, gene2set),
// and returns normally when all of them are complete and consistent with
// num_genes genes. The prefix is prepended to each file name as is, so it
// may name a directory (ending with a separator) or a start of file names.
// Throws streamkit::Fault at the first fault, naming the file's full path
// (its message gives some files by their bare names).
//
// No read goes further than the database declares: a line no further than
// its range file records, a gzip copy no further than its plain file's lines
// allow, a range file no further than its lines can take. max_inflated_bytes
// bounds what nothing declared bounds.
void validate_database(const std::string& prefix, unsigned long long num_genes,
                       unsigned long long max_inflated_bytes = default_max_inflated_bytes);

// The same, reading every file from `files` instead of the file system.
void validate_database(const std::string& prefix, unsigned long long num_genes, const streamkit::FileSource& files,
                       unsigned long long max_inflated_bytes = default_max_inflated_bytes);

}  // namespace tarvo

#endif
