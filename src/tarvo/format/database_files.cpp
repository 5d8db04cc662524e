/*
 * Holds the fixed table of a database's files and looks rows up in it by linear scan. One lookup
 * goes from a text file and kind to a name, the other from a name back to its row. Both depend on
 * names, and pairs of text file and kind, being unique, since the first match wins.
 */
#include "tarvo/format/database_files.hpp"

#include <stdexcept>

namespace tarvo {
namespace format {

// A text file's columns after the name repeat on its copy's and range file's
// rows, so that each row says all of its file.
const DatabaseFile database_files[database_file_count] = {
    {"collections.tsv", FileKind::TEXT, TextFile::COLLECTIONS, true, RangeLayout::SIZED, "sets"},
    {"collections.tsv.gz", FileKind::GZIP_COPY, TextFile::COLLECTIONS, true, RangeLayout::SIZED, "sets"},
    {"collections.tsv.ranges.gz", FileKind::RANGES, TextFile::COLLECTIONS, true, RangeLayout::SIZED, "sets"},
    {"sets.tsv", FileKind::TEXT, TextFile::SETS, true, RangeLayout::SIZED, "genes"},
    {"sets.tsv.gz", FileKind::GZIP_COPY, TextFile::SETS, true, RangeLayout::SIZED, "genes"},
    {"sets.tsv.ranges.gz", FileKind::RANGES, TextFile::SETS, true, RangeLayout::SIZED, "genes"},
    {"tokens-names.tsv", FileKind::TEXT, TextFile::NAME_TOKENS, false, RangeLayout::NAMED, ""},
    {"tokens-names.tsv.ranges.gz", FileKind::RANGES, TextFile::NAME_TOKENS, false, RangeLayout::NAMED, ""},
    {"tokens-descriptions.tsv", FileKind::TEXT, TextFile::DESCRIPTION_TOKENS, false, RangeLayout::NAMED, ""},
    {"tokens-descriptions.tsv.ranges.gz", FileKind::RANGES, TextFile::DESCRIPTION_TOKENS, false, RangeLayout::NAMED, ""},
    {"set2gene.tsv", FileKind::TEXT, TextFile::SET_GENES, true, RangeLayout::PLAIN, ""},
    {"set2gene.tsv.gz", FileKind::GZIP_COPY, TextFile::SET_GENES, true, RangeLayout::PLAIN, ""},
    {"set2gene.tsv.ranges.gz", FileKind::RANGES, TextFile::SET_GENES, true, RangeLayout::PLAIN, ""},
    {"gene2set.tsv", FileKind::TEXT, TextFile::GENE_SETS, true, RangeLayout::PLAIN, ""},
    {"gene2set.tsv.gz", FileKind::GZIP_COPY, TextFile::GENE_SETS, true, RangeLayout::PLAIN, ""},
    {"gene2set.tsv.ranges.gz", FileKind::RANGES, TextFile::GENE_SETS, true, RangeLayout::PLAIN, ""},
};

// For example, SETS with RANGES gives "sets.tsv.ranges.gz". The pointer is to a string literal, so
// the caller must not free it.
const char* file_name(TextFile text, FileKind kind) {
    for (const DatabaseFile& file : database_files) {
        if (file.text == text && file.kind == kind) {
            return file.name;
        }
    }
    // Reached for the GZIP_COPY of NAME_TOKENS or DESCRIPTION_TOKENS, which have no such row;
    // check has_gzip_copy before asking.
    throw std::logic_error("a text file without a file of that kind");
}

const DatabaseFile* find_database_file(const std::string& name) {
    for (const DatabaseFile& file : database_files) {
        // Compares characters, not pointers, and the whole name, so a path prefix must be stripped
        // first. Removing a row without lowering database_file_count would leave a null name here,
        // which this comparison cannot take.
        if (name == file.name) {
            return &file;
        }
    }
    return nullptr;
}

}  // namespace format
}  // namespace tarvo
