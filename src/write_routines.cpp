// Entry functions of the writing routines and of the GMT reader: they hand
// R's vectors to the core as views of their bytes. A file that cannot be
// written comes back as list(message, file) rather than an R error, so that
// the R side raises its own condition naming the file; so does a GMT file
// that cannot be read (list(message, file)).
#include "routines.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "tarvo/records/gmt_reader.hpp"
#include "tarvo/records/set_genes.hpp"
#include "tarvo/records/write_database.hpp"

namespace {

using tarvo::internal::TextView;

std::vector<TextView> text_views(SEXP strings, const char* what) {
    if (TYPEOF(strings) != STRSXP) {
        throw std::invalid_argument(std::string(what) + " is not a character vector");
    }
    const R_xlen_t n = XLENGTH(strings);
    std::vector<TextView> views;
    views.reserve(static_cast<size_t>(n));
    for (R_xlen_t i = 0; i < n; ++i) {
        SEXP text = STRING_ELT(strings, i);
        if (text == NA_STRING) {
            throw std::invalid_argument(std::string(what) + " holds NA");
        }
        views.push_back(TextView{CHAR(text), static_cast<size_t>(LENGTH(text))});
    }
    return views;
}

const int* integers(SEXP values, R_xlen_t length, const char* what) {
    if (TYPEOF(values) != INTSXP || XLENGTH(values) != length) {
        throw std::invalid_argument(std::string(what) + " is not an integer vector of the right length");
    }
    return length > 0 ? INTEGER(values) : nullptr;
}

std::string string_at(SEXP strings, R_xlen_t i, const char* what) {
    if (TYPEOF(strings) != STRSXP || i >= XLENGTH(strings) || STRING_ELT(strings, i) == NA_STRING) {
        throw std::invalid_argument(std::string(what) + " lacks a string");
    }
    return CHAR(STRING_ELT(strings, i));
}

// An R string of UTF-8 bytes; R's own error for an overlong one would jump
// past the destructors of the caller.
SEXP utf8_string(const char* data, size_t size) {
    if (size > 2147483647ULL) {
        throw std::length_error("a GMT field longer than R's strings can be");
    }
    return Rf_mkCharLenCE(data, static_cast<int>(size), CE_UTF8);
}

SEXP write_failure(const tarvo::internal::WriteError& error) {
    return Rcpp::List::create(Rcpp::Named("message") = std::string(error.what()),
                              Rcpp::Named("file") = error.file());
}

}  // namespace

SEXP write_database_files(SEXP files, SEXP paths, SEXP names, SEXP collections, SEXP set_counts, SEXP set_names,
                          SEXP set_descriptions, SEXP sizes, SEXP genes, int num_genes, int level) {
    tarvo::internal::FileTargets targets;
    if (TYPEOF(files) != STRSXP) {
        throw std::invalid_argument("files is not a character vector");
    }
    for (R_xlen_t i = 0; i < XLENGTH(files); ++i) {
        targets[string_at(files, i, "files")] =
            tarvo::internal::FileTarget{string_at(paths, i, "paths"), string_at(names, i, "names")};
    }
    if (TYPEOF(collections) != VECSXP || XLENGTH(collections) != 5) {
        throw std::invalid_argument("collections is not a list of five columns");
    }
    if (num_genes < 0) {
        throw std::invalid_argument("negative number of genes");
    }
    tarvo::internal::DatabaseRecords records;
    records.titles = text_views(VECTOR_ELT(collections, 0), "titles");
    records.collection_descriptions = text_views(VECTOR_ELT(collections, 1), "descriptions");
    records.species = text_views(VECTOR_ELT(collections, 2), "species");
    records.maintainers = text_views(VECTOR_ELT(collections, 3), "maintainers");
    records.sources = text_views(VECTOR_ELT(collections, 4), "sources");
    const R_xlen_t num_collections = static_cast<R_xlen_t>(records.titles.size());
    const int* counts = integers(set_counts, num_collections, "set_counts");
    for (R_xlen_t k = 0; k < num_collections; ++k) {
        if (counts[k] < 0) {
            throw std::invalid_argument("negative set count");
        }
        records.set_counts.push_back(static_cast<unsigned long long>(counts[k]));
    }
    records.names = text_views(set_names, "set names");
    records.descriptions = text_views(set_descriptions, "set descriptions");
    records.sizes = integers(sizes, static_cast<R_xlen_t>(records.names.size()), "sizes");
    if (TYPEOF(genes) != INTSXP) {
        throw std::invalid_argument("genes is not an integer vector");
    }
    records.genes = XLENGTH(genes) > 0 ? INTEGER(genes) : nullptr;
    records.gene_entries = static_cast<size_t>(XLENGTH(genes));
    records.num_genes = static_cast<unsigned long long>(num_genes);
    try {
        tarvo::internal::write_database(records, targets, level);
    } catch (const tarvo::internal::WriteError& error) {
        return write_failure(error);
    }
    return R_NilValue;
}

