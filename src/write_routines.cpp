// Entry functions of the writing routines and of the GMT reader: they hand
// R's vectors to the core as views of their bytes. A file that cannot be
// written comes back as list(message, file) rather than an R error, so that
// the R side raises its own condition naming the file; so does a GMT file
// that cannot be read (list(message, file), or list(too_large, file) for
// one whose text goes past the bound). The R objects are made
// through r_safely(), never inside a catch handler, so that an error of R's
// own cannot jump past the C++ state held here.
#include "routines.h"
#include "r_safely.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "tarvo/gmt/gmt_reader.hpp"
#include "tarvo/writer/set_genes.hpp"
#include "tarvo/writer/write_database.hpp"

namespace {

using tarvo::writer::TextView;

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

// A GMT field that is to become an R string, refused first when R's strings
// cannot be that long.
void check_field(size_t size) {
    if (size > 2147483647ULL) {
        throw std::length_error("a GMT field longer than R's strings can be");
    }
}

// The builders of R objects, called only inside r_safely().

SEXP utf8_string(const char* data, size_t size) { return Rf_mkCharLenCE(data, static_cast<int>(size), CE_UTF8); }

SEXP native_string(const std::string& text) {
    return Rf_ScalarString(Rf_mkCharLen(text.data(), static_cast<int>(text.size())));
}

// list(<name> = text), with `file` (an R value, or NULL for none) after it.
SEXP make_report(const char* name, const std::string& text, SEXP file, SEXP line = R_NilValue) {
    const bool with_file = file != R_NilValue;
    const bool with_line = line != R_NilValue;
    const int size = 1 + with_file + with_line;
    SEXP out = PROTECT(Rf_allocVector(VECSXP, size));
    SEXP labels = PROTECT(Rf_allocVector(STRSXP, size));
    SET_STRING_ELT(labels, 0, Rf_mkChar(name));
    SET_VECTOR_ELT(out, 0, native_string(text));
    if (with_file) {
        SET_STRING_ELT(labels, 1, Rf_mkChar("file"));
        SET_VECTOR_ELT(out, 1, file);
    }
    if (with_line) {
        SET_STRING_ELT(labels, size - 1, Rf_mkChar("line"));
        SET_VECTOR_ELT(out, size - 1, line);
    }
    Rf_setAttrib(out, R_NamesSymbol, labels);
    UNPROTECT(2);
    return out;
}

// list(<name> = text, file = file): a file by its path, or by its number
// (from 1) among those given; without a file, list(<name> = text).
SEXP report(const char* name, const std::string& text, const std::string& file) {
    return r_safely([&]() {
        SEXP path = PROTECT(native_string(file));
        SEXP out = make_report(name, text, path);
        UNPROTECT(1);
        return out;
    });
}

// line: the line of the file (from 1) where the fault is, or NA for none.
SEXP report(const char* name, const std::string& text, double file, double line = NA_REAL) {
    return r_safely([&]() {
        SEXP number = PROTECT(Rf_ScalarReal(file));
        SEXP line_number = PROTECT(Rf_ScalarReal(line));
        SEXP out = make_report(name, text, number, line_number);
        UNPROTECT(2);
        return out;
    });
}

SEXP report(const char* name, const std::string& text) {
    return r_safely([&]() { return make_report(name, text, R_NilValue); });
}

void check_interrupt(void*) { R_CheckUserInterrupt(); }

// Whether the user has asked R to stop (Ctrl-C). R_CheckUserInterrupt()
// answers by a jump, which R_ToplevelExec() stops here, before it could
// cross the writer's frames; the interrupt it took is raised again once
// the writer has unwound.
bool interrupt_pending() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

// Runs `write(stop)`, with `stop` the check for a user interrupt. A file
// that could not be written comes back as list(message, file), made once
// the exception is done with. An interrupt stops the write (its worker
// done, its files closed) and is then raised as R's interrupt, leaving the
// temporaries to the R side's clean-up.
template <typename Write>
SEXP written(Write write) {
    std::string message;
    std::string file;
    const tarvo::writer::StopCheck stop = interrupt_pending;
    try {
        write(stop);
        return R_NilValue;
    } catch (const tarvo::writer::WriteError& error) {
        message = error.what();
        file = error.file();
    } catch (const tarvo::writer::WriteStopped&) {
        throw Rcpp::internal::InterruptedException();
    }
    return report("message", message, file);
}

}  // namespace

