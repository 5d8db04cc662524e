// The collections file of a database: collections.tsv (title, description,
// species, maintainer, source) and its gzip copy collections.tsv.gz, which
// adds the number of sets of each collection.
#ifndef TARVO_VALIDATOR_COLLECTION_DETAILS_HPP
#define TARVO_VALIDATOR_COLLECTION_DETAILS_HPP

#include <string>
#include <vector>

#include "streamkit/worker.hpp"

namespace tarvo {
namespace validator {

// Walks collections.tsv at path and its gzip copy path + ".gz" in step
// (walk_file_and_copy), checking that the copy repeats each line's five
// fields and that its number column equals sizes. Throws std::runtime_error
// at the first fault; parse errors in either file name the plain path.
void check_collection_details(const std::string& path, const std::vector<unsigned long long>& line_bytes,
                              const std::vector<unsigned long long>& sizes, streamkit::Worker& worker);

}  // namespace validator
}  // namespace tarvo

#endif
