// The gene identifier types of a gene-name file set: read from the types
// file gene-types.tsv in the versioned layout, found by listing the
// directory in the listed one (see gene_names.hpp).
#ifndef TARVO_GENES_GENE_TYPES_HPP
#define TARVO_GENES_GENE_TYPES_HPP

#include <cstddef>
#include <string>
#include <vector>

namespace tarvo {
namespace genes {

// Ends the name of every gene-name file, after its type.
constexpr const char* gene_file_suffix = ".tsv.gz";

// The types of the listed layout: the entries of the prefix's directory
// (the working directory when the prefix has no directory part) whose name
// is the prefix's last component, a type, then ".tsv.gz", in listing order.
// The type may be empty but never overlaps the suffix.
std::vector<std::string> list_gene_types(const std::string& prefix);

// The types file of the versioned layout holds a few short names; it is read
// up to this size, and a longer one refused.
constexpr size_t max_gene_types_bytes = size_t{1} << 20;

// The types of the types file of the versioned layout, whose content is
// [data, data + size): one non-empty alphanumeric ASCII type per
// newline-ended line, at least one line, no type twice. Throws
// std::runtime_error naming path (and for a repeated type, the type and its
// line) at the first fault in byte order.
std::vector<std::string> decode_gene_types(const char* data, size_t size, const std::string& path);

// Reads the types file at path (at most max_gene_types_bytes) and decodes it.
std::vector<std::string> read_gene_types(const std::string& path);

}  // namespace genes
}  // namespace tarvo

#endif