SEXP write_database_files(SEXP files, SEXP paths, SEXP names, SEXP collections, SEXP set_counts, SEXP set_names,
                          SEXP set_descriptions, SEXP sizes, SEXP genes, int num_genes, int level) {
    tarvo::writer::FileTargets targets;
    if (TYPEOF(files) != STRSXP) {
        throw std::invalid_argument("files is not a character vector");
    }
    for (R_xlen_t i = 0; i < XLENGTH(files); ++i) {
        targets[string_at(files, i, "files")] =
            tarvo::writer::FileTarget{string_at(paths, i, "paths"), string_at(names, i, "names")};
    }
    if (TYPEOF(collections) != VECSXP || XLENGTH(collections) != 5) {
        throw std::invalid_argument("collections is not a list of five columns");
    }
    if (num_genes < 0) {
        throw std::invalid_argument("negative number of genes");
    }
    tarvo::writer::DatabaseRecords records;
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
    return written([&](const tarvo::writer::StopCheck& stop) {
        tarvo::writer::write_database(records, targets, level, stop);
    });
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
    // list(genes, sizes), filled below and kept protected until the end.
    SEXP out = r_safely([&]() {
        SEXP made = PROTECT(Rf_allocVector(VECSXP, 2));
        SET_VECTOR_ELT(made, 0, Rf_allocVector(INTSXP, XLENGTH(genes)));
        SET_VECTOR_ELT(made, 1, Rf_allocVector(INTSXP, rows));
        SEXP labels = Rf_allocVector(STRSXP, 2);
        Rf_setAttrib(made, R_NamesSymbol, labels);
        SET_STRING_ELT(labels, 0, Rf_mkChar("genes"));
        SET_STRING_ELT(labels, 1, Rf_mkChar("sizes"));
        return made;
    });
    const auto repeated = tarvo::writer::arrange_set_genes(
        XLENGTH(genes) > 0 ? INTEGER(genes) : nullptr, static_cast<size_t>(XLENGTH(genes)),
        rows > 0 ? INTEGER(sizes) : nullptr, static_cast<size_t>(rows), rows_from_0.data(),
        INTEGER(VECTOR_ELT(out, 0)), INTEGER(VECTOR_ELT(out, 1)));
    if (repeated) {
        out = r_safely([&]() {
            SEXP made = PROTECT(Rf_allocVector(VECSXP, 2));
            SET_VECTOR_ELT(made, 0, Rf_ScalarReal(static_cast<double>(repeated->row) + 1));
            SET_VECTOR_ELT(made, 1, Rf_ScalarInteger(repeated->gene));
            SEXP labels = Rf_allocVector(STRSXP, 2);
            Rf_setAttrib(made, R_NamesSymbol, labels);
            SET_STRING_ELT(labels, 0, Rf_mkChar("row"));
            SET_STRING_ELT(labels, 1, Rf_mkChar("gene"));
            UNPROTECT(1);
            return made;
        });
    }
    UNPROTECT(1);
    return out;
}

SEXP write_lines_file(std::string path, std::string name, SEXP fields, SEXP counts, int level) {
    const std::vector<TextView> views = text_views(fields, "fields");
    if (TYPEOF(counts) != INTSXP) {
        throw std::invalid_argument("counts is not an integer vector");
    }
    const R_xlen_t lines = XLENGTH(counts);
    return written([&](const tarvo::writer::StopCheck& stop) {
        tarvo::writer::write_lines(tarvo::writer::FileTarget{path, name}, views,
                                   lines > 0 ? INTEGER(counts) : nullptr, static_cast<size_t>(lines), level, stop);
    });
}

SEXP sync_directory(std::string path, std::string name) {
    return written([&](const tarvo::writer::StopCheck&) { tarvo::writer::sync_directory(path, name); });
}

