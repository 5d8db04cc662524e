// Validation of a whole gene set database: the sixteen files that share one
// path prefix, their range files, gzip copies and cross-file consistency.
#ifndef TARVO_VALIDATE_DATABASE_HPP
#define TARVO_VALIDATE_DATABASE_HPP

#include <string>

namespace tarvo {

// Reads every file of the database at prefix once, in a fixed order
// (collections, sets, name tokens, description tokens, set2gene, gene2set),
// and returns normally when all of them are complete and consistent with
// num_genes genes. The prefix is prepended to each file name as is, so it
// may name a directory (ending with a separator) or a start of file names.
// Throws std::runtime_error at the first fault; messages of the driver itself
// name bare file names, those of the checkers full paths.
void validate_database(const std::string& prefix, unsigned long long num_genes);

}  // namespace tarvo

#endif
