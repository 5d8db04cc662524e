
#' Open a gene set database for queries
#'
#' Opens a database on disk or on an HTTP(S) server, with its gene-name
#' files, and returns an object that the query functions take:
#' [fetch_collections()], [fetch_sets()], [fetch_set_genes()],
#' [fetch_gene_sets()], [search_sets()], [find_genes()],
#' [fetch_gene_names()] and [overlap_sets()].
#'
#' Opening reads the collections and sets (from `collections.tsv` and
#' `sets.tsv` on disk, from their gzip copies on a server; exactly as many
#' lines as their range files declare, as validation does) and the gene
#' identifier types. Everything else is read
#' when a query first needs it: a range file whole, and from the large files
#' (`set2gene.tsv`, `gene2set.tsv` and the token files) only the lines the
#' query needs.
#'
#' @section Remote databases:
#' Any HTTP server that honours `Range` requests can serve a database: the
#' files are fetched as they are stored. The lines a query needs are located
#' through the range files, nearby lines are joined into blocks (fetching at
#' most as many bytes again as needed), and several blocks go in one request
#' (`Range: bytes=a-b,c-d,...`). A query's files go out together: the range
#' files and gene-name files it needs in one round of concurrent requests,
#' then the lines of its line files in the next. Servers answer such
#' requests in several ways, all of which give the same results: a
#' `multipart/byteranges` reply, one merged range, the whole file (kept when
#' small), only the first few ranges, or a refusal. What a server does is
#' learned as it answers: a server that sends only the first N ranges of a
#' request (lighttpd sends 10) is asked N at a time from then on; one that
#' refuses several ranges is asked one range per request, concurrently; one
#' that sends a large file whole instead of its ranges is cut off once, and
#' the file is then read with single ranges, or read whole once when the
#' server ignores ranges altogether. The first query of a line file sends,
#' with the range files, a small request for a few one-byte ranges of it,
#' whose reply teaches this before the lines are asked for. When the blocks
#' would take several rounds of requests (a server that answers few ranges
#' a request, or many lines), farther lines are joined too, as far as the
#' bytes added take less time than the round trips saved, by the round trip
#' time and the rate the server has been seen to send at; never more than
#' the file.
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
#' and length (a `304 Not Modified` reply confirms it when the copy still
#' has the length stored with it and the reply gives no other): any
#' difference, a newer or an older file, is a change, and the file is read
#' anew.
#'
#' @section Network faults and offline use:
#' A server that accepts no connection, or sends nothing, for `tarvo.timeout`
#' seconds (see [tarvo-options]) has stopped answering, and the query fails
#' saying so. Connection resets and the replies 429 (honouring
#' `Retry-After`), 502, 503 and 504 are tried again a few times with
#' increasing waits (`tarvo.retries`); a reply cut short is continued with a
#' range request for what is missing. Redirects are followed, to `http://`
#' and `https://` locations only. Files are asked for as stored (identity
#' encoding): a reply that comes compressed anyway, whose headers pass 256
#' kB, or whose body passes what the database declares (or, for a file of
#' unknown size, `tarvo.max_inflated_bytes`, shared by the files fetched
#' together) is refused at once, and not tried again.
#'
#' An `https://` server whose certificate cannot be verified (self-signed,
#' signed by a private authority, expired, for another name) raises a
#' `tarvo_tls_error` naming the problem; a private certificate authority is
#' trusted with the option `tarvo.curl_options`, as in
#' `options(tarvo.curl_options = list(cainfo = "ca.pem"))`.
#'
#' With a disk cache, a database whose server cannot be reached is opened
#' from the stored copies, with a message (never after a TLS failure: a
#' server that cannot be trusted is not one out of reach); queries
#' answered from the whole files (collections, sets, and what else is
#' stored) work, and those that need lines of the large files fail with an
#' error saying that the server is needed.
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
#' @return An object of class `tarvo_database`. A remote one saved with
#'   [saveRDS()] and restored with [readRDS()] connects again when queried.
#'
#' @section Errors:
#' A missing or malformed file raises a `tarvo_validation_error`; a server
#' that cannot be reached or stopped answering, an HTTP error status, or a
#' reply that is truncated, malformed or does not hold what was asked for
#' raises a `tarvo_remote_error`, and a file that changed on the server a
#' `tarvo_changed_error` (also a `tarvo_remote_error`), and a failed TLS
#' handshake or certificate check a `tarvo_tls_error` (also a
#' `tarvo_remote_error`); each names the file or URL, and inherits
#' `tarvo_error`. No partial result is returned. A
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
  # A local database is read as one set of files: a write that commits
  # while it is opened is noticed (check_pins()), and opening starts again
  # on the files it committed.
  for (attempt in 1:3) {
    state <- tryCatch(open_state(location, genes, cache_dir, progress),
                      tarvo_changed_error = function(e) if (is_url(location) || attempt == 3L) stop(e) else NULL)
    if (!is.null(state)) break
  }
  structure(list(location = location, genes = genes, remote = state$src$remote, state = state),
            class = "tarvo_database")
}

# The state of a database opened from its files: the sources, and the
# collections, sets and gene identifier types read from them.
open_state <- function(location, genes, cache_dir, progress) {
  src <- new_source(location, cache_dir, progress)
  gene_source <- if (is.null(genes) || identical(genes, location)) src else new_source(genes, cache_dir, progress)
  # A write killed while it renamed its files into place is finished
  # first; then the files are pinned before anything is read, and the gene
  # source checks the database's pins with its own (the gene-name files
  # are written and committed together with the database).
  for (s in unique(list(src, gene_source))) settle_source(s)
  gene_source$pins <- src$pins
  pin_files(src, database_file_names())
  if (!is.null(genes)) pin_files(gene_source, c("gene-version.tsv", "gene-types.tsv"))

  ranges <- c(db_file("collections", "range file"), db_file("sets", "range file"))
  catalogue <- catalogue_files(src)
  names <- ranges
  if (!is.null(genes) && identical(gene_source, src)) names <- c(names, "gene-version.tsv", "gene-types.tsv")
  files <- open_catalogue(src, names)
  for (name in c(catalogue, ranges)) if (is.null(files[[name]])) not_found(src, name)

  state <- new.env(parent = emptyenv())
  state$src <- src
  state$gene_source <- gene_source
  state$memo <- new.env(parent = emptyenv())
  parse_catalogue(state, files)
  state$gene_types <- if (is.null(genes)) character(0) else gene_types(state, genes, location, files)
  if (!is.null(state$gene_files)) pin_files(gene_source, state$gene_files)
  check_source(src)
  state
}

#' Close a database
#'
#' Closes the network connections that a database opened with
#' [open_database()] keeps to its server for the queries to come, those to
#' the server of its gene-name files (`genes`) included (a local database
#' holds none). The database stays usable: a later query connects
#' again. The connections of a database that is no longer referenced are
#' closed when R collects it.
#'
#' @param con A database from [open_database()].
#' @param ... Not used.
#' @return `NULL`, invisibly.
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' close(db)
#' @md
#' @export
close.tarvo_database <- function(con, ...) {
  st <- db_state(con, "con")
  dropped <- FALSE
  for (src in list(st$src, st$gene_source)) {
    if (!is.null(src) && !is.null(src$pool)) {
      src$pool <- NULL
      dropped <- TRUE
    }
  }
  # libcurl closes a pool's connections when the pool is collected, and
  # nothing else refers to it once a transfer is done.
  if (dropped) gc(verbose = FALSE)
  invisible(NULL)
}
