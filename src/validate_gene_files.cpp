// Entry function of the routine _tarvo_validate_gene_files: validates the
// gene-name files under prefix and returns their number of genes to R.
#include "routines.h"

#include <string>
#include <vector>

#include "tarvo/castguard.hpp"
#include "tarvo/gene_names.hpp"

// types NULL lets the core find the layout and the types; any other value is
// converted like an Rcpp::CharacterVector (a symbol gives its name, atomic
// vectors go through as.character, anything else fails with Rcpp's
// "Not compatible with STRSXP" error). A missing element becomes "NA".
int validate_gene_files(std::string prefix, Rcpp::Nullable<Rcpp::CharacterVector> types) {
    unsigned long long count;
    if (types.isNull()) {
        count = tarvo::validate_genes(prefix);
    } else {
        Rcpp::CharacterVector names(types.get());
        std::vector<std::string> list;
        list.reserve(names.size());
        for (R_xlen_t i = 0; i < names.size(); ++i) {
            list.emplace_back(CHAR(STRING_ELT(names, i)));
        }
        count = tarvo::validate_genes(prefix, list);
    }
    return tarvo::internal::cast_to_r_integer(count);
}
