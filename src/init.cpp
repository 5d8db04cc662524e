// The library's whole surface as R sees it: its .Call routines and their
// wrappers. Each wrapper converts its arguments last to first, one statement
// each, so the error for several unusable arguments always names the last of
// them whatever order the compiler evaluates call arguments in. Every
// exception is turned into an R error condition by END_RCPP, the core's
// faults with their file and line (TARVO_END). The four routines
// _tarvo_extract_sorted_byte_ranges, _tarvo_parse_multipart_ranges,
// _tarvo_validate_database_files and _tarvo_validate_gene_files are called by
// code outside the package: their names, arguments (5, 2, 2, 2), conversions
// and messages stay as they are; what the package needs besides goes through
// routines of its own.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "fault_condition.h"
#include "lazy_strings.h"
#include "routines.h"

extern "C" {

static SEXP _tarvo_extract_sorted_byte_ranges(SEXP blocks_sexp, SEXP block_starts_sexp, SEXP block_ends_sexp,
                                              SEXP request_starts_sexp, SEXP request_ends_sexp) {
    TARVO_BEGIN
    Rcpp::RObject result;
    Rcpp::IntegerVector request_ends = Rcpp::as<Rcpp::IntegerVector>(request_ends_sexp);
    Rcpp::IntegerVector request_starts = Rcpp::as<Rcpp::IntegerVector>(request_starts_sexp);
    Rcpp::IntegerVector block_ends = Rcpp::as<Rcpp::IntegerVector>(block_ends_sexp);
    Rcpp::IntegerVector block_starts = Rcpp::as<Rcpp::IntegerVector>(block_starts_sexp);
    Rcpp::List blocks = Rcpp::as<Rcpp::List>(blocks_sexp);
    result = extract_sorted_byte_ranges(blocks, block_starts, block_ends, request_starts, request_ends);
    return result;
    TARVO_END
}

static SEXP _tarvo_parse_multipart_ranges(SEXP body_sexp, SEXP boundary_sexp) {
    TARVO_BEGIN
    Rcpp::RObject result;
    std::string boundary = Rcpp::as<std::string>(boundary_sexp);
    Rcpp::RawVector body = Rcpp::as<Rcpp::RawVector>(body_sexp);
    result = parse_multipart_ranges(body, boundary);
    return result;
    TARVO_END
}

// The two validation routines of the published interface take exactly the
// arguments they always took, and their errors are Rcpp's conditions of a
// std::runtime_error (message, call and cppstack alone): the core's faults
// reach them as plain runtime errors (validate_*_files()).
static SEXP _tarvo_validate_database_files(SEXP prefix_sexp, SEXP num_genes_sexp) {
    BEGIN_RCPP
    int num_genes = Rcpp::as<int>(num_genes_sexp);
    std::string prefix = Rcpp::as<std::string>(prefix_sexp);
    return validate_database_files(prefix, num_genes);
    END_RCPP
}

static SEXP _tarvo_validate_gene_files(SEXP prefix_sexp, SEXP types_sexp) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::Nullable<Rcpp::CharacterVector> types(types_sexp);
    std::string prefix = Rcpp::as<std::string>(prefix_sexp);
    result = Rcpp::wrap(validate_gene_files(prefix, types));
    return result;
    END_RCPP
}

// The package's own validation routines: the same checks with the bound of
// the option tarvo.max_inflated_bytes, and faults that carry their file and
// line as the condition's fields.
static SEXP _tarvo_validate_database_bounded(SEXP prefix_sexp, SEXP num_genes_sexp, SEXP max_inflated_bytes_sexp) {
    TARVO_BEGIN
    double max_inflated_bytes = Rcpp::as<double>(max_inflated_bytes_sexp);
    int num_genes = Rcpp::as<int>(num_genes_sexp);
    std::string prefix = Rcpp::as<std::string>(prefix_sexp);
    return validate_database_bounded(prefix, num_genes, max_inflated_bytes);
    TARVO_END
}

static SEXP _tarvo_validate_genes_bounded(SEXP prefix_sexp, SEXP types_sexp, SEXP max_inflated_bytes_sexp) {
    TARVO_BEGIN
    Rcpp::RObject result;
    double max_inflated_bytes = Rcpp::as<double>(max_inflated_bytes_sexp);
    Rcpp::Nullable<Rcpp::CharacterVector> types(types_sexp);
    std::string prefix = Rcpp::as<std::string>(prefix_sexp);
    result = Rcpp::wrap(validate_genes_bounded(prefix, types, max_inflated_bytes));
    return result;
    TARVO_END
}