SEXP read_gmt_files(SEXP sources, SEXP names, SEXP limit) {
    if (TYPEOF(sources) != VECSXP || TYPEOF(names) != STRSXP || XLENGTH(sources) != XLENGTH(names)) {
        throw std::invalid_argument("sources and names do not match");
    }
    // The most text a file may give.
    if (TYPEOF(limit) != REALSXP || XLENGTH(limit) != 1 || !(REAL(limit)[0] >= 0) ||
        REAL(limit)[0] >= 18446744073709551616.0) {
        throw std::invalid_argument("max_bytes should be one number of bytes");
    }
    const unsigned long long max_bytes = static_cast<unsigned long long>(REAL(limit)[0]);
    std::vector<tarvo::gmt::GmtSets> files;
    for (R_xlen_t k = 0; k < XLENGTH(sources); ++k) {
        SEXP source = VECTOR_ELT(sources, k);
        const std::string name = string_at(names, k, "names");
        const double file_number = static_cast<double>(k) + 1;
        const char* failed = nullptr;
        std::string failure;
        double failure_line = NA_REAL;
        try {
            if (TYPEOF(source) == RAWSXP) {
                streamkit::MemoryReader bytes(RAW(source), static_cast<size_t>(XLENGTH(source)));
                files.push_back(tarvo::gmt::read_gmt(bytes, name, max_bytes));
            } else {
                files.push_back(tarvo::gmt::read_gmt_file(string_at(source, 0, "sources"), name, max_bytes));
            }
        } catch (const tarvo::gmt::GmtTooLarge& error) {
            failed = "too_large";
            failure = error.what();
        } catch (const tarvo::gmt::GmtError& error) {
            failed = "message";
            failure = error.what();
            if (error.has_line()) {
                failure_line = static_cast<double>(error.line_index()) + 1;
            }
        }
        if (failed != nullptr) {
            return report(failed, failure, file_number, failure_line);
        }
        if (!files.back().compression.empty()) {
            return report("compression", files.back().compression, file_number);
        }
    }
    tarvo::gmt::GmtGathered gathered;
    bool failed = false;
    std::string failure;
    try {
        gathered = tarvo::gmt::gather_gmt_sets(files);
    } catch (const tarvo::gmt::GmtError& error) {
        failed = true;
        failure = error.what();
    }
    if (failed) {
        return report("message", failure);
    }
    // The identifiers are numbered now: their spans, the largest part of
    // what was read, go before R's copies are made.
    for (tarvo::gmt::GmtSets& sets : files) {
        std::vector<tarvo::gmt::FieldSpan>().swap(sets.ids);
    }
    for (const tarvo::gmt::GmtSets& sets : files) {
        for (size_t i = 0; i < sets.names.size(); ++i) {
            check_field(sets.names[i].size);
            check_field(sets.descriptions[i].size);
        }
    }
    for (const std::string& gene : gathered.genes) {
        check_field(gene.size());
    }
    const R_xlen_t num_sets = static_cast<R_xlen_t>(gathered.file_of.size());
    return r_safely([&]() {
        static const char* const parts[] = {"name", "description", "file", "kept",
                                            "genes", "set_genes", "flat_genes", "sizes"};
        const R_xlen_t num_parts = static_cast<R_xlen_t>(sizeof parts / sizeof parts[0]);
        SEXP out = PROTECT(Rf_allocVector(VECSXP, num_parts));
        SEXP labels = Rf_allocVector(STRSXP, num_parts);
        Rf_setAttrib(out, R_NamesSymbol, labels);
        for (R_xlen_t k = 0; k < num_parts; ++k) {
            SET_STRING_ELT(labels, k, Rf_mkChar(parts[k]));
        }
        SEXP set_names = Rf_allocVector(STRSXP, num_sets);
        SET_VECTOR_ELT(out, 0, set_names);
        SEXP descriptions = Rf_allocVector(STRSXP, num_sets);
        SET_VECTOR_ELT(out, 1, descriptions);
        SEXP file_of = Rf_allocVector(INTSXP, num_sets);
        SET_VECTOR_ELT(out, 2, file_of);
        SEXP kept = Rf_allocVector(LGLSXP, num_sets);
        SET_VECTOR_ELT(out, 3, kept);
        R_xlen_t at = 0;
        for (const tarvo::gmt::GmtSets& sets : files) {
            for (size_t i = 0; i < sets.names.size(); ++i, ++at) {
                const auto& name = sets.names[i];
                const auto& description = sets.descriptions[i];
                SET_STRING_ELT(set_names, at, utf8_string(sets.bytes.data() + name.offset, name.size));
                SET_STRING_ELT(descriptions, at,
                               utf8_string(sets.bytes.data() + description.offset, description.size));
                INTEGER(file_of)[at] = static_cast<int>(gathered.file_of[static_cast<size_t>(at)]) + 1;
                LOGICAL(kept)[at] = gathered.kept[static_cast<size_t>(at)];
            }
        }
        SEXP genes = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(gathered.genes.size()));
        SET_VECTOR_ELT(out, 4, genes);
        for (size_t g = 0; g < gathered.genes.size(); ++g) {
            const std::string& gene = gathered.genes[g];
            SET_STRING_ELT(genes, static_cast<R_xlen_t>(g), utf8_string(gene.data(), gene.size()));
        }
        // Each kept set's genes (from 1) as a vector of its own, as read_gmt()
        // gives them; and all of them in one (from 0), as the writer takes them.
        const R_xlen_t num_kept = static_cast<R_xlen_t>(gathered.sizes.size());
        SEXP set_genes = Rf_allocVector(VECSXP, num_kept);
        SET_VECTOR_ELT(out, 5, set_genes);
        SEXP flat_genes = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(gathered.set_genes.size()));
        SET_VECTOR_ELT(out, 6, flat_genes);
        SEXP sizes = Rf_allocVector(INTSXP, num_kept);
        SET_VECTOR_ELT(out, 7, sizes);
        int* flat = INTEGER(flat_genes);
        const int* gene = gathered.set_genes.data();
        for (R_xlen_t k = 0; k < num_kept; ++k) {
            const int size = gathered.sizes[static_cast<size_t>(k)];
            INTEGER(sizes)[k] = size;
            SEXP one = Rf_allocVector(INTSXP, size);
            SET_VECTOR_ELT(set_genes, k, one);
            int* from_1 = INTEGER(one);
            for (int j = 0; j < size; ++j, ++gene, ++flat) {
                from_1[j] = *gene + 1;
                *flat = *gene;
            }
        }
        UNPROTECT(1);
        return out;
    });
}
