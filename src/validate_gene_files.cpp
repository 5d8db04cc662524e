// Entry functions of the routines _tarvo_validate_gene_files (published)
// and _tarvo_validate_genes_bounded (the package's own): both validate the
// gene-name files under prefix and return their number of genes to R.
#include "routines.h"

#include <string>
#include <vector>

#include "castguard.h"
#include "fault_condition.h"
#include "tarvo/genes/gene_names.hpp"
#include "tarvo/genes/gene_types.hpp"

namespace {

// types NULL lets the core find the layout and the types; any other value is
// converted like an Rcpp::CharacterVector (a symbol gives its name, atomic
// vectors go through as.character, anything else fails with Rcpp's
// "Not compatible with STRSXP" error). A missing element becomes "NA".
int validate(const std::string& prefix, Rcpp::Nullable<Rcpp::CharacterVector> types,
             unsigned long long max_inflated_bytes) {
    unsigned long long count;
    if (types.isNull()) {
        count = tarvo::validate_genes(prefix, max_inflated_bytes);
    } else {
        Rcpp::CharacterVector names(types.get());
        std::vector<std::string> list;
        list.reserve(names.size());
        for (R_xlen_t i = 0; i < names.size(); ++i) {
            list.emplace_back(CHAR(STRING_ELT(names, i)));
        }
        count = tarvo::validate_genes(prefix, list, max_inflated_bytes);
    }
    return tarvo::internal::cast_to_r_integer(count);
}

}  // namespace

// Unbounded: a gene-name file of any size the format allows is counted, up
// to the 2^32 - 1 lines the core takes (past 2^31 - 1 the count is an
// overflow error, as R cannot hold it).
int validate_gene_files(std::string prefix, Rcpp::Nullable<Rcpp::CharacterVector> types) {
    return with_plain_faults([&]() { return validate(prefix, types, no_inflated_bound); });
}

int validate_genes_bounded(std::string prefix, Rcpp::Nullable<Rcpp::CharacterVector> types,
                           double max_inflated_bytes) {
    const unsigned long long max_bytes = byte_bound(max_inflated_bytes, "max_inflated_bytes");
    return validate(prefix, types, max_bytes);
}

// The types of a gene-types.tsv whose bytes the caller read (locally or
// remotely), by the same rules validate_gene_files() applies; path is only
// named in messages.
Rcpp::CharacterVector parse_gene_types(Rcpp::RawVector content, std::string path) {
    const std::vector<std::string> types = tarvo::genes::decode_gene_types(
        reinterpret_cast<const char*>(RAW(content)), static_cast<size_t>(Rf_xlength(content)), path);
    return Rcpp::wrap(types);
}
