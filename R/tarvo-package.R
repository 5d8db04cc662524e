#' tarvo: validate, write and query indexed gene set databases
#'
#' A gene set database is a family of tab-separated files sharing one path
#' prefix, with gzip copies and per-line byte-range files that let a remote
#' reader fetch single lines with HTTP range requests. tarvo validates such
#' databases and their gene-name files, and provides the byte-range helpers
#' that remote reading needs.
#'
#' Byte positions (as in HTTP ranges) count from 0; every set or gene index
#' that tarvo's R functions take or return counts from 1.
#'
#' @keywords internal
#' @useDynLib tarvo, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