static SEXP _tarvo_parse_gene_types(SEXP content_sexp, SEXP path_sexp) {
    TARVO_BEGIN
    Rcpp::RObject result;
    std::string path = Rcpp::as<std::string>(path_sexp);
    Rcpp::RawVector content = Rcpp::as<Rcpp::RawVector>(content_sexp);
    result = parse_gene_types(content, path);
    return result;
    TARVO_END
}

// The record routines convert their own arguments, raising the faults of
// the data they decode as C++ exceptions.
static SEXP _tarvo_decode_first_names(SEXP source, SEXP what, SEXP ceiling) {
    TARVO_BEGIN
    return decode_first_names(source, what, ceiling);
    TARVO_END
}

static SEXP _tarvo_file_identities(SEXP paths) {
    TARVO_BEGIN
    return file_identities(paths);
    TARVO_END
}

static SEXP _tarvo_check_local_file(SEXP path) {
    TARVO_BEGIN
    return check_local_file(path);
    TARVO_END
}

static SEXP _tarvo_decode_table(SEXP source, SEXP what, SEXP kind, SEXP line_bytes, SEXP counts) {
    TARVO_BEGIN
    return decode_table(source, what, kind, line_bytes, counts);
    TARVO_END
}

static SEXP _tarvo_decode_range_file(SEXP source, SEXP what, SEXP file, SEXP ceiling) {
    TARVO_BEGIN
    return decode_range_file(source, what, file, ceiling);
    TARVO_END
}

static SEXP _tarvo_count_range_lines(SEXP source, SEXP what, SEXP ceiling) {
    TARVO_BEGIN
    return count_range_lines(source, what, ceiling);
    TARVO_END
}

static SEXP _tarvo_database_files() {
    TARVO_BEGIN
    return database_files();
    TARVO_END
}

static SEXP _tarvo_decode_index_lines(SEXP block, SEXP what, SEXP lines, SEXP upper) {
    TARVO_BEGIN
    return decode_index_lines(block, what, lines, upper);
    TARVO_END
}

static SEXP _tarvo_decode_gene_names(SEXP source, SEXP what, SEXP ceiling) {
    TARVO_BEGIN
    return decode_gene_names(source, what, ceiling);
    TARVO_END
}

static SEXP _tarvo_name_gene_lists(SEXP lists, SEXP names) {
    TARVO_BEGIN
    return name_gene_lists(lists, names);
    TARVO_END
}

static SEXP _tarvo_index_set_words(SEXP texts) {
    TARVO_BEGIN
    return index_set_words(texts);
    TARVO_END
}

static SEXP _tarvo_find_query_words(SEXP text) {
    TARVO_BEGIN
    return find_query_words(text);
    TARVO_END
}

static SEXP _tarvo_read_file_ranges(SEXP path, SEXP starts, SEXP ends) {
    TARVO_BEGIN
    return read_file_ranges(path, starts, ends);
    TARVO_END
}

static SEXP _tarvo_read_whole_file(SEXP path) {
    TARVO_BEGIN
    return read_whole_file(path);
    TARVO_END
}

static SEXP _tarvo_write_database_files(SEXP files_sexp, SEXP paths_sexp, SEXP names_sexp, SEXP collections_sexp,
                                        SEXP set_counts_sexp, SEXP set_names_sexp, SEXP set_descriptions_sexp,
                                        SEXP sizes_sexp, SEXP genes_sexp, SEXP num_genes_sexp, SEXP level_sexp) {
    TARVO_BEGIN
    int level = Rcpp::as<int>(level_sexp);
    int num_genes = Rcpp::as<int>(num_genes_sexp);
    return write_database_files(files_sexp, paths_sexp, names_sexp, collections_sexp, set_counts_sexp,
                                set_names_sexp, set_descriptions_sexp, sizes_sexp, genes_sexp, num_genes, level);
    TARVO_END
}

static SEXP _tarvo_arrange_set_genes(SEXP genes_sexp, SEXP sizes_sexp, SEXP order_sexp) {
    TARVO_BEGIN
    return arrange_set_genes(genes_sexp, sizes_sexp, order_sexp);
    TARVO_END
}

