// The files of a database, each named by the path prefix followed by its
// name: what each file is, whether a text file has a gzip copy, how its
// range file lays out a line and what that line counts. The writer, the
// validator, the reader (through the binding) and R take the names from
// here, so a file is named in one place.
#ifndef TARVO_FORMAT_DATABASE_FILES_HPP
#define TARVO_FORMAT_DATABASE_FILES_HPP

#include <cstddef>
#include <string>

namespace tarvo {
namespace format {

// A tab-separated text file, its gzip copy, or its range file (gzip, one
// line per line of the text file).
enum class FileKind { TEXT, GZIP_COPY, RANGES };

// A line of a range file: the byte length of the text file's line alone
// (PLAIN), after the line's token (NAMED), or followed by a count (SIZED).
enum class RangeLayout { PLAIN, NAMED, SIZED };

// The text files, in the order the validator reads them.
enum class TextFile { COLLECTIONS, SETS, NAME_TOKENS, DESCRIPTION_TOKENS, SET_GENES, GENE_SETS };

struct DatabaseFile {
    const char* name;
    FileKind kind;
    // The text file that this file is, or is the copy or range file of.
    TextFile text;
    // Of the text file: whether it has a gzip copy, the layout of its range
    // file, and what a SIZED range file's count is ("" for the others).
    bool has_gzip_copy;
    RangeLayout layout;
    const char* count_column;
};

constexpr size_t database_file_count = 16;

// Every file of a database: each text file followed by its gzip copy
// (where it has one) and its range file, the text files in the order of
// TextFile.
extern const DatabaseFile database_files[database_file_count];

// The name of a text file's file of `kind` (its own, its copy's, its
// range file's).
const char* file_name(TextFile text, FileKind kind = FileKind::TEXT);

// The table's row of a file, or nullptr for a name that is none of them.
const DatabaseFile* find_database_file(const std::string& name);

}  // namespace format
}  // namespace tarvo

#endif
