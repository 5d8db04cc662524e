// Entry functions behind the four registered .Call routines. Each takes
// native values already converted from R by its wrapper in init.cpp.
#ifndef TARVO_ROUTINES_H
#define TARVO_ROUTINES_H

#include <Rcpp.h>

#include <string>

Rcpp::List extract_sorted_byte_ranges(Rcpp::List blocks, Rcpp::IntegerVector block_starts,
                                      Rcpp::IntegerVector block_ends, Rcpp::IntegerVector request_starts,
                                      Rcpp::IntegerVector request_ends);

Rcpp::List parse_multipart_ranges(Rcpp::RawVector body, std::string boundary);

SEXP validate_database_files(std::string prefix, int num_genes, double max_inflated_bytes);

int validate_gene_files(std::string prefix, Rcpp::Nullable<Rcpp::CharacterVector> types, double max_inflated_bytes);

Rcpp::CharacterVector parse_gene_types(Rcpp::RawVector content, std::string path);

// A byte count given from R as a double: a whole number from 1 to 2^53.
unsigned long long byte_bound(double bytes, const char* name);

#endif
