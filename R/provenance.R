# Where an answer came from: the database (prefix or URL), the versions of
# its files, its collections, the package and the time. Results and exports
# carry it so that a figure can be traced back long after.

#' Where a database, a result or an export came from
#'
#' `provenance()` says which database an answer was computed from, so that a
#' table or figure can be traced back later: the database's prefix or URL
#' (and that of its gene-name files), each of its files with its version,
#' the collections with their titles and sources, the version of tarvo and
#' the time.
#'
#' A file's version is, for a local database, its size and modification
#' time; for a remote one, what the server gave as its validator: its
#' `ETag`, `Last-Modified` date and length, for the files read so far in
#' the session (the ones an answer can depend on).
#'
#' Results of [overlap_sets()] and [simplify_sets()], and the exports
#' [as_gene_set_list()], [as_term_to_gene()] and [write_gmt()] (its returned
#' file name) carry their provenance as the attribute `"provenance"`, taken
#' when they were computed; for them `provenance()` returns it.
#'
#' @param x A database from [open_database()], or a result or export that
#'   carries a provenance.
#'
#' @return A list of class `tarvo_provenance` with the elements `location`
#'   (the database's prefix or URL), `genes` (the prefix of its gene-name
#'   files, `NULL` without), `remote`, `files` (a data frame with the
#'   columns `file`, `size`, `modified` (local) and `etag`, `last_modified`
#'   (remote; `NA` where not known)), `collections` (a data frame with the
#'   columns `collection`, `title`, `source` and `species`), `tarvo` (the
#'   package version, as text) and `time` (a `POSIXct`, in UTC). It prints
#'   as a few lines.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' provenance(db)
#' res <- overlap_sets(db, fetch_set_genes(db, 1)[[1]][1:5])
#' provenance(res)$location
#' @md
#' @export
provenance <- function(x) {
  if (inherits(x, "tarvo_database")) return(db_provenance(db_state(x, "x")))
  p <- attr(x, "provenance", exact = TRUE)
  if (!inherits(p, "tarvo_provenance")) {
    arg_error("x", " is ", describe_value(x), ", which is neither a database from open_database() nor a ",
              "result or export of tarvo that carries its provenance")
  }
  p
}

db_provenance <- function(state) {
  src <- state$src
  gene_src <- state$gene_source
  gene_files <- if (length(state$gene_types)) {
    c("gene-version.tsv", "gene-types.tsv", paste0("gene-type-", state$gene_types, ".tsv.gz"))
  }
  files <- rbind(source_versions(src, database_file_names()),
                 if (length(gene_files)) source_versions(gene_src, gene_files))
  files <- files[!duplicated(files$file), , drop = FALSE]
  rownames(files) <- NULL
  colls <- state$collections
  structure(list(
    location = src$prefix,
    genes = if (length(state$gene_types)) gene_src$prefix,
    remote = isTRUE(src$remote),
    files = files,
    collections = data.frame(collection = colls$collection, title = colls$title, source = colls$source,
                             species = colls$species, stringsAsFactors = FALSE),
    tarvo = as.character(utils::packageVersion("tarvo")),
    time = as.POSIXct(format(Sys.time(), tz = "UTC"), tz = "UTC")
  ), class = "tarvo_provenance")
}

# The versions of the files `names` of a source: size and modification time
# of the local files there, or the validators known for remote ones.
source_versions <- function(src, names) {
  paths <- paste0(src$prefix, names)
  if (!isTRUE(src$remote)) {
    info <- file.info(paths, extra_cols = FALSE)
    there <- !is.na(info$size) & !info$isdir
    return(data.frame(file = paths[there], size = info$size[there],
                      modified = as.POSIXct(format(info$mtime[there], tz = "UTC"), tz = "UTC"),
                      etag = NA_character_, last_modified = NA_character_, stringsAsFactors = FALSE))
  }
  known <- lapply(paths, function(u) known_validator(src, u))
  there <- !vapply(known, is.null, TRUE)
  known <- known[there]
  field <- function(v, f) if (is.null(v[[f]]) || is.na(v[[f]])) NA_character_ else as.character(v[[f]])
  data.frame(file = paths[there], size = vapply(known, function(v) as.numeric(v$length %||% NA), 0),
             modified = as.POSIXct(rep(NA_real_, sum(there)), tz = "UTC"),
             etag = vapply(known, field, "", "etag"), last_modified = vapply(known, field, "", "last_modified"),
             stringsAsFactors = FALSE)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

#' @export
print.tarvo_provenance <- function(x, ...) {
  fields <- c("location", "remote", "files", "collections", "tarvo", "time")
  if (!is.list(x) || !all(fields %in% names(x)) || !is.data.frame(x$files) || !is.data.frame(x$collections) ||
        !is.character(x$location) || length(x$location) != 1L || !is.logical(x$remote) || length(x$remote) != 1L) {
    arg_error("x", " is not a record that provenance() made: ", describe_value(x))
  }
  cat("Database: ", x$location, if (x$remote) " (remote)", "\n", sep = "")
  if (!is.null(x$genes) && !identical(x$genes, x$location)) cat("Gene names: ", x$genes, "\n", sep = "")
  f <- x$files
  short <- basename(f$file)
  version <- if (x$remote) {
    paste0(ifelse(is.na(f$etag), "", paste0("ETag ", f$etag)),
           ifelse(is.na(f$last_modified), "", paste0(" Last-Modified ", f$last_modified)),
           ifelse(is.na(f$size), "", paste0(" ", format(f$size, scientific = FALSE), " bytes")))
  } else {
    paste0(format(f$size, scientific = FALSE), " bytes, modified ", format(f$modified, "%Y-%m-%d %H:%M:%S UTC"))
  }
  cat("Files (", nrow(f), "):\n", paste0("  ", short, ": ", trimws(version), "\n"), sep = "")
  cl <- x$collections
  cat("Collections (", nrow(cl), "):\n", paste0("  ", cl$title, ifelse(nzchar(cl$source), paste0(" (", cl$source, ")"), ""), "\n"), sep = "")
  cat("tarvo ", x$tarvo, ", ", format(x$time, "%Y-%m-%d %H:%M:%S UTC"), "\n", sep = "")
  invisible(x)
}

# One line naming the database a result came from, for print methods: its
# location, cut from the left to fit `width`.
provenance_line <- function(x, width = getOption("width")) {
  p <- attr(x, "provenance", exact = TRUE)
  if (!inherits(p, "tarvo_provenance")) return(NULL)
  where <- p$location
  room <- max(width - 12L, 20L)
  if (nchar(where) > room) where <- paste0("...", substr(where, nchar(where) - room + 4L, nchar(where)))
  paste0("Database: ", where)
}
