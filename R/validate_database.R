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


# A hint for a local prefix at which `name` is missing: the prefixes that
# do have it in the prefix's directory (a directory given for a prefix
# such as "data/go/" when the files are "data/go/go_*"), or in the
# directories just below it, those most like the prefix first. "" when
# there are none.
prefix_hint <- function(prefix, name) {
  is_dir <- grepl("[/\\\\]$", prefix)
  dir <- if (is_dir) prefix else dirname(prefix)
  if (!dir.exists(dir)) return("")
  base <- if (is_dir) prefix else if (dir == "." && !startsWith(prefix, ".")) "" else paste0(sub("[/\\\\]$", "", dir), "/")
  subdirs <- list.dirs(dir, full.names = FALSE, recursive = FALSE)
  # The writers' own entries (the lock folder, temporaries, whatever a write
  # keeps beside a database while it runs) all have ".tarvo-" in their
  # names: a database's files seen there are not a database. Names that are
  # not text are no database's either.
  subdirs <- subdirs[nzchar(subdirs) & validUTF8(subdirs) & !grepl(writer_infix, subdirs, fixed = TRUE)]
  # A few hundred directories at most: a hint must not take long.
  subdirs <- utils::head(subdirs, 200L)
  places <- c(base, if (length(subdirs)) paste0(base, subdirs, "/"))
  found <- unlist(lapply(places, function(d) {
    hits <- dir_entries(if (nzchar(d)) d else ".")
    hits <- hits[endsWith(hits, name) & !grepl(writer_infix, hits, fixed = TRUE)]
    hits <- hits[!dir.exists(paste0(d, hits))]
    paste0(d, substr(hits, 1L, nchar(hits) - nchar(name)))
  }))
  found <- setdiff(found, prefix)
  if (!length(found)) return("")
  alike <- vapply(found, function(f) {
    a <- strsplit(f, "")[[1]]
    b <- strsplit(prefix, "")[[1]]
    n <- min(length(a), length(b))
    same <- which(a[seq_len(n)] != b[seq_len(n)])
    if (length(same)) same[1] - 1L else n
  }, 0L)
  found <- found[order(-alike, found)]
  paste0("; ", if (length(found) == 1L) "a prefix that has it is " else "prefixes that have it are ",
         list_items(found, 3L))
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

# The same for gene-name files alone: the versioned layout's files, or for
# `types` the listed layout's <prefix><type>.tsv.gz.
validate_remote_genes <- function(url, types, progress) {
  local <- validation_folder()
  fetch <- remote_fetcher(url, local, progress)
  if (is.null(types)) {
    fetch("gene-version.tsv", limit = small_file_bytes)
    fetch_gene_types(fetch, local)
  } else {
    for (t in unique(as.character(types))) fetch(paste0(t, ".tsv.gz"), limit = gene_file_bytes())
  }
  fetch(NULL)
  in_url_terms(validate_gene_files(local, types), local, url)
}

# A temporary folder (as a prefix ending in "/") for the files of one remote
# validation, removed when the calling function exits.
validation_folder <- function(env = parent.frame()) {
  dir <- tempfile("tarvo-validate-")
  dir.create(dir)
  do.call(on.exit, list(substitute(unlink(d, recursive = TRUE), list(d = dir)), add = TRUE), envir = env)
  paste0(dir, "/")
}

# The type list of the versioned layout and the file of each type it names
# (a name the validator will refuse is not fetched).
fetch_gene_types <- function(fetch, local) {
  fetch("gene-types.tsv", limit = small_file_bytes)
  types <- readLines(paste0(local, "gene-types.tsv"), warn = FALSE)
  for (t in types[grepl("^[A-Za-z0-9]+$", types)]) fetch(paste0("gene-type-", t, ".tsv.gz"), limit = gene_file_bytes())
}

# The bounds of the gene-name files fetched for validation: what the
# validator reads of the version and types files, and what a gene-name file
# may inflate to (with what gzip adds to incompressible data).
small_file_bytes <- 1048576
gene_file_bytes <- function() ceiling(max_inflated_bytes() * 1.01) + 65536

# Runs `expr`, a validation of the files fetched into `local`, with its
# errors naming the URLs they came from.
in_url_terms <- function(expr, local, url) {
  tryCatch(expr, tarvo_error = function(e) {
    e$message <- gsub(local, url, conditionMessage(e), fixed = TRUE)
    if (is.character(e$file)) e$file <- gsub(local, url, e$file, fixed = TRUE)
    stop(e)
  })
}

# A function that fetches the file `name` of the prefix `url` whole into
# the folder `local`: TRUE when fetched, FALSE for a missing file where
# `missing_ok`, a tarvo_remote_error otherwise. The transfers are those of
# queries (http_run(): retries, the low-speed floor, the deadline,
# redirects to http and https only, no decoding), written to disk and cut
# off as soon as the file passes its bound, whether or not the server
# announced its length. Every file counts against one budget, so that no
# server can fill the disk; NULL ends the progress line.
remote_fetcher <- function(url, local, progress) {
  budget <- getOption("tarvo.max_download", 16 * 2^30)
  if (!is.numeric(budget) || length(budget) != 1L || is.na(budget) || budget <= 0) {
    arg_error("tarvo.max_download", " (an option) should be a positive number of bytes, not ", describe_value(budget))
  }
  src <- new_source(url, NULL, FALSE)
  fetched <- 0
  shown <- FALSE
  function(name, missing_ok = FALSE, limit = NULL) {
    if (is.null(name)) {
      if (shown) message(sprintf("\rtarvo: fetched %s, validating %-30s", format_bytes(fetched), ""))
      src$pool <- NULL
      return(invisible(TRUE))
    }
    where <- paste0(url, name)
    path <- paste0(local, name)
    if (isTRUE(progress)) {
      message(sprintf("\rtarvo: fetching %-34s (%s so far)", name, format_bytes(fetched)), appendLF = FALSE)
      shown <<- TRUE
    }
    left <- budget - fetched
    cap <- if (is.null(limit)) left else min(limit, left)
    reply <- http_run(src, list(list(url = where, limit = cap, file = path)))[[1]]
    if (!is.null(reply$error) || !identical(reply$status, 200L)) unlink(path)
    if (isTRUE(reply$too_large) && is.null(reply$encoding)) {
      if (cap < left) {
        remote_error("'", where, "' is larger than the database declares (more than ",
                     format(cap, scientific = FALSE), " bytes)", url = where)
      }
      remote_error("fetching '", where, "' would take the database over ", format_bytes(budget),
                   ", the most that validation downloads (the option tarvo.max_download)", url = where)
    }
    if (is.null(reply$error) && reply$status %in% c(404L, 410L) && missing_ok) return(FALSE)
    if (!is.null(reply$error) || reply$status != 200L) http_failure(where, reply)
    fetched <<- fetched + reply$received
    TRUE
  }
}
