// The core's faults as R conditions. A fault is what Rcpp makes of a
// std::runtime_error (classes "std::runtime_error" and "C++Error", fields
// message, call and cppstack), plus, where the fault names a file, the
// fields `file` and `line` (the line counted from 1, NA where the fault has
// none), so that R code can tell where a database breaks without reading
// the message.
//
// Every routine's body runs between TARVO_BEGIN and TARVO_END in place of
// Rcpp's BEGIN_RCPP and END_RCPP. A fault is copied into R objects in the
// handler that catches it, through r_safely() (an R error there unwinds as
// Rcpp's LongjumpException, destroying the fault); the condition is made
// once the handler is done, and raised by END_RCPP as Rcpp raises its own.
#ifndef TARVO_FAULT_CONDITION_H
#define TARVO_FAULT_CONDITION_H

#include <Rcpp.h>

#include <stdexcept>

#include "r_safely.h"
#include "streamkit/fault.hpp"

// list(message, file, line) of a fault; file and line are NULL where it
// names no file.
inline SEXP fault_record(const streamkit::Fault& fault) {
    const char* message = fault.what();
    const std::string& file = fault.file();
    const bool has_file = !file.empty();
    const double line = fault.has_line() ? static_cast<double>(fault.line_index()) + 1 : NA_REAL;
    return r_safely([&]() {
        SEXP record = PROTECT(Rf_allocVector(VECSXP, 3));
        SET_VECTOR_ELT(record, 0, Rf_mkString(message));
        if (has_file) {
            SET_VECTOR_ELT(record, 1, Rf_ScalarString(Rf_mkCharLen(file.data(), static_cast<int>(file.size()))));
            SET_VECTOR_ELT(record, 2, Rf_ScalarReal(line));
        }
        UNPROTECT(1);
        return record;
    });
}

// The condition of a fault's record, as Rcpp makes that of a
// std::runtime_error, with the fields `file` and `line` after its own where
// the record has a file.
inline SEXP fault_condition(SEXP record) {
    const bool has_file = VECTOR_ELT(record, 1) != R_NilValue;
    const int size = has_file ? 5 : 3;
    SEXP call = PROTECT(get_last_call());
    SEXP cppstack = PROTECT(rcpp_get_stack_trace());
    SEXP condition = PROTECT(Rf_allocVector(VECSXP, size));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, size));
    static const char* const fields[] = {"message", "call", "cppstack", "file", "line"};
    for (int k = 0; k < size; ++k) {
        SET_STRING_ELT(names, k, Rf_mkChar(fields[k]));
    }
    SET_VECTOR_ELT(condition, 0, VECTOR_ELT(record, 0));
    SET_VECTOR_ELT(condition, 1, call);
    SET_VECTOR_ELT(condition, 2, cppstack);
    if (has_file) {
        SET_VECTOR_ELT(condition, 3, VECTOR_ELT(record, 1));
        SET_VECTOR_ELT(condition, 4, VECTOR_ELT(record, 2));
    }
    Rf_setAttrib(condition, R_NamesSymbol, names);
    SEXP classes = PROTECT(Rf_allocVector(STRSXP, 4));
    static const char* const class_names[] = {"std::runtime_error", "C++Error", "error", "condition"};
    for (int k = 0; k < 4; ++k) {
        SET_STRING_ELT(classes, k, Rf_mkChar(class_names[k]));
    }
    Rf_setAttrib(condition, R_ClassSymbol, classes);
    rcpp_set_stack_trace(R_NilValue);
    UNPROTECT(5);
    return condition;
}

// f(), with a fault leaving it as a plain std::runtime_error of the same
// text: what the published routines have always raised, a condition of
// message, call and cppstack alone.
template<class F>
auto with_plain_faults(F f) -> decltype(f()) {
    try {
        return f();
    } catch (const streamkit::Fault& fault) {
        throw std::runtime_error(fault.what());
    }
}

#define TARVO_BEGIN                          \
    BEGIN_RCPP                               \
    SEXP tarvo_fault_record = R_NilValue;    \
    try {

#define TARVO_END                                                                  \
    }                                                                              \
    catch (const streamkit::Fault& fault) {                                        \
        tarvo_fault_record = PROTECT(fault_record(fault));                         \
        ++nprot;                                                                   \
    }                                                                              \
    rcpp_output_condition = PROTECT(fault_condition(tarvo_fault_record));         \
    ++nprot;                                                                       \
    rcpp_output_type = 2;                                                          \
    END_RCPP

#endif
