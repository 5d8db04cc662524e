#include "routines.h"

#include <stdexcept>

Rcpp::List extract_sorted_byte_ranges(Rcpp::List blocks, Rcpp::IntegerVector block_starts,
                                      Rcpp::IntegerVector block_ends, Rcpp::IntegerVector request_starts,
                                      Rcpp::IntegerVector request_ends) {
    throw std::runtime_error("not available yet");
}

Rcpp::List parse_multipart_ranges(Rcpp::RawVector body, std::string boundary) {
    throw std::runtime_error("not available yet");
}
