#' Validate the files of a gene set database
#'
#' Checks that a gene set database stored as a family of files is complete
#' and consistent: every file parses, every range file matches the file it
#' indexes, every gzip copy matches its plain file, the counts agree across
#' files, `set2gene.tsv` and `gene2set.tsv` are exact inverses of each other,
#' and the two token indexes hold exactly the tokens of the set names and
#' descriptions. Every file is read once, as a stream; the first
#' inconsistency stops the validation with an error naming the file and,
#' where it applies, the line.
#'
#' The database consists of sixteen files, each named `prefix` followed
#' directly by:
#' * `collections.tsv`, `collections.tsv.gz`, `collections.tsv.ranges.gz`
#' * `sets.tsv`, `sets.tsv.gz`, `sets.tsv.ranges.gz`
#' * `tokens-names.tsv`, `tokens-names.tsv.ranges.gz`
#' * `tokens-descriptions.tsv`, `tokens-descriptions.tsv.ranges.gz`
#' * `set2gene.tsv`, `set2gene.tsv.gz`, `set2gene.tsv.ranges.gz`
#' * `gene2set.tsv`, `gene2set.tsv.gz`, `gene2set.tsv.ranges.gz`
#'
#' They are read in that order, so for a database with several faults the
#' error reports the first one in this order.
#'
#' Validation uses up to two threads besides R's: one decompresses the gzip
#' file being read (a range file, or the copy being compared) a few chunks
#' ahead of the parsing, one splits set names and descriptions into tokens
#' while `sets.tsv` is read. Neither calls into R, and both have finished
#' when the function returns.
#'
#' Inside the files sets and genes are numbered from 0 in line order, and
#' error messages that name a set or a gene (such as "size of set 3 ...")
#' use that 0-based number; line numbers in messages count from 1.
#'
#' @param prefix A single string put in front of every file name, with no
#'   separator inserted: either a directory ending with a separator (such as
#'   `"db/"`) or a common start of file names (`"data/x_"` names
#'   `data/x_collections.tsv` and so on). A leading `~` is expanded.
#' @param num_genes A single non-negative integer, the number of genes in
#'   the database (the number of lines of each gene-name file). Zero is
#'   accepted; a negative value or `NA` is an error.
#' @return `TRUE`, invisibly, when the database is valid. Otherwise an error
#'   is raised whose condition has the classes `std::runtime_error`,
#'   `C++Error`, `error` and `condition` (an unusable `prefix` or `num_genes`
#'   gives class `Rcpp::not_compatible` instead).
#' @examples
#' prefix <- file.path(system.file("extdata", "example", package = "tarvo"), "")
#' validate_database_files(prefix, num_genes = 100L)
#'
#' # A wrong gene count is caught by the gene-to-set files
#' try(validate_database_files(prefix, num_genes = 99L))
#' @export
validate_database_files <- function(prefix, num_genes) {
  if (is.character(prefix) && length(prefix) == 1L && !is.na(prefix)) {
    prefix <- path.expand(prefix)
  }
  .Call(`_tarvo_validate_database_files`, prefix, num_genes)
  invisible(TRUE)
}
