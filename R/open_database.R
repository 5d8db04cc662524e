#' Open a gene set database for queries
#'
#' Opens a database on disk or on an HTTP(S) server, with its gene-name
#' files, and returns an object that the query functions take:
#' [fetch_collections()], [fetch_sets()], [fetch_set_genes()],
#' [fetch_gene_sets()], [search_sets()], [find_genes()],
#' [fetch_gene_names()] and [overlap_sets()].
#'
#' Opening reads the collections and sets (from `collections.tsv.gz` and
#' `sets.tsv.gz`, exactly as many lines as their range files declare, as
#' validation does) and the gene identifier types. Everything else is read
#' when a query first needs it: a range file whole, and from the large files
#' (`set2gene.tsv`, `gene2set.tsv` and the token files) only the lines the
#' query needs.
#'
#' @section Remote databases:
#' Any HTTP server that honours `Range` requests can serve a database: the
#' files are fetched as they are stored. The lines a query needs are located
#' through the range files, nearby lines are joined into blocks (fetching at
#' most as many bytes again as needed), and several blocks go in one request
#' (`Range: bytes=a-b,c-d,...`). Servers answer such requests in several
#' ways, all of which give the same results: a `multipart/byteranges`
#' reply, one merged range, the whole file (kept when small), only the first
#' few ranges, or a refusal. What a server does is learned as it answers: a
#' server that sends only the first N ranges of a request (lighttpd sends
#' 10) is asked N at a time from then on; one that refuses several ranges is
#' asked one range per request, concurrently; one that sends a large file
#' whole instead of its ranges is cut off once, and the file is then read
#' with single ranges, or read whole once when the server ignores ranges
#' altogether.
#'
#' @section When files change on the server:
#' A database is read as one version of its files. Each file's validator
#' (its `ETag`, else its `Last-Modified` date, together with its length) is
#' remembered when the file is first seen; range requests carry it in
#' `If-Range`, and every reply is checked against it and against the length
#' the range file gives. A file found to have changed ends the query with an
#' error of class `tarvo_changed_error` naming the file; no result mixes old
#' and new bytes. Open the database again with `refresh = TRUE` to read the
#' new version. A line file changed between reading its range file and the
#' first read of its lines, keeping its length, cannot be noticed; nor can a
#' change within one second on a server that sends `Last-Modified` but no
#' `ETag`. Publishing each release of a database under a new prefix avoids
#' both.
#'
#' Files read whole are kept for the R session (reopening a database does
#' not read them again unless `refresh = TRUE`). With `cache`, they are also
#' kept on disk ([cache_info()] lists them, [cache_clear()] removes them); a
#' stored file is used only after the server has confirmed, by a one-byte
#' request conditional on the stored validator (`If-Range`, and
#' `If-None-Match` when there is an `ETag`), that it has the same validator
#' and length: any difference, a newer or an older file, is a change, and
#' the file is read anew.
#'
#' @section Network faults and offline use:
#' A server that accepts no connection, or sends nothing, for `tarvo.timeout`
#' seconds (see [tarvo-options]) has stopped answering, and the query fails
#' saying so. Connection resets and the replies 429 (honouring
#' `Retry-After`), 502, 503 and 504 are tried again a few times with
#' increasing waits (`tarvo.retries`); a reply cut short is continued with a
#' range request for what is missing. Redirects are followed.
#'
#' With a disk cache, a database whose server cannot be reached is opened
#' from the stored copies, with a message; queries answered from the whole
#' files (collections, sets, and what else is stored) work, and those that
#' need lines of the large files fail with an error saying that the server
#' is needed.
#'
#' Byte positions are R integers, so a line file of more than 2147483647
#' bytes (2 GiB) cannot be read by line.
#'
#' @section Gene-name files:
#' In the versioned layout (`gene-version.tsv` holding at least `0.2.0`)
#' the types are listed in `gene-types.tsv` and the names of type `T` are
#' in `gene-type-T.tsv.gz`, locally or remotely. A local `genes` prefix
#' without a version file is read in the listed layout: every file named
#' `genes` + `T` + `.tsv.gz` is the file of type `T`. That layout cannot
#' share its prefix with the database, so without a version file at the
#' database's own prefix (the default `genes`), the database has no
#' gene-name files and genes are known by number only.
#'
#' @param location The database's path prefix (see [validate_database_files()]:
#'   a directory ending with `/` or a common start of file names) or an
#'   `http://` or `https://` URL prefix. An existing local directory may be
#'   given without its trailing separator.
#' @param genes The prefix of the gene-name files: by default the database's
#'   own; `NULL` for none.
#' @param cache Keep files read whole on disk as well: `FALSE` (the
#'   default, from the option `tarvo.cache`), `TRUE` for the user cache
#'   directory (`tools::R_user_dir("tarvo", "cache")`) or a directory.
#' @param progress Show the progress of downloads that take more than two
#'   seconds. By default (option `tarvo.progress`) only in interactive
#'   sessions.
#' @param refresh Read the files of the database again instead of using the
#'   copies kept for the session, and learn anew what its server can do.
#'
#' @return An object of class `tarvo_database`.
#'
#' @section Errors:
#' A missing or malformed file raises a `tarvo_validation_error`; a server
#' that cannot be reached or stopped answering, an HTTP error status, or a
#' reply that is truncated, malformed or does not hold what was asked for
#' raises a `tarvo_remote_error`, and a file that changed on the server a
#' `tarvo_changed_error` (also a `tarvo_remote_error`); each names the file
#' or URL, and inherits `tarvo_error`. No partial result is returned. A
#' remote prefix given without its trailing slash, whose files exist under
#' the prefix with it, gets that hint.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' db
#' fetch_collections(db)[, c("collection", "title", "num_sets")]
#' \dontrun{
#' # The same database served by any HTTP server:
#' db <- open_database("https://example.org/genesets/example/", cache = TRUE)
#' }
#' @md
#' @export
open_database <- function(location, genes = location, cache = getOption("tarvo.cache", FALSE),
                          progress = getOption("tarvo.progress", interactive()), refresh = FALSE) {
  location <- database_prefix(location, "location")
  genes <- if (is.null(genes)) NULL else database_prefix(genes, "genes")
  cache_dir <- cache_directory(cache)
  if (isTRUE(refresh)) {
    session_drop(location)
    if (!is.null(genes)) session_drop(genes)
  }
  src <- new_source(location, cache_dir, progress)
  gsrc <- if (is.null(genes) || identical(genes, location)) src else new_source(genes, cache_dir, progress)

  catalogue <- c(catalogue_files(src), "collections.tsv.ranges.gz", "sets.tsv.ranges.gz")
  names <- catalogue
  if (!is.null(genes) && identical(gsrc, src)) names <- c(names, "gene-version.tsv", "gene-types.tsv")
  files <- source_files(src, names, missing_ok = TRUE)
  for (name in catalogue) if (is.null(files[[name]])) not_found(src, name)

  state <- new.env(parent = emptyenv())
  state$src <- src
  state$gsrc <- gsrc
  state$memo <- new.env(parent = emptyenv())
  parse_catalogue(state, files)
  state$gene_types <- if (is.null(genes)) character(0) else gene_types(state, genes, location, files)

  structure(list(location = location, genes = genes, remote = src$remote, state = state),
            class = "tarvo_database")
}

