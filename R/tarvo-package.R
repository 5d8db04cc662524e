#' tarvo: write, host, query and validate indexed gene set databases
#'
#' A tarvo database is a family of tab-separated files sharing one path
#' prefix: collections, sets, the genes of each set, the sets of each gene
#' and two search indexes, with gzip copies and per-line byte-range files,
#' plus gene-name files (one per identifier type: symbols, Entrez or Ensembl
#' identifiers, ...). Any static file server can host one, and R reads only
#' the lines a query needs, with HTTP range requests.
#'
#' @section Writing:
#' [write_database()] and [write_gene_files()] write a database from R
#' objects; [import_gmt()] from GMT files. Writes are all or nothing, locked
#' against a second writer, and never replace a database unless asked.
#'
#' @section Querying:
#' [open_database()] opens a database on disk or at an `http(s)://` URL;
#' [fetch_collections()], [fetch_sets()], [fetch_set_genes()],
#' [fetch_gene_sets()], [search_sets()], [find_genes()] and
#' [fetch_gene_names()] read it. Genes go in and come out as identifiers of
#' the database's types (symbols, Entrez identifiers, ...); internal gene
#' numbers only when asked for. [cache_info()] and [cache_clear()] manage
#' the disk cache of remote files; [tarvo-options] lists the options.
#'
#' @section Enrichment and export:
#' [overlap_sets()] tests a gene list against every set (one-sided
#' hypergeometric test, Benjamini-Hochberg FDR, against the genes that can
#' be in a set by default). [as_gene_set_list()], [as_term_to_gene()],
#' [write_gmt()] and [as_gene_set_collection()] hand sets to other tools.
#'
#' @section Validation:
#' [validate_database_files()] and [validate_gene_files()] check every file
#' strictly in one streaming pass and stop at the first fault with a
#' message naming the file and the line.
#'
#' @section Conventions:
#' Sets, collections and genes count from 1 in R. Byte positions (as in
#' HTTP ranges, for [extract_sorted_byte_ranges()] and
#' [parse_multipart_ranges()]) count from 0. Every error is of class
#' `tarvo_error` ([tarvo-errors]).
#'
#' The vignette `vignette("tarvo")` walks through a whole workflow on the
#' example database shipped with the package, a subset of the Gene Ontology
#' with human genes.
#'
#' @md
#' @keywords internal
#' @useDynLib tarvo, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"

# The remote backend's layers call only downward: the transport and the
# session cache reach what the layers above learn through hooks, set here.
.onLoad <- function(libname, pkgname) {
  listen_to_replies("link", note_link)
  forget_with_session("server", forget_server)
  forget_with_session("validators", forget_validators)
}
