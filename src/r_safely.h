// R's API raises its errors (memory exhausted, a string longer than R
// allows, a translation that fails) by a long jump, which would skip the
// destructors of every C++ frame it crosses: a worker thread never joined
// while it still writes into a buffer, a file left open, memory leaked. So
// the entry functions make their R objects through r_safely() whenever C++
// state is alive: R's jump stops there, travels through the C++ frames as
// Rcpp's LongjumpException (destroying what they hold), and is resumed by
// END_RCPP in the routine's wrapper.
//
// What runs inside r_safely() must not throw, and must hold no C++ object
// that needs destroying, since a jump leaves its own frame at once: check
// first (lengths, counts), then make the objects.
#ifndef TARVO_R_SAFELY_H
#define TARVO_R_SAFELY_H

#include <Rcpp.h>

#include <climits>
#include <csetjmp>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace r_safely_detail {

struct Jump {
    std::jmp_buf buffer;
};

// R calls this once the protected call ends; after a jump, it comes back to
// r_safely's setjmp by a C jump, as no exception may cross R's C frames.
inline void come_back(void* jump, Rboolean jumped) {
    if (jumped) {
        std::longjmp(static_cast<Jump*>(jump)->buffer, 1);
    }
}

// One continuation token, made at the first call and kept for the session,
// so that no call needs an allocation outside the protected part.
inline SEXP token() {
    static SEXP made = [] {
        SEXP token = R_MakeUnwindCont();
        R_PreserveObject(token);
        return token;
    }();
    return made;
}

template <typename Make>
SEXP call(void* make) {
    return (*static_cast<Make*>(make))();
}

}  // namespace r_safely_detail

// make() (returning a SEXP) run so that an R error inside it unwinds the
// C++ frames of the caller before going on.
template <typename Make>
SEXP r_safely(Make make) {
    r_safely_detail::Jump jump;
    SEXP token = r_safely_detail::token();
    if (setjmp(jump.buffer)) {
        // END_RCPP's resumption releases the token once: keep the session's.
        R_PreserveObject(token);
        throw Rcpp::LongjumpException(token);
    }
    SEXP made = R_UnwindProtect(&r_safely_detail::call<Make>, &make, &r_safely_detail::come_back, &jump, token);
    // The token holds the result meanwhile; from here the caller protects it.
    SETCAR(token, R_NilValue);
    return made;
}

// The length of a text that is to become an R string, refused (as a C++
// exception, before any R call) when R's strings cannot be that long.
inline int r_string_length(std::size_t length, const char* what) {
    if (length > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error(std::string(what) + " of more than 2147483647 bytes cannot be an R string");
    }
    return static_cast<int>(length);
}

#endif