#' @export
print.tarvo_database <- function(x, ...) {
  st <- x$state
  kind <- if (!x$remote) "" else if (isTRUE(st$src$offline)) " (remote, opened offline from the disk cache)" else " (remote)"
  cat("<tarvo database> ", x$location, kind, "\n", sep = "")
  cat("  ", nrow(st$collections), " collections, ", nrow(st$sets), " sets\n", sep = "")
  if (length(st$gene_types)) {
    cat("  gene identifier types: ", paste(st$gene_types, collapse = ", "), "\n", sep = "")
  } else {
    cat("  no gene-name files\n")
  }
  invisible(x)
}

database_prefix <- function(x, what) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !nzchar(x)) {
    arg_error(what, " should be a single non-empty string, not ", describe_value(x))
  }
  if (is_url(x)) return(x)
  x <- path.expand(x)
  if (!grepl("[/\\\\]$", x) && dir.exists(x)) x <- paste0(x, "/")
  x
}

is_url <- function(x) grepl("^https?://", x, ignore.case = TRUE)

# A source of files under one prefix. For remote sources it also holds the
# validators of the files (see check_validator()), starting with those the
# session knows under the prefix, what each line file's server has shown
# (file_state()), whether it was opened offline from the disk cache, and
# the number of requests sent.
new_source <- function(prefix, cache_dir, progress) {
  src <- new.env(parent = emptyenv())
  src$prefix <- prefix
  src$remote <- is_url(prefix)
  src$cache_dir <- cache_dir
  src$progress <- isTRUE(progress)
  src$validators <- new.env(parent = emptyenv())
  for (url in ls(session_validators, all.names = TRUE)) {
    if (startsWith(url, prefix)) assign(url, get(url, envir = session_validators), envir = src$validators)
  }
  src$line_files <- new.env(parent = emptyenv())
  src$offline <- FALSE
  src$requests <- 0
  src
}

