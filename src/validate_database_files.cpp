#include "routines.h"

#include <stdexcept>

SEXP validate_database_files(std::string prefix, int num_genes) {
    (void)prefix;
    (void)num_genes;
    throw std::runtime_error("database validation is not available yet");
}
