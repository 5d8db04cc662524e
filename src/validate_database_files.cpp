// Entry functions of the routines _tarvo_validate_database_files (published)
// and _tarvo_validate_database_bounded (the package's own).
#include "routines.h"

#include <stdexcept>
#include <string>

#include "fault_condition.h"
#include "tarvo/validator/validate_database.hpp"

namespace {

// R's NA arrives as the most negative int, so it is refused with every other
// negative count; zero genes is a legitimate (empty) database.
SEXP validate(const std::string& prefix, int num_genes, unsigned long long max_inflated_bytes) {
    if (num_genes < 0) {
        throw std::runtime_error("expected 'num_genes' to be non-negative");
    }
    tarvo::validate_database(prefix, static_cast<unsigned long long>(num_genes), max_inflated_bytes);
    return R_NilValue;
}

}  // namespace

// What nothing in the database declares is only a range file whose indexed
// file is missing; its lines are counted, never kept, so leaving it unbounded
// costs time, not memory, and every database reads as it always has.
SEXP validate_database_files(std::string prefix, int num_genes) {
    return with_plain_faults([&]() { return validate(prefix, num_genes, no_inflated_bound); });
}

SEXP validate_database_bounded(std::string prefix, int num_genes, double max_inflated_bytes) {
    const unsigned long long max_bytes = byte_bound(max_inflated_bytes, "max_inflated_bytes");
    return validate(prefix, num_genes, max_bytes);
}

unsigned long long byte_bound(double bytes, const char* name) {
    if (!(bytes >= 1 && bytes <= 9007199254740992.0) || bytes != static_cast<double>(static_cast<long long>(bytes))) {
        throw std::runtime_error(std::string("expected '") + name + "' to be a whole number of bytes from 1 to 2^53");
    }
    return static_cast<unsigned long long>(bytes);
}