# Stops because the file `name` of a source is missing. A remote prefix
# without its trailing slash whose files exist under prefix + "/" gets that
# as a hint.
not_found <- function(src, name) {
  where <- paste0(src$prefix, name)
  if (!src$remote) validation_error("cannot find '", where, "'", file = where)
  hint <- ""
  if (!endsWith(src$prefix, "/") && !isTRUE(src$offline)) {
    with_slash <- paste0(src$prefix, "/", name)
    reply <- tryCatch(http_run(src, list(list(url = with_slash, headers = c(Range = "bytes=0-0"))))[[1]],
                      error = function(e) NULL)
    if (!is.null(reply) && is.null(reply$error) && reply$status %in% c(200L, 206L)) {
      hint <- paste0("; '", with_slash, "' exists: did you mean the prefix '", src$prefix, "/', with its trailing slash?")
    }
  }
  remote_error("'", where, "' was not found (HTTP 404)", hint, url = where)
}

# Whole files of a source, as stored, in a list named by file. A missing
# file is NULL where `missing_ok` (recycled) holds, an error otherwise. A
# local file is missing when no entry has its name (a directory counts as
# missing too); an entry that is there but cannot be read as a regular file
# (a dangling or looping link, a FIFO, a device) is an error naming it.
source_files <- function(src, names, missing_ok = FALSE) {
  missing_ok <- rep_len(missing_ok, length(names))
  if (src$remote) {
    out <- remote_whole_files(src, names, missing_ok)
  } else {
    out <- lapply(paste0(src$prefix, names), function(path) {
      if (!entry_exists(path) || dir.exists(path)) return(NULL)
      read_local_file(path)
    })
    names(out) <- names
  }
  for (i in which(!missing_ok & vapply(out, is.null, TRUE))) not_found(src, names[i])
  out
}

# Whether the file system has an entry named `path`: a file, or a link even
# when it leads nowhere.
entry_exists <- function(path) {
  if (file.exists(path)) return(TRUE)
  link <- Sys.readlink(path)
  !is.na(link) && nzchar(link)
}

# The files the collections and sets are read from: the gzip copies, which
# are smaller to fetch and which validation checks line by line against the
# plain files. The range files give the number of lines, and with it the
# number of sets of each collection and the size of each set.
catalogue_files <- function(src) c("collections.tsv.gz", "sets.tsv.gz")

# Collections and sets, taking exactly the lines their range files declare.
parse_catalogue <- function(state, files) {
  src <- state$src
  where <- function(name) paste0(src$prefix, name)
  names <- catalogue_files(src)
  ranges <- decode_range_file(files[["collections.tsv.ranges.gz"]], where("collections.tsv.ranges.gz"), "sized")
  collections <- decode_table(files[[names[1]]], where(names[1]), names[1], ranges)
  num_sets <- collections$num_sets
  state$collections <- data.frame(
    collection = seq_along(num_sets), title = collections$title, description = collections$description,
    species = collections$species, maintainer = collections$maintainer, source = collections$source,
    num_sets = num_sets, stringsAsFactors = FALSE
  )
  ranges <- decode_range_file(files[["sets.tsv.ranges.gz"]], where("sets.tsv.ranges.gz"), "sized")
  if (sum(num_sets) != length(ranges$lengths)) {
    validation_error("'", where("sets.tsv.ranges.gz"), "' lists ", length(ranges$lengths), " sets but the collections have ",
                     sum(num_sets), file = where("sets.tsv.ranges.gz"))
  }
  sets <- decode_table(files[[names[2]]], where(names[2]), names[2], ranges)
  state$sets <- data.frame(
    set = seq_along(sets$name), name = sets$name, description = sets$description,
    collection = rep.int(seq_along(num_sets), num_sets), number = sequence(num_sets),
    size = sets$size, stringsAsFactors = FALSE
  )
}

