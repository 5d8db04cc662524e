// Entry functions behind the registered .Call routines. Each takes
// native values already converted from R by its wrapper in init.cpp.
#ifndef TARVO_ROUTINES_H
#define TARVO_ROUTINES_H

#include <Rcpp.h>

#include <string>

Rcpp::List extract_sorted_byte_ranges(Rcpp::List blocks, Rcpp::IntegerVector block_starts,
                                      Rcpp::IntegerVector block_ends, Rcpp::IntegerVector request_starts,
                                      Rcpp::IntegerVector request_ends);

Rcpp::List parse_multipart_ranges(Rcpp::RawVector body, std::string boundary);

SEXP validate_database_files(std::string prefix, int num_genes);

int validate_gene_files(std::string prefix, Rcpp::Nullable<Rcpp::CharacterVector> types);

// The record decoders of the reader (record_routines.cpp).
SEXP decode_table(SEXP source, SEXP what, SEXP kind, SEXP line_bytes, SEXP counts);
SEXP decode_range_file(SEXP source, SEXP what, SEXP layout);
SEXP decode_index_lines(SEXP block, SEXP what, SEXP lines, SEXP upper);
SEXP decode_gene_names(SEXP source, SEXP what);
SEXP find_query_words(SEXP text);
SEXP read_whole_file(SEXP path);

#endif
