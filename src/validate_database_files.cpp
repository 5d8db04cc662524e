#include "routines.h"

#include <stdexcept>

#include "tarvo/validate_database.hpp"

// R's NA arrives as the most negative int, so it is refused with every other
// negative count; zero genes is a legitimate (empty) database.
SEXP validate_database_files(std::string prefix, int num_genes) {
    if (num_genes < 0) {
        throw std::runtime_error("expected 'num_genes' to be non-negative");
    }
    tarvo::validate_database(prefix, static_cast<unsigned long long>(num_genes));
    return R_NilValue;
}
