// The library's whole surface as R sees it: five .Call routines and their
// wrappers. Each wrapper converts its arguments last to first, one statement
// each, so the error for several unusable arguments always names the last of
// them whatever order the compiler evaluates call arguments in. Every
// exception is turned into an R error condition by END_RCPP.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Visibility.h>

#include "routines.h"

extern "C" {

static SEXP _tarvo_extract_sorted_byte_ranges(SEXP blocks_sexp, SEXP block_starts_sexp, SEXP block_ends_sexp,
                                              SEXP request_starts_sexp, SEXP request_ends_sexp) {
    BEGIN_RCPP
    Rcpp::RObject result;
    Rcpp::IntegerVector request_ends = Rcpp::as<Rcpp::IntegerVector>(request_ends_sexp);
    Rcpp::IntegerVector request_starts = Rcpp::as<Rcpp::IntegerVector>(request_starts_sexp);
    Rcpp::IntegerVector block_ends = Rcpp::as<Rcpp::IntegerVector>(block_ends_sexp);
    Rcpp::IntegerVector block_starts = Rcpp::as<Rcpp::IntegerVector>(block_starts_sexp);
    Rcpp::List blocks = Rcpp::as<Rcpp::List>(blocks_sexp);
    result = extract_sorted_byte_ranges(blocks, block_starts, block_ends, request_starts, request_ends);
    return result;
    END_RCPP
}

static SEXP _tarvo_parse_multipart_ranges(SEXP body_sexp, SEXP boundary_sexp) {
    BEGIN_RCPP
    Rcpp::RObject result;
    std::string boundary = Rcpp::as<std::string>(boundary_sexp);
    Rcpp::RawVector body = Rcpp::as<Rcpp::RawVector>(body_sexp);
    result = parse_multipart_ranges(body, boundary);
    return result;
    END_RCPP
}

static SEXP _tarvo_validate_database_files(SEXP prefix_sexp, SEXP num_genes_sexp, SEXP max_inflated_bytes_sexp) {
    BEGIN_RCPP
    double max_inflated_bytes = Rcpp::as<double>(max_inflated_bytes_sexp);
    int num_genes = Rcpp::as<int>(num_genes_sexp);
    std::string prefix = Rcpp::as<std::string>(prefix_sexp);
    return validate_database_files(prefix, num_genes, max_inflated_bytes);
    END_RCPP
}

static SEXP _tarvo_validate_gene_files(SEXP prefix_sexp, SEXP types_sexp, SEXP max_inflated_bytes_sexp) {
    BEGIN_RCPP
    Rcpp::RObject result;
    double max_inflated_bytes = Rcpp::as<double>(max_inflated_bytes_sexp);
    Rcpp::Nullable<Rcpp::CharacterVector> types(types_sexp);
    std::string prefix = Rcpp::as<std::string>(prefix_sexp);
    result = Rcpp::wrap(validate_gene_files(prefix, types, max_inflated_bytes));
    return result;
    END_RCPP
}

static SEXP _tarvo_parse_gene_types(SEXP content_sexp, SEXP path_sexp) {
    BEGIN_RCPP
    Rcpp::RObject result;
    std::string path = Rcpp::as<std::string>(path_sexp);
    Rcpp::RawVector content = Rcpp::as<Rcpp::RawVector>(content_sexp);
    result = parse_gene_types(content, path);
    return result;
    END_RCPP
}

static const R_CallMethodDef call_routines[] = {
    {"_tarvo_extract_sorted_byte_ranges", (DL_FUNC)&_tarvo_extract_sorted_byte_ranges, 5},
    {"_tarvo_parse_multipart_ranges", (DL_FUNC)&_tarvo_parse_multipart_ranges, 2},
    {"_tarvo_parse_gene_types", (DL_FUNC)&_tarvo_parse_gene_types, 2},
    {"_tarvo_validate_database_files", (DL_FUNC)&_tarvo_validate_database_files, 3},
    {"_tarvo_validate_gene_files", (DL_FUNC)&_tarvo_validate_gene_files, 3},
    {NULL, NULL, 0}};

void attribute_visible R_init_tarvo(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_routines, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
