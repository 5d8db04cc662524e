#' Validate the gene-name files of a gene set database
#'
#' Checks the gene-name files that accompany a gene set database and returns
#' their number of genes. There is one gzip-compressed text file per gene
#' identifier type (for example Ensembl or Entrez identifiers, or symbols);
#' line \emph{k} of every file lists, separated by tabs, the names under which
#' gene \emph{k} is known in that type. All types describe the same genes in
#' the same order, so every file must have the same number of lines.
#'
#' File names are formed by appending to `prefix` directly, with no separator
#' added: a prefix that names a directory must end with `/` (`"genes/"`),
#' otherwise it is the common start of the file names (`"genes/db_"`).
#' A prefix without a directory part (`"db_"`) refers to the working
#' directory. Two layouts exist:
#'
#' \describe{
#'   \item{Versioned}{`<prefix>gene-version.tsv` holds a version string of at
#'     least `0.2.0` (three dot-separated numbers and a newline, no leading
#'     zeros). `<prefix>gene-types.tsv` lists the types, one per line, each
#'     made of ASCII letters and digits only, every line ended by a newline.
#'     The names of type `T` are in `<prefix>gene-type-T.tsv.gz`.}
#'   \item{Listed}{No version file, or a version below `0.2.0`. The names of
#'     type `T` are in `<prefix>T.tsv.gz`. Without `types`, every entry of the
#'     prefix's directory whose name is the prefix's last component, some text
#'     `T` and then `.tsv.gz` is taken as the file of type `T` (`T` may be
#'     empty), in the order the operating system lists them. A prefix that is
#'     a directory name without the trailing `/` is still only the start of
#'     file names: `"genes"` looks for `genesT.tsv.gz` beside the directory,
#'     not inside it.}
#' }
#'
#' Given `types`, the files `<prefix>T.tsv.gz` are checked for each `T` in
#' that order, whatever the layout, and no version or types file is read.
#'
#' Each gene-name file must end every line (the last included) with a
#' newline; an empty line is a gene without names in that type; within a line
#' names are separated by single tabs, non-empty and distinct. No type may
#' be listed twice in `gene-types.tsv`. A gene-name file may decompress to
#' at most `getOption("tarvo.max_inflated_bytes")` bytes (32 MiB by default,
#' see [tarvo-options]); every file must be a regular file (links are
#' followed).
#'
#' Each gene-name file is decompressed a few chunks ahead of the checks on
#' a second thread, which never calls into R and has finished when the
#' function returns.
#'
#' @param prefix Path prefix of the files, a single string; `~` is expanded.
#' @param types `NULL` to find the layout and the types from the files, or a
#'   character vector of gene identifier types (other vectors are converted
#'   with [as.character()]; a missing value stands for the type `"NA"`).
#' @param progress For files on a server (a `prefix` that is a URL, whose
#'   files are fetched whole into a temporary folder, validated there and
#'   removed, as [validate_database_files()] does): say which file is being
#'   fetched.
#'
#' @return The number of genes, the common number of lines of the gene-name
#'   files, as a single integer (0 when the files are empty).
#'
#' @section Errors:
#' Validation stops at the first fault with an error of class
#' `tarvo_validation_error` (and `tarvo_error`) that names the file and,
#' where it applies, the line (counted from 1), in its message and in its
#' fields `file` and `line` (`NA` for a fault of the whole file). The
#' condition keeps the
#' classes the validator gave it: `std::runtime_error` for faults in the
#' files; the C++ library's file-system error, whose class name ends in
#' `filesystem_error`, for a directory that the operating system refuses to
#' list (or a path it cannot inspect); `std::overflow_error` for a gene
#' count above `.Machine$integer.max`; and `C++Error`. An unusable `prefix`
#' or `types` raises an error of class `tarvo_argument_error` before any
#' file is read.
#'
#' @examples
#' dir <- tempfile("genes")
#' dir.create(dir)
#' write_names <- function(path, lines) {
#'   con <- gzfile(path, "wb")
#'   writeLines(lines, con)
#'   close(con)
#' }
#'
#' # Listed layout: one file per type, named <prefix><type>.tsv.gz
#' prefix <- file.path(dir, "listed_")
#' write_names(paste0(prefix, "symbol.tsv.gz"), c("TP53", "BRCA1\tRNF53", ""))
#' write_names(paste0(prefix, "entrez.tsv.gz"), c("7157", "672", "100"))
#' validate_gene_files(prefix)
#' validate_gene_files(prefix, types = "symbol")
#'
#' # Versioned layout
#' prefix <- file.path(dir, "versioned_")
#' writeLines("0.2.0", paste0(prefix, "gene-version.tsv"))
#' writeLines(c("symbol", "entrez"), paste0(prefix, "gene-types.tsv"))
#' write_names(paste0(prefix, "gene-type-symbol.tsv.gz"), c("TP53", "BRCA1"))
#' write_names(paste0(prefix, "gene-type-entrez.tsv.gz"), c("7157", "672"))
#' validate_gene_files(prefix)
#'
#' # A fault is an error naming the file and the line
#' write_names(paste0(prefix, "gene-type-entrez.tsv.gz"), c("7157\t7157", "672"))
#' try(validate_gene_files(prefix))
#'
#' unlink(dir, recursive = TRUE)
#' @md
#' @export
validate_gene_files <- function(prefix, types = NULL, progress = getOption("tarvo.progress", interactive())) {
  prefix <- check_prefix(prefix)
  if (!is.null(types) && (!is.atomic(types) || is.object(types) && !is.factor(types))) {
    arg_error("types", " should be NULL or a character vector of gene identifier types, not ",
              describe_value(types))
  }
  if (is.factor(types) || is.character(types)) types <- utf8_text(types)
  if (is_url(prefix)) return(validate_remote_genes(prefix, types, progress))
  settle_prefix(prefix)
  with_native_errors(.Call(`_tarvo_validate_genes_bounded`, prefix, types, max_inflated_bytes()))
}
