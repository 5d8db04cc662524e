// Entry functions of the routines _tarvo_extract_sorted_byte_ranges and
// _tarvo_parse_multipart_ranges: the byte work is done by the core on views
// of the R vectors' data; here R vectors are read and built, nothing more.
// R vectors are built through r_safely(), so that an error of R's own
// cannot jump past the C++ state held here.
#include "routines.h"
#include "r_safely.h"

#include <cstring>
#include <string>
#include <vector>

#include "r_attributes.h"
#include "tarvo/ranges/byte_ranges.hpp"
#include "tarvo/ranges/multipart.hpp"

namespace {

tarvo::ranges::PositionView view_of(const Rcpp::IntegerVector& positions) {
    return {positions.begin(), static_cast<std::size_t>(XLENGTH(positions))};
}

// A fresh raw vector holding `length` bytes copied from `bytes`. Inside
// r_safely() only.
SEXP raw_copy(const Rbyte* bytes, std::size_t length) {
    SEXP copy = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(length));
    if (length > 0) {
        std::memcpy(RAW(copy), bytes, length);
    }
    return copy;
}

}  // namespace

// Each element of blocks is taken as a raw vector by the same rule as a raw
// argument (coercion of logical, integer, double and complex vectors, Rcpp's
// "Not compatible" error otherwise), before any position is looked at.
Rcpp::List extract_sorted_byte_ranges(Rcpp::List blocks, Rcpp::IntegerVector block_starts,
                                      Rcpp::IntegerVector block_ends, Rcpp::IntegerVector request_starts,
                                      Rcpp::IntegerVector request_ends) {
    const R_xlen_t num_blocks = blocks.size();
    // Holds the converted blocks; coerced copies stay protected through it.
    // Converted before any C++ container is made, as Rcpp's conversion
    // calls R.
    Rcpp::List raw_blocks(num_blocks);
    for (R_xlen_t k = 0; k < num_blocks; ++k) {
        raw_blocks[k] = Rcpp::as<Rcpp::RawVector>(VECTOR_ELT(blocks, k));
    }
    std::vector<std::size_t> block_sizes(static_cast<std::size_t>(num_blocks));
    for (R_xlen_t k = 0; k < num_blocks; ++k) {
        block_sizes[static_cast<std::size_t>(k)] = static_cast<std::size_t>(XLENGTH(VECTOR_ELT(raw_blocks, k)));
    }

    // R's missing integer marks a missing position.
    std::vector<tarvo::ranges::ByteRangeSlice> slices = tarvo::ranges::locate_sorted_byte_ranges(
        view_of(block_starts), view_of(block_ends), block_sizes, view_of(request_starts), view_of(request_ends),
        NA_INTEGER);

    // Left protected by r_safely's call until it is held by the result.
    SEXP made = r_safely([&]() {
        SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(slices.size())));
        for (std::size_t r = 0; r < slices.size(); ++r) {
            const tarvo::ranges::ByteRangeSlice& slice = slices[r];
            SEXP block = VECTOR_ELT(raw_blocks, static_cast<R_xlen_t>(slice.block));
            SET_VECTOR_ELT(out, static_cast<R_xlen_t>(r), raw_copy(RAW(block) + slice.offset, slice.length));
        }
        return out;
    });
    slices = {};
    block_sizes = {};
    Rcpp::List result(made);
    UNPROTECT(1);
    return result;
}

// Headers become attributes in body order, so a repeated name keeps its last
// value. Every header is checked before any R object is made, because R
// itself would raise its errors (empty or over-long symbol, NUL in a string)
// by a long jump through this function.
Rcpp::List parse_multipart_ranges(Rcpp::RawVector body, std::string boundary) {
    const Rbyte* bytes = RAW(body);
    const std::size_t size = static_cast<std::size_t>(XLENGTH(body));
    std::vector<tarvo::ranges::MultipartPart> parts = tarvo::ranges::scan_multipart_ranges(bytes, size, boundary);
    tarvo::internal::check_attribute_headers(bytes, parts);

    // Left protected by r_safely's call until it is held by the result.
    SEXP made = r_safely([&]() {
        SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(parts.size())));
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const tarvo::ranges::MultipartPart& part = parts[p];
            SET_VECTOR_ELT(out, static_cast<R_xlen_t>(p), raw_copy(bytes + part.content.offset, part.content.length));
            SEXP vector = VECTOR_ELT(out, static_cast<R_xlen_t>(p));
            for (const tarvo::ranges::MultipartHeader& header : part.headers) {
                SEXP symbol = Rf_installChar(Rf_mkCharLenCE(reinterpret_cast<const char*>(bytes + header.name.offset),
                                                            static_cast<int>(header.name.length), CE_NATIVE));
                SEXP value = PROTECT(Rf_allocVector(STRSXP, 1));
                SET_STRING_ELT(value, 0,
                               Rf_mkCharLenCE(reinterpret_cast<const char*>(bytes + header.value.offset),
                                              static_cast<int>(header.value.length), CE_NATIVE));
                Rf_setAttrib(vector, symbol, value);
                UNPROTECT(1);
            }
        }
        return out;
    });
    parts = {};
    Rcpp::List result(made);
    UNPROTECT(1);
    return result;
}
