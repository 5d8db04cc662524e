// Character vectors whose strings are made from text kept in memory only
// when an element is first asked for. Opening a database decodes every set
// name and description, but a session reads few of them: making all of them
// R strings up front took as long as the rest of the opening. Such a vector
// is a character vector like any other to R code: an element is made on
// first access, the whole vector on a request for its data pointer (as
// match() and writes make), and a copy or a serialized vector is an
// ordinary one.
#ifndef TARVO_LAZY_STRINGS_H
#define TARVO_LAZY_STRINGS_H

#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <cstddef>
#include <memory>
#include <vector>

// Where an element's UTF-8 bytes lie: from `offset` in the kept text,
// `length` bytes (at most INT_MAX, checked by the maker); lazy_na for NA.
struct LazySpan {
    std::size_t offset;
    std::size_t length;
};
constexpr LazySpan lazy_na = {static_cast<std::size_t>(-1), 0};

// The text the strings are made from: `owner` keeps `base` alive (it may be
// empty when `keep`, an R object, holds the bytes).
struct LazyText {
    std::shared_ptr<const void> owner;
    const char* base = nullptr;
};

// The elements of one vector: spans of `text`. Built (and its memory
// taken) before any R call, so that making the vector cannot throw.
struct LazyColumn {
    LazyText text;
    std::vector<LazySpan> spans;
    std::vector<unsigned char> made;  // spans.size() zeros, which element is made
    std::size_t made_count = 0;
};

// A character vector of `column`, which it takes over; `keep` (an R object,
// or R_NilValue) is kept alive as long as the vector. Only R calls: run it
// inside r_safely() when C++ state is alive.
SEXP make_lazy_strings(std::unique_ptr<LazyColumn>& column, SEXP keep);

// Registers the class with R; called once when the library is loaded.
void register_lazy_strings(DllInfo* dll);

#endif