SEXP arrange_set_genes(SEXP genes, SEXP sizes, SEXP order) {
    if (TYPEOF(genes) != INTSXP || TYPEOF(sizes) != INTSXP || TYPEOF(order) != INTSXP ||
        XLENGTH(order) != XLENGTH(sizes)) {
        throw std::invalid_argument("genes, sizes and order are not integer vectors of matching lengths");
    }
    const R_xlen_t rows = XLENGTH(sizes);
    std::vector<int> rows_from_0(static_cast<size_t>(rows));
    for (R_xlen_t k = 0; k < rows; ++k) {
        rows_from_0[static_cast<size_t>(k)] = INTEGER(order)[k] - 1;
    }
    Rcpp::IntegerVector arranged(XLENGTH(genes));
    Rcpp::IntegerVector arranged_sizes(rows);
    const auto repeated = tarvo::internal::arrange_set_genes(
        XLENGTH(genes) > 0 ? INTEGER(genes) : nullptr, static_cast<size_t>(XLENGTH(genes)),
        rows > 0 ? INTEGER(sizes) : nullptr, static_cast<size_t>(rows), rows_from_0.data(),
        arranged.begin(), arranged_sizes.begin());
    if (repeated) {
        return Rcpp::List::create(Rcpp::Named("row") = static_cast<double>(repeated->row) + 1,
                                  Rcpp::Named("gene") = repeated->gene);
    }
    return Rcpp::List::create(Rcpp::Named("genes") = arranged, Rcpp::Named("sizes") = arranged_sizes);
}

SEXP write_lines_file(std::string path, std::string name, SEXP fields, SEXP counts, int level) {
    const std::vector<TextView> views = text_views(fields, "fields");
    if (TYPEOF(counts) != INTSXP) {
        throw std::invalid_argument("counts is not an integer vector");
    }
    const R_xlen_t lines = XLENGTH(counts);
    try {
        tarvo::internal::write_lines(tarvo::internal::FileTarget{path, name}, views,
                                     lines > 0 ? INTEGER(counts) : nullptr, static_cast<size_t>(lines), level);
    } catch (const tarvo::internal::WriteError& error) {
        return write_failure(error);
    }
    return R_NilValue;
}

SEXP sync_directory(std::string path, std::string name) {
    try {
        tarvo::internal::sync_directory(path, name);
    } catch (const tarvo::internal::WriteError& error) {
        return write_failure(error);
    }
    return R_NilValue;
}

SEXP read_gmt_files(SEXP sources, SEXP names) {
    if (TYPEOF(sources) != VECSXP || TYPEOF(names) != STRSXP || XLENGTH(sources) != XLENGTH(names)) {
        throw std::invalid_argument("sources and names do not match");
    }
    std::vector<tarvo::internal::GmtSets> files;
    for (R_xlen_t k = 0; k < XLENGTH(sources); ++k) {
        SEXP source = VECTOR_ELT(sources, k);
        const std::string name = string_at(names, k, "names");
        const double file_number = static_cast<double>(k) + 1;
        try {
            if (TYPEOF(source) == RAWSXP) {
                streamkit::MemoryReader bytes(RAW(source), static_cast<size_t>(XLENGTH(source)));
                files.push_back(tarvo::internal::read_gmt(bytes, name));
            } else {
                files.push_back(tarvo::internal::read_gmt_file(string_at(source, 0, "sources"), name));
            }
        } catch (const tarvo::internal::GmtError& error) {
            return Rcpp::List::create(Rcpp::Named("message") = std::string(error.what()),
                                      Rcpp::Named("file") = file_number);
        }
        if (!files.back().compression.empty()) {
            return Rcpp::List::create(Rcpp::Named("compression") = files.back().compression,
                                      Rcpp::Named("file") = file_number);
        }
    }
    tarvo::internal::GmtGathered gathered;
    try {
        gathered = tarvo::internal::gather_gmt_sets(files);
    } catch (const tarvo::internal::GmtError& error) {
        return Rcpp::List::create(Rcpp::Named("message") = std::string(error.what()));
    }
    const size_t num_sets = gathered.file_of.size();
    Rcpp::CharacterVector set_names(num_sets);
    Rcpp::CharacterVector descriptions(num_sets);
    Rcpp::IntegerVector file_of(num_sets);
    Rcpp::LogicalVector kept(num_sets);
    size_t at = 0;
    for (const tarvo::internal::GmtSets& sets : files) {
        for (size_t i = 0; i < sets.names.size(); ++i, ++at) {
            const auto& name = sets.names[i];
            const auto& description = sets.descriptions[i];
            SET_STRING_ELT(set_names, static_cast<R_xlen_t>(at), utf8_string(sets.bytes.data() + name.offset, name.size));
            SET_STRING_ELT(descriptions, static_cast<R_xlen_t>(at),
                           utf8_string(sets.bytes.data() + description.offset, description.size));
            file_of[static_cast<R_xlen_t>(at)] = static_cast<int>(gathered.file_of[at]) + 1;
            kept[static_cast<R_xlen_t>(at)] = gathered.kept[at];
        }
    }
    Rcpp::CharacterVector genes(gathered.genes.size());
    for (size_t g = 0; g < gathered.genes.size(); ++g) {
        const std::string& gene = gathered.genes[g];
        SET_STRING_ELT(genes, static_cast<R_xlen_t>(g), utf8_string(gene.data(), gene.size()));
    }
    Rcpp::IntegerVector set_genes(gathered.set_genes.size());
    for (size_t k = 0; k < gathered.set_genes.size(); ++k) {
        set_genes[static_cast<R_xlen_t>(k)] = gathered.set_genes[k] + 1;
    }
    return Rcpp::List::create(Rcpp::Named("name") = set_names, Rcpp::Named("description") = descriptions,
                              Rcpp::Named("file") = file_of, Rcpp::Named("kept") = kept,
                              Rcpp::Named("genes") = genes, Rcpp::Named("set_genes") = set_genes,
                              Rcpp::Named("sizes") = Rcpp::IntegerVector(gathered.sizes.begin(), gathered.sizes.end()));
}
