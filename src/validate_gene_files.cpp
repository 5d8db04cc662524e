#include "routines.h"

#include <stdexcept>

int validate_gene_files(std::string prefix, Rcpp::Nullable<Rcpp::CharacterVector> types) {
    (void)prefix;
    (void)types;
    throw std::runtime_error("gene-name validation is not available yet");
}