# The gene identifier types: from gene-types.tsv in the versioned layout,
# by listing the directory in the listed layout (local prefixes other than
# the database's own only), none otherwise.
gene_types <- function(state, genes, location, files) {
  gsrc <- state$gsrc
  if (!identical(gsrc, state$src)) {
    files <- source_files(gsrc, c("gene-version.tsv", "gene-types.tsv"), missing_ok = TRUE)
  }
  version <- files[["gene-version.tsv"]]
  if (!is.null(version)) {
    v <- parse_version(version)
    if (is.null(v)) validation_error("'", genes, "gene-version.tsv' does not hold a version", file = paste0(genes, "gene-version.tsv"))
    if (version_at_least(v, c(0L, 2L, 0L))) {
      if (is.null(files[["gene-types.tsv"]])) validation_error("cannot find '", genes, "gene-types.tsv'", file = paste0(genes, "gene-types.tsv"))
      types <- bytes_to_lines(files[["gene-types.tsv"]], paste0(genes, "gene-types.tsv"))
      if (!length(types) || !all(grepl("^[A-Za-z0-9]+$", types))) {
        validation_error("'", genes, "gene-types.tsv' should list gene identifier types of ASCII letters and digits",
                         file = paste0(genes, "gene-types.tsv"))
      }
      state$gene_files <- paste0("gene-type-", types, ".tsv.gz")
      return(types)
    }
  }
  if (identical(genes, location)) return(character(0))
  if (gsrc$remote) {
    validation_error("cannot find '", genes, "gene-version.tsv': remote gene-name files need the versioned layout",
                     file = paste0(genes, "gene-version.tsv"))
  }
  dir <- dirname(paste0(genes, "x"))
  start <- basename(paste0(genes, "x"))
  start <- substr(start, 1L, nchar(start) - 1L)
  entries <- list.files(dir, all.files = TRUE, no.. = TRUE)
  # The type may be empty: the file named start + ".tsv.gz" is of type "".
  entries <- entries[startsWith(entries, start) & endsWith(entries, ".tsv.gz") &
                       nchar(entries) >= nchar(start) + 7L]
  if (length(entries) == 0L) validation_error("cannot find gene-name files '", genes, "<type>.tsv.gz'")
  types <- substr(entries, nchar(start) + 1L, nchar(entries) - 7L)
  state$gene_files <- paste0(types, ".tsv.gz")
  types
}

# The lines of a small text whose every line, the last included, ends with
# a newline, marked as UTF-8.
bytes_to_lines <- function(bytes, what) {
  n <- length(bytes)
  if (n == 0L) return(character(0))
  if (bytes[n] != as.raw(10L)) {
    validation_error(file = what, "'", what, "' is truncated or malformed: its last line has no newline")
  }
  if (any(bytes == as.raw(0L))) validation_error(file = what, "'", what, "' holds a NUL byte")
  lines <- strsplit(rawToChar(bytes), "\n", fixed = TRUE, useBytes = TRUE)[[1]]
  Encoding(lines) <- "UTF-8"
  lines
}

# Checks a version string file: three dot-separated numbers and a newline.
# Returns the numbers, or NULL when the content is not such a version.
parse_version <- function(bytes) {
  text <- if (length(bytes) && !any(bytes == as.raw(0L))) rawToChar(bytes) else ""
  if (!grepl("^(0|[1-9][0-9]{0,9})[.](0|[1-9][0-9]{0,9})[.](0|[1-9][0-9]{0,9})\n$", text)) return(NULL)
  v <- as.numeric(strsplit(sub("\n$", "", text), ".", fixed = TRUE)[[1]])
  # Each number is a 32-bit signed integer, as for the validator.
  if (any(v > .Machine$integer.max)) return(NULL)
  as.integer(v)
}

version_at_least <- function(v, min) {
  for (k in seq_along(min)) {
    if (v[k] != min[k]) return(v[k] > min[k])
  }
  TRUE
}
