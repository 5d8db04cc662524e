// Gene lists (gene numbers) given as the genes' names in one identifier
// type, for the queries and the exports: one pass over every list in place
// of splitting, subsetting and unique() per list in R, which took most of
// the time of exporting a large collection.
#include <Rcpp.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "r_safely.h"
#include "routines.h"

namespace {

// A set of CHARSXPs (R keeps one CHARSXP per text and encoding, so the
// address is the text), open addressing in memory that R owns, reused from
// list to list: an entry counts only when it carries the current list's
// stamp, so nothing is cleared between lists.
struct Entry {
    SEXP key;
    R_xlen_t stamp;
};

size_t slot_of(SEXP key, size_t mask) {
    const std::uintptr_t bits = reinterpret_cast<std::uintptr_t>(key);
    return static_cast<size_t>((bits >> 4) * 0x9E3779B97F4A7C15ULL >> 20) & mask;
}

// Whether `key` was in the set of list `stamp`; it is there afterwards.
bool seen_before(Entry* table, size_t mask, SEXP key, R_xlen_t stamp) {
    for (size_t slot = slot_of(key, mask);; slot = (slot + 1) & mask) {
        Entry& entry = table[slot];
        if (entry.stamp != stamp) {
            entry.key = key;
            entry.stamp = stamp;
            return false;
        }
        if (entry.key == key) {
            return true;
        }
    }
}

}  // namespace

// list(lists, missing): each list of `lists` (integer vectors of gene
// numbers from 1, each at most length(names)) as the genes' names in
// `names`, a gene without a name (NA) left out and a name kept once, where
// it first comes; `lists` keeps the names of the lists given. `missing`
// holds the genes left out for want of a name, each once, in the order
// they first come.
SEXP name_gene_lists(SEXP lists, SEXP names) {
    if (TYPEOF(lists) != VECSXP) {
        throw std::invalid_argument("lists should be a list of integer vectors");
    }
    if (TYPEOF(names) != STRSXP) {
        throw std::invalid_argument("names should be a character vector");
    }
    const R_xlen_t count = XLENGTH(lists);
    const R_xlen_t known = XLENGTH(names);
    R_xlen_t longest = 0;
    for (R_xlen_t k = 0; k < count; ++k) {
        SEXP list = VECTOR_ELT(lists, k);
        if (TYPEOF(list) != INTSXP) {
            throw std::invalid_argument("lists should be a list of integer vectors");
        }
        const R_xlen_t n = XLENGTH(list);
        const int* genes = INTEGER(list);
        for (R_xlen_t i = 0; i < n; ++i) {
            if (genes[i] == NA_INTEGER || genes[i] < 1 || genes[i] > known) {
                throw std::invalid_argument("lists should hold gene numbers from 1 to the number of names");
            }
        }
        longest = n > longest ? n : longest;
    }
    size_t table_size = 16;
    while (table_size < static_cast<size_t>(longest) * 2) {
        table_size *= 2;
    }
    return r_safely([&]() {
        SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
        SEXP named = PROTECT(Rf_allocVector(VECSXP, count));
        SET_VECTOR_ELT(out, 0, named);
        UNPROTECT(1);
        Rf_setAttrib(named, R_NamesSymbol, Rf_getAttrib(lists, R_NamesSymbol));
        SEXP table_memory = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(table_size * sizeof(Entry))));
        Entry* const table = reinterpret_cast<Entry*>(RAW(table_memory));
        for (size_t slot = 0; slot < table_size; ++slot) {
            table[slot] = Entry{R_NilValue, -1};
        }
        // Each list's names, before they go into a vector of their length;
        // they stay protected meanwhile as elements of `names`.
        SEXP kept_memory = PROTECT(Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(longest * sizeof(SEXP))));
        SEXP* const kept = reinterpret_cast<SEXP*>(RAW(kept_memory));
        // Per gene: 1 once found without a name, 2 once listed as missing.
        SEXP flags = PROTECT(Rf_allocVector(RAWSXP, known));
        unsigned char* const missing_flag = RAW(flags);
        std::memset(missing_flag, 0, static_cast<size_t>(known));
        R_xlen_t missing_count = 0;
        const size_t mask = table_size - 1;
        for (R_xlen_t k = 0; k < count; ++k) {
            SEXP list = VECTOR_ELT(lists, k);
            const R_xlen_t n = XLENGTH(list);
            const int* genes = INTEGER(list);
            R_xlen_t taken = 0;
            for (R_xlen_t i = 0; i < n; ++i) {
                SEXP name = STRING_ELT(names, genes[i] - 1);
                if (name == NA_STRING) {
                    if (missing_flag[genes[i] - 1] == 0) {
                        missing_flag[genes[i] - 1] = 1;
                        ++missing_count;
                    }
                } else if (!seen_before(table, mask, name, k)) {
                    kept[taken++] = name;
                }
            }
            SEXP these = Rf_allocVector(STRSXP, taken);
            SET_VECTOR_ELT(named, k, these);
            for (R_xlen_t i = 0; i < taken; ++i) {
                SET_STRING_ELT(these, i, kept[i]);
            }
        }
        SEXP missing = Rf_allocVector(INTSXP, missing_count);
        SET_VECTOR_ELT(out, 1, missing);
        int* const listed = INTEGER(missing);
        R_xlen_t at = 0;
        for (R_xlen_t k = 0; k < count && at < missing_count; ++k) {
            SEXP list = VECTOR_ELT(lists, k);
            const R_xlen_t n = XLENGTH(list);
            const int* genes = INTEGER(list);
            for (R_xlen_t i = 0; i < n; ++i) {
                if (missing_flag[genes[i] - 1] == 1) {
                    missing_flag[genes[i] - 1] = 2;
                    listed[at++] = genes[i];
                }
            }
        }
        static const char* const fields[] = {"lists", "missing"};
        SEXP field_names = PROTECT(Rf_allocVector(STRSXP, 2));
        SET_STRING_ELT(field_names, 0, Rf_mkChar(fields[0]));
        SET_STRING_ELT(field_names, 1, Rf_mkChar(fields[1]));
        Rf_setAttrib(out, R_NamesSymbol, field_names);
        UNPROTECT(5);
        return out;
    });
}
