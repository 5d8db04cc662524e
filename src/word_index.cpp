// The search index of set texts held in memory: the tokens of every text,
// split as the writer splits them for the token files, so that a search
// answered from it finds exactly what the token files would.
#include "r_safely.h"
#include "routines.h"

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tarvo/writer/encode_lines.hpp"
#include "tarvo/writer/encode_tokens.hpp"

// list(tokens, ends, sets): the tokens of `texts` (a character vector,
// NA for no text) in increasing byte order, and for the k-th token the
// texts that yield it (numbered from 1, increasing) at
// sets[ends[k - 1] + 1 .. ends[k]].
SEXP index_set_words(SEXP texts) {
    if (TYPEOF(texts) != STRSXP) {
        throw std::invalid_argument("the texts to index are not a character vector");
    }
    const R_xlen_t n = XLENGTH(texts);
    if (n > INT_MAX) {
        throw std::length_error("more texts to index than R's integers can number");
    }
    std::vector<tarvo::writer::TextView> views;
    views.reserve(static_cast<size_t>(n));
    // Elements of a lazily made vector become R strings here, so the views
    // are taken inside r_safely(); the vector keeps them alive.
    r_safely([&]() {
        for (R_xlen_t i = 0; i < n; ++i) {
            SEXP text = STRING_ELT(texts, i);
            views.push_back(text == NA_STRING ? tarvo::writer::TextView{"", 0}
                                              : tarvo::writer::TextView{CHAR(text), static_cast<size_t>(LENGTH(text))});
        }
        return R_NilValue;
    });
    const tarvo::writer::TokenLists lists = tarvo::writer::token_lists(views);
    size_t total = 0;
    for (const auto& entry : lists) {
        total += entry.second.size();
    }
    if (lists.size() > static_cast<size_t>(INT_MAX) || total > static_cast<size_t>(INT_MAX)) {
        throw std::length_error("more words in the set texts than R's integers can number");
    }
    return r_safely([&]() {
        SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
        SEXP names = Rf_allocVector(STRSXP, 3);
        Rf_setAttrib(out, R_NamesSymbol, names);
        SET_STRING_ELT(names, 0, Rf_mkChar("tokens"));
        SET_STRING_ELT(names, 1, Rf_mkChar("ends"));
        SET_STRING_ELT(names, 2, Rf_mkChar("sets"));
        SEXP tokens = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(lists.size()));
        SET_VECTOR_ELT(out, 0, tokens);
        SEXP ends = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(lists.size()));
        SET_VECTOR_ELT(out, 1, ends);
        SEXP sets = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(total));
        SET_VECTOR_ELT(out, 2, sets);
        R_xlen_t at = 0;
        for (size_t k = 0; k < lists.size(); ++k) {
            const std::string& token = lists[k].first;
            // Tokens are ASCII letters, digits and dashes: valid UTF-8.
            SET_STRING_ELT(tokens, static_cast<R_xlen_t>(k),
                           Rf_mkCharLenCE(token.data(), static_cast<int>(token.size()), CE_UTF8));
            for (unsigned long long set : lists[k].second) {
                INTEGER(sets)[at++] = static_cast<int>(set) + 1;
            }
            INTEGER(ends)[k] = static_cast<int>(at);
        }
        UNPROTECT(1);
        return out;
    });
}