static SEXP _tarvo_write_lines_file(SEXP path_sexp, SEXP name_sexp, SEXP fields_sexp, SEXP counts_sexp,
                                    SEXP level_sexp) {
    TARVO_BEGIN
    int level = Rcpp::as<int>(level_sexp);
    std::string name = Rcpp::as<std::string>(name_sexp);
    std::string path = Rcpp::as<std::string>(path_sexp);
    return write_lines_file(path, name, fields_sexp, counts_sexp, level);
    TARVO_END
}

static SEXP _tarvo_sync_directory(SEXP path_sexp, SEXP name_sexp) {
    TARVO_BEGIN
    std::string name = Rcpp::as<std::string>(name_sexp);
    std::string path = Rcpp::as<std::string>(path_sexp);
    return sync_directory(path, name);
    TARVO_END
}

static SEXP _tarvo_read_gmt_files(SEXP sources_sexp, SEXP names_sexp, SEXP max_bytes_sexp) {
    TARVO_BEGIN
    return read_gmt_files(sources_sexp, names_sexp, max_bytes_sexp);
    TARVO_END
}

static const R_CallMethodDef call_routines[] = {
    {"_tarvo_arrange_set_genes", (DL_FUNC)&_tarvo_arrange_set_genes, 3},
    {"_tarvo_check_local_file", (DL_FUNC)&_tarvo_check_local_file, 1},
    {"_tarvo_count_range_lines", (DL_FUNC)&_tarvo_count_range_lines, 3},
    {"_tarvo_database_files", (DL_FUNC)&_tarvo_database_files, 0},
    {"_tarvo_decode_first_names", (DL_FUNC)&_tarvo_decode_first_names, 3},
    {"_tarvo_decode_gene_names", (DL_FUNC)&_tarvo_decode_gene_names, 3},
    {"_tarvo_decode_index_lines", (DL_FUNC)&_tarvo_decode_index_lines, 4},
    {"_tarvo_decode_range_file", (DL_FUNC)&_tarvo_decode_range_file, 4},
    {"_tarvo_decode_table", (DL_FUNC)&_tarvo_decode_table, 5},
    {"_tarvo_extract_sorted_byte_ranges", (DL_FUNC)&_tarvo_extract_sorted_byte_ranges, 5},
    {"_tarvo_file_identities", (DL_FUNC)&_tarvo_file_identities, 1},
    {"_tarvo_find_query_words", (DL_FUNC)&_tarvo_find_query_words, 1},
    {"_tarvo_index_set_words", (DL_FUNC)&_tarvo_index_set_words, 1},
    {"_tarvo_name_gene_lists", (DL_FUNC)&_tarvo_name_gene_lists, 2},
    {"_tarvo_parse_gene_types", (DL_FUNC)&_tarvo_parse_gene_types, 2},
    {"_tarvo_parse_multipart_ranges", (DL_FUNC)&_tarvo_parse_multipart_ranges, 2},
    {"_tarvo_read_file_ranges", (DL_FUNC)&_tarvo_read_file_ranges, 3},
    {"_tarvo_read_gmt_files", (DL_FUNC)&_tarvo_read_gmt_files, 3},
    {"_tarvo_read_whole_file", (DL_FUNC)&_tarvo_read_whole_file, 1},
    {"_tarvo_sync_directory", (DL_FUNC)&_tarvo_sync_directory, 2},
    {"_tarvo_validate_database_bounded", (DL_FUNC)&_tarvo_validate_database_bounded, 3},
    {"_tarvo_validate_database_files", (DL_FUNC)&_tarvo_validate_database_files, 2},
    {"_tarvo_validate_gene_files", (DL_FUNC)&_tarvo_validate_gene_files, 2},
    {"_tarvo_validate_genes_bounded", (DL_FUNC)&_tarvo_validate_genes_bounded, 3},
    {"_tarvo_write_database_files", (DL_FUNC)&_tarvo_write_database_files, 11},
    {"_tarvo_write_lines_file", (DL_FUNC)&_tarvo_write_lines_file, 5},
    {NULL, NULL, 0}};

void attribute_visible R_init_tarvo(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    register_lazy_strings(dll);
}

}  // extern "C"
