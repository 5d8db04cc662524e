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
#' Reads are bounded by what the database declares: a line is read no
#' further than its range file records, a gzip copy no further than its
#' plain file's lines allow, a range file no further than its lines can
#' take; a range file whose indexed file is missing is bounded by the option
#' `tarvo.max_inflated_bytes` (see [tarvo-options]). Every file must be a
#' regular file (links are followed): a FIFO or a device is refused at once.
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
#' @param num_genes A single non-negative whole number, the number of genes
#'   in the database (the number of lines of each gene-name file). By
#'   default the genes are counted by validating the gene-name files at the
#'   same prefix with [validate_gene_files()], which must then be in the
#'   versioned layout (`gene-version.tsv`, `gene-types.tsv` and a
#'   `gene-type-T.tsv.gz` per type `T`, as [write_gene_files()] writes them);
#'   otherwise it must be given.
#' @param progress For a database on a server: say which file is being
#'   fetched. By default the option `tarvo.progress`, else only in
#'   interactive sessions.
#' @section A database on a server:
#' Given a URL (`"https://example.org/genesets/go-2022-07/"`), every file
#' of the database (and, without `num_genes`, its gene-name files) is
#' fetched whole into a temporary folder, validated there as it was served,
#' and removed; messages name the URLs. This transfers the whole database,
#' at most the option `tarvo.max_download` (16 GiB by default) in all; a
#' missing file or an HTTP error is a `tarvo_remote_error`. The transfers
#' are those of queries (see "Network faults and offline use" in
#' [open_database()]): retried alike, bounded alike, each file cut off as
#' soon as it passes what its range file declares, and never decoded.
#' @return `TRUE`, invisibly, when the database is valid. Otherwise an error
#'   of class `tarvo_validation_error` (and `tarvo_error`) whose message
#'   names the file and, where it applies, the line; so do its fields
#'   `file` and `line` (counted from 1, `NA` for a fault of the whole
#'   file). It also keeps the classes of the validator's own conditions, `std::runtime_error` and
#'   `C++Error`. An unusable `prefix` or `num_genes` raises an error of
#'   class `tarvo_argument_error` before any file is read.
#' @examples
#' prefix <- file.path(system.file("extdata", "example", package = "tarvo"), "")
#' validate_database_files(prefix)
#'
#' # A wrong gene count is caught by the gene-to-set files
#' num_genes <- validate_gene_files(prefix)
#' try(validate_database_files(prefix, num_genes - 1L))
#' @seealso [validate_gene_files()]; [tarvo-errors] for the error classes.
#' @md
#' @export
validate_database_files <- function(prefix, num_genes = NULL, progress = getOption("tarvo.progress", interactive())) {
  prefix <- check_prefix(prefix)
  if (is_url(prefix)) return(validate_remote_database(prefix, num_genes, progress))
  if (!is.null(num_genes)) num_genes <- check_count(num_genes, "num_genes")
  # A write killed while it renamed its files into place is finished first,
  # and validation runs again when a write commits while it reads, so that
  # it judges one set of files.
  for (attempt in 1:3) {
    settle_prefix(prefix)
    src <- new_source(prefix, NULL, FALSE)
    pin_files(src, c(database_file_names(), "gene-version.tsv", "gene-types.tsv"))
    failed <- tryCatch({
      count <- if (is.null(num_genes)) count_genes_at(prefix) else num_genes
      with_prefix_hint(with_native_errors(
        .Call(`_tarvo_validate_database_bounded`, prefix, count, max_inflated_bytes())
      ), prefix)
      NULL
    }, error = function(e) e)
    # A fault found in files that were being replaced says nothing about
    # either version.
    changed <- tryCatch(check_pins(src), tarvo_changed_error = function(e) e)
    if (is.null(changed)) break
    if (attempt == 3L) stop(changed)
  }
  if (!is.null(failed)) stop(failed)
  invisible(TRUE)
}

# The number of genes of the gene-name files at a database's prefix, for
# validating the database without a count. Only the versioned layout can
# share its prefix with a database (the listed one would take the database's
# own .tsv.gz files for gene-name files).
count_genes_at <- function(prefix) {
  if (!file.exists(paste0(prefix, "gene-version.tsv"))) {
    arg_error("num_genes", " is needed: there are no gene-name files at '", prefix,
              "' (no 'gene-version.tsv') to count the genes from", prefix_hint(prefix, "gene-version.tsv"))
  }
  validate_gene_files(prefix)
}

# Runs `expr`; an error while the prefix has no database at all (no
# collections.tsv) gets the prefixes nearby that have one.
with_prefix_hint <- function(expr, prefix) {
  tryCatch(expr, error = function(e) {
    if (!file.exists(paste0(prefix, db_file("collections")))) {
      e$message <- paste0(conditionMessage(e), prefix_hint(prefix, db_file("collections")))
    }
    stop(e)
  })
}


# Validation of a database on a server: every file is fetched whole into a
# temporary folder, validated there, and removed. Line files are fetched in
# full, so this costs the whole database's size in transfer and disk (at
# most the option tarvo.max_download, 16 GiB by default); errors name the
# URLs, not the folder.
validate_remote_database <- function(url, num_genes, progress) {
  local <- validation_folder()
  fetch <- remote_fetcher(url, local, progress)
  if (is.null(num_genes)) {
    if (!fetch("gene-version.tsv", missing_ok = TRUE, limit = small_file_bytes)) {
      arg_error("num_genes", " is needed: there are no gene-name files at '", url,
                "' (no 'gene-version.tsv') to count the genes from")
    }
    fetch_gene_types(fetch, local)
    num_genes <- in_url_terms(validate_gene_files(local), local, url)
  } else {
    num_genes <- check_count(num_genes, "num_genes")
  }
  # The range files first: what they declare bounds every other file.
  names <- database_file_names()
  ranges <- names[endsWith(names, ".ranges.gz")]
  for (name in ranges) fetch(name, limit = max_inflated_bytes())
  for (name in setdiff(names, ranges)) fetch(name, limit = declared_size(local, name))
  fetch(NULL)
  in_url_terms(validate_database_files(local, num_genes), local, url)
}

# The most bytes the file `name` of a database fetched into `local` can
# hold, from its range file: the plain file exactly what its lines take; a
# gzip copy that, with the count column of each line, and what gzip adds to
# incompressible data. NULL when the range file cannot be read (validation
# then says why).
declared_size <- function(local, name) {
  copy <- endsWith(name, ".gz")
  range_file <- range_file_of(name)
  ranges <- tryCatch(decode_range_file(paste0(local, range_file), name, range_file), error = function(e) NULL)
  if (is.null(ranges)) return(NULL)
  size <- sum(ranges$lengths + 1)
  if (!copy) return(size)
  ceiling((size + 21 * length(ranges$lengths)) * 1.01) + 65536
}

