#include "routines.h"

#include <stdexcept>
#include <string>

#include "tarvo/database/validate_database.hpp"

// R's NA arrives as the most negative int, so it is refused with every other
// negative count; zero genes is a legitimate (empty) database.
SEXP validate_database_files(std::string prefix, int num_genes, double max_inflated_bytes) {
    if (num_genes < 0) {
        throw std::runtime_error("expected 'num_genes' to be non-negative");
    }
    tarvo::validate_database(prefix, static_cast<unsigned long long>(num_genes),
                             byte_bound(max_inflated_bytes, "max_inflated_bytes"));
    return R_NilValue;
}

unsigned long long byte_bound(double bytes, const char* name) {
    if (!(bytes >= 1 && bytes <= 9007199254740992.0) || bytes != static_cast<double>(static_cast<long long>(bytes))) {
        throw std::runtime_error(std::string("expected '") + name + "' to be a whole number of bytes from 1 to 2^53");
    }
    return static_cast<unsigned long long>(bytes);
}
