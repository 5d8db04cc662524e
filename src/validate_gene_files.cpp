// Entry function of the routine _tarvo_validate_gene_files: validates the
// gene-name files under prefix and returns their number of genes to R.
#include "routines.h"

#include <string>
#include <vector>

#include "castguard.h"
#include "tarvo/genes/gene_names.hpp"
#include "tarvo/genes/gene_types.hpp"

// types NULL lets the core find the layout and the types; any other value is
// converted like an Rcpp::CharacterVector (a symbol gives its name, atomic
// vectors go through as.character, anything else fails with Rcpp's
// "Not compatible with STRSXP" error). A missing element becomes "NA".
int validate_gene_files(std::string prefix, Rcpp::Nullable<Rcpp::CharacterVector> types, double max_inflated_bytes) {
    const unsigned long long max_bytes = byte_bound(max_inflated_bytes, "max_inflated_bytes");
    unsigned long long count;
    if (types.isNull()) {
        count = tarvo::validate_genes(prefix, max_bytes);
    } else {
        Rcpp::CharacterVector names(types.get());
        std::vector<std::string> list;
        list.reserve(names.size());
        for (R_xlen_t i = 0; i < names.size(); ++i) {
            list.emplace_back(CHAR(STRING_ELT(names, i)));
        }
        count = tarvo::validate_genes(prefix, list, max_bytes);
    }
    return tarvo::internal::cast_to_r_integer(count);
}

// The types of a gene-types.tsv whose bytes the caller read (locally or
// remotely), by the same rules validate_gene_files() applies; path is only
// named in messages.
Rcpp::CharacterVector parse_gene_types(Rcpp::RawVector content, std::string path) {
    const std::vector<std::string> types = tarvo::internal::decode_gene_types(
        reinterpret_cast<const char*>(RAW(content)), static_cast<size_t>(Rf_xlength(content)), path);
    return Rcpp::wrap(types);
}
