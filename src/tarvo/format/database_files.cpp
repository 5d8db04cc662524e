#include "tarvo/format/database_files.hpp"

#include <stdexcept>

namespace tarvo {
namespace format {

namespace {

constexpr FileKind T = FileKind::TEXT;
constexpr FileKind Z = FileKind::GZIP_COPY;
constexpr FileKind R = FileKind::RANGES;

}  // namespace

#define TARVO_TEXT_FILE(text, copy, layout, count) TextFile::text, copy, RangeLayout::layout, count
const DatabaseFile database_files[database_file_count] = {
    {"collections.tsv", T, TARVO_TEXT_FILE(COLLECTIONS, true, SIZED, "sets")},
    {"collections.tsv.gz", Z, TARVO_TEXT_FILE(COLLECTIONS, true, SIZED, "sets")},
    {"collections.tsv.ranges.gz", R, TARVO_TEXT_FILE(COLLECTIONS, true, SIZED, "sets")},
    {"sets.tsv", T, TARVO_TEXT_FILE(SETS, true, SIZED, "genes")},
    {"sets.tsv.gz", Z, TARVO_TEXT_FILE(SETS, true, SIZED, "genes")},
    {"sets.tsv.ranges.gz", R, TARVO_TEXT_FILE(SETS, true, SIZED, "genes")},
    {"tokens-names.tsv", T, TARVO_TEXT_FILE(NAME_TOKENS, false, NAMED, "")},
    {"tokens-names.tsv.ranges.gz", R, TARVO_TEXT_FILE(NAME_TOKENS, false, NAMED, "")},
    {"tokens-descriptions.tsv", T, TARVO_TEXT_FILE(DESCRIPTION_TOKENS, false, NAMED, "")},
    {"tokens-descriptions.tsv.ranges.gz", R, TARVO_TEXT_FILE(DESCRIPTION_TOKENS, false, NAMED, "")},
    {"set2gene.tsv", T, TARVO_TEXT_FILE(SET_GENES, true, PLAIN, "")},
    {"set2gene.tsv.gz", Z, TARVO_TEXT_FILE(SET_GENES, true, PLAIN, "")},
    {"set2gene.tsv.ranges.gz", R, TARVO_TEXT_FILE(SET_GENES, true, PLAIN, "")},
    {"gene2set.tsv", T, TARVO_TEXT_FILE(GENE_SETS, true, PLAIN, "")},
    {"gene2set.tsv.gz", Z, TARVO_TEXT_FILE(GENE_SETS, true, PLAIN, "")},
    {"gene2set.tsv.ranges.gz", R, TARVO_TEXT_FILE(GENE_SETS, true, PLAIN, "")},
};
#undef TARVO_TEXT_FILE

const char* file_name(TextFile text, FileKind kind) {
    for (const DatabaseFile& file : database_files) {
        if (file.text == text && file.kind == kind) {
            return file.name;
        }
    }
    throw std::logic_error("a text file without a file of that kind");
}

const DatabaseFile* find_database_file(const std::string& name) {
    for (const DatabaseFile& file : database_files) {
        if (name == file.name) {
            return &file;
        }
    }
    return nullptr;
}

}  // namespace format
}  // namespace tarvo
