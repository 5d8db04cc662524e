// The format's table of a database's files, for R to read once at load
// (R/format.R): nothing in R spells a file name of its own.
#include "routines.h"

#include <Rcpp.h>

#include "tarvo/format/database_files.hpp"

namespace {

// The switch has no default, so compilers that check enum switches can report a newly added kind;
// until it gets a case, it would be labelled "range file".
const char* kind_name(tarvo::format::FileKind kind) {
    switch (kind) {
        case tarvo::format::FileKind::TEXT:
            return "text";
        case tarvo::format::FileKind::GZIP_COPY:
            return "gzip copy";
        case tarvo::format::FileKind::RANGES:
            // Leaves the switch for the return below it, which gives the function a value on every
            // path.
            break;
    }
    return "range file";
}

// Same shape as kind_name(): SIZED, and a layout without a case, comes out as "sized".
const char* layout_name(tarvo::format::RangeLayout layout) {
    switch (layout) {
        case tarvo::format::RangeLayout::PLAIN:
            return "plain";
        case tarvo::format::RangeLayout::NAMED:
            return "named";
        case tarvo::format::RangeLayout::SIZED:
            break;
    }
    return "sized";
}

// The R name of a text file's role, as R code asks for it.
const char* role_name(tarvo::format::TextFile text) {
    // GENE_SETS is answered after the switch, so a new role needs its own case here or R would see
    // it as "gene_sets".
    switch (text) {
        case tarvo::format::TextFile::COLLECTIONS:
            return "collections";
        case tarvo::format::TextFile::SETS:
            return "sets";
        case tarvo::format::TextFile::NAME_TOKENS:
            return "name_tokens";
        case tarvo::format::TextFile::DESCRIPTION_TOKENS:
            return "description_tokens";
        case tarvo::format::TextFile::SET_GENES:
            return "set_genes";
        case tarvo::format::TextFile::GENE_SETS:
            break;
    }
    return "gene_sets";
}

}  // namespace

// Builds seven parallel vectors in which element i of each describes row i of the core's table,
// keeping the table's order.
SEXP database_files() {
    using tarvo::format::database_file_count;
    using tarvo::format::database_files;
    Rcpp::CharacterVector name(database_file_count), kind(database_file_count), role(database_file_count),
        text(database_file_count), layout(database_file_count), count_column(database_file_count);
    Rcpp::LogicalVector gzip_copy(database_file_count);
    for (size_t i = 0; i < database_file_count; ++i) {
        const tarvo::format::DatabaseFile& file = database_files[i];
        name[i] = file.name;
        kind[i] = kind_name(file.kind);
        // Role and text both come from file.text, read whatever the row's kind, so a gzip copy or
        // range file row also names a text file.
        role[i] = role_name(file.text);
        text[i] = tarvo::format::file_name(file.text);
        gzip_copy[i] = file.has_gzip_copy;
        layout[i] = layout_name(file.layout);
        // An empty column name becomes NA, so R can test it with is.na(). Both arms are
        // Rcpp::String to give the conditional one type.
        count_column[i] = file.count_column[0] == '\0' ? Rcpp::String(NA_STRING) : Rcpp::String(file.count_column);
    }
    // A plain list, not a data frame; these names are how R reaches the columns.
    return Rcpp::List::create(Rcpp::Named("name") = name, Rcpp::Named("kind") = kind, Rcpp::Named("role") = role,
                              Rcpp::Named("text") = text, Rcpp::Named("gzip_copy") = gzip_copy,
                              Rcpp::Named("layout") = layout, Rcpp::Named("count_column") = count_column);
}
