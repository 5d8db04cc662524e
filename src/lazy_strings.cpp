#include "lazy_strings.h"

#include <R_ext/Altrep.h>


namespace {

R_altrep_class_t lazy_class;

// A vector's first data slot is an external pointer to its LazyColumn
// (whose protected value is `keep`); the second holds the strings made so
// far (a plain character vector, allocated on the first access).
using Held = LazyColumn;

Held* held(SEXP x) { return static_cast<Held*>(R_ExternalPtrAddr(R_altrep_data1(x))); }

void finalize(SEXP pointer) {
    delete static_cast<Held*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

// The vector of strings made so far, allocated on first use.
SEXP strings(SEXP x) {
    SEXP made = R_altrep_data2(x);
    if (made == R_NilValue) {
        made = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(held(x)->spans.size())));
        R_set_altrep_data2(x, made);
        UNPROTECT(1);
    }
    return made;
}

SEXP element(SEXP x, R_xlen_t i) {
    Held* h = held(x);
    SEXP made = strings(x);
    const std::size_t k = static_cast<std::size_t>(i);
    if (!h->made[k]) {
        const LazySpan& span = h->spans[k];
        SET_STRING_ELT(made, i,
                       span.offset == lazy_na.offset
                           ? NA_STRING
                           : Rf_mkCharLenCE(h->text.base + span.offset, static_cast<int>(span.length), CE_UTF8));
        h->made[k] = 1;
        ++h->made_count;
    }
    return STRING_ELT(made, i);
}

// Makes every element not made yet; returns the vector of them.
SEXP materialize(SEXP x) {
    Held* h = held(x);
    SEXP made = strings(x);
    if (h->made_count < h->spans.size()) {
        const R_xlen_t n = static_cast<R_xlen_t>(h->spans.size());
        for (R_xlen_t i = 0; i < n; ++i) {
            element(x, i);
        }
    }
    return made;
}

R_xlen_t length_of(SEXP x) { return static_cast<R_xlen_t>(held(x)->spans.size()); }

SEXP elt(SEXP x, R_xlen_t i) { return element(x, i); }

void set_elt(SEXP x, R_xlen_t i, SEXP value) {
    SEXP made = materialize(x);
    SET_STRING_ELT(made, i, value);
}

void* dataptr(SEXP x, Rboolean) { return STRING_PTR(materialize(x)); }

const void* dataptr_or_null(SEXP x) {
    Held* h = held(x);
    if (h->made_count < h->spans.size() || R_altrep_data2(x) == R_NilValue) {
        return nullptr;
    }
    return STRING_PTR_RO(R_altrep_data2(x));
}

// A copy is an ordinary character vector.
SEXP duplicate(SEXP x, Rboolean) { return Rf_duplicate(materialize(x)); }

Rboolean inspect(SEXP x, int, int, int, void (*)(SEXP, int, int, int)) {
    Held* h = held(x);
    Rprintf(" tarvo lazy strings (%lu of %lu made)\n", static_cast<unsigned long>(h->made_count),
            static_cast<unsigned long>(h->spans.size()));
    return TRUE;
}

}  // namespace

SEXP make_lazy_strings(std::unique_ptr<LazyColumn>& column, SEXP keep) {
    SEXP pointer = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, keep));
    R_RegisterCFinalizerEx(pointer, finalize, TRUE);
    // The pointer owns the column from here, whatever R does next.
    R_SetExternalPtrAddr(pointer, column.release());
    SEXP out = R_new_altrep(lazy_class, pointer, R_NilValue);
    UNPROTECT(1);
    return out;
}

void register_lazy_strings(DllInfo* dll) {
    lazy_class = R_make_altstring_class("lazy_strings", "tarvo", dll);
    R_set_altrep_Length_method(lazy_class, length_of);
    R_set_altrep_Inspect_method(lazy_class, inspect);
    R_set_altrep_Duplicate_method(lazy_class, duplicate);
    R_set_altvec_Dataptr_method(lazy_class, dataptr);
    R_set_altvec_Dataptr_or_null_method(lazy_class, dataptr_or_null);
    R_set_altstring_Elt_method(lazy_class, elt);
    R_set_altstring_Set_elt_method(lazy_class, set_elt);
}
