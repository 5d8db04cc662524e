# The disk cache, used only when asked for, keeps files read whole under a
# directory: for each URL, <key>.data (the bytes) and <key>.meta (the URL,
# its validator, the MD5 digest of the bytes and when they were stored),
# where the key is the MD5 digest of the URL. An entry is only used after
# the server has confirmed it, by a one-byte range request conditional on
# the stored validator (If-Range, and If-None-Match with an ETag) whose
# reply must show the same validator and length, or be a 304 to the ETag:
# any difference, newer or older, is a change. Files without an ETag or
# Last-Modified are not stored, since they could not be confirmed. An
# optional file that the server did not have is remembered by a .meta
# alone, so that a database can be opened from the disk cache while its
# server cannot be reached.

# The cache directory chosen by a `cache` argument: NULL for none, the user
# cache directory for TRUE, or the given directory.
cache_directory <- function(cache, arg = "cache") {
  if (is.null(cache) || isFALSE(cache)) return(NULL)
  if (isTRUE(cache)) return(tools::R_user_dir("tarvo", "cache"))
  if (is.character(cache) && length(cache) == 1L && !is.na(cache) && nzchar(cache)) {
    return(check_path(cache, arg, "TRUE, FALSE or a directory"))
  }
  arg_error(arg, " should be TRUE, FALSE or a directory, not ", describe_value(cache))
}

disk_key <- function(url) {
  path <- tempfile("tarvo-key")
  on.exit(unlink(path))
  writeBin(charToRaw(url), path)
  unname(tools::md5sum(path))
}

read_meta <- function(meta_path) {
  meta <- tryCatch(read.dcf(meta_path, all = TRUE), error = function(e) NULL)
  if (is.null(meta) || nrow(meta) != 1L || is.null(meta$url)) return(NULL)
  field <- function(name) if (!is.null(meta[[name]]) && !is.na(meta[[name]]) && nzchar(meta[[name]])) meta[[name]] else NULL
  list(url = meta$url, etag = field("etag"), last_modified = field("last_modified"),
       length = suppressWarnings(as.numeric(if (is.null(field("length"))) NA else meta$length)),
       md5 = field("md5"), stored = field("stored"), missing = identical(field("missing"), "yes"))
}

# The stored entry for a URL (a list with data_path, etag, last_modified,
# length, stored, missing) or NULL when there is none or it is unreadable.
disk_lookup <- function(dir, url) {
  key <- disk_key(url)
  meta_path <- file.path(dir, paste0(key, ".meta"))
  if (!file.exists(meta_path)) return(NULL)
  meta <- read_meta(meta_path)
  if (is.null(meta) || !identical(meta$url, url)) return(NULL)
  meta$data_path <- file.path(dir, paste0(key, ".data"))
  if (!meta$missing && !file.exists(meta$data_path)) return(NULL)
  meta
}

# The stored bytes of an entry, or NULL when they no longer match its length
# and MD5 digest.
disk_bytes <- function(entry) {
  if (entry$missing) return(NULL)
  size <- file.size(entry$data_path)
  if (is.na(size) || is.na(entry$length) || size != entry$length) return(NULL)
  if (!identical(unname(tools::md5sum(entry$data_path)), entry$md5)) return(NULL)
  bytes <- readBin(entry$data_path, raw(), size)
  if (length(bytes) != entry$length) NULL else bytes
}

# Stores bytes with their validator `v`, replacing any earlier entry; each
# file is written under a temporary name and renamed, so a reader never sees
# half an entry. `bytes = NULL` remembers that the server does not have the
# file. Failing to write the cache is not an error of the query.
disk_store <- function(dir, url, bytes, v = list()) {
  if (!is.null(bytes) && is.null(v$etag) && is.null(v$last_modified)) return(invisible(FALSE))
  try(silent = TRUE, {
    dir.create(dir, recursive = TRUE, showWarnings = FALSE)
    key <- disk_key(url)
    data_tmp <- tempfile(paste0(key, "-"), tmpdir = dir)
    meta_tmp <- tempfile(paste0(key, "-"), tmpdir = dir)
    on.exit(unlink(c(data_tmp, meta_tmp)))
    if (!is.null(bytes)) writeBin(bytes, data_tmp)
    md5 <- if (is.null(bytes)) "" else unname(tools::md5sum(data_tmp))
    meta <- data.frame(url = url, etag = if (is.null(v$etag)) "" else v$etag,
                       last_modified = if (is.null(v$last_modified)) "" else v$last_modified,
                       length = if (is.null(bytes)) "" else format(length(bytes), scientific = FALSE), md5 = md5,
                       stored = format(Sys.time(), "%Y-%m-%d %H:%M:%S", tz = "UTC"),
                       missing = if (is.null(bytes)) "yes" else "")
    write.dcf(meta, meta_tmp)
    if (is.null(bytes)) {
      unlink(file.path(dir, paste0(key, ".data")))
    } else {
      file.rename(data_tmp, file.path(dir, paste0(key, ".data")))
    }
    file.rename(meta_tmp, file.path(dir, paste0(key, ".meta")))
  })
  invisible(TRUE)
}

#' List or remove the files in tarvo's disk cache
#'
#' [open_database()] with `cache` keeps the files of remote databases that
#' it reads whole (collections, sets, range files, gene-name files) on
#' disk, to read them again only when they changed on the server and to
#' open a database while its server cannot be reached. `cache_info()`
#' lists what is stored; `cache_clear()` removes it, all of it or the files
#' under one URL prefix.
#'
#' @param cache The cache directory: `TRUE` (the default) for the user
#'   cache directory, `tools::R_user_dir("tarvo", "cache")`, or the
#'   directory given to `open_database()`.
#' @param prefix A URL prefix: only files whose URL starts with it are
#'   removed. `NULL` (the default) removes every file.
#'
#' @return `cache_info()`: a data frame with one row per stored URL, sorted
#'   by URL: `url`, `bytes` (`NA` for an optional file the server did not
#'   have, remembered so that the database can be opened offline), `etag`
#'   and `last_modified` (the server's validators, `NA` when it sent none)
#'   and `stored` (when it was stored or last replaced, a `POSIXct`). The
#'   directory is its attribute `directory`. `cache_clear()`: the number of
#'   URLs removed, invisibly.
#'
#' @examples
#' dir <- tempfile("tarvo-cache")
#' cache_info(dir)
#' cache_clear(cache = dir)
#' @md
#' @export
cache_info <- function(cache = TRUE) {
  dir <- cache_directory(cache)
  if (is.null(dir)) arg_error("cache", " should be TRUE or a directory, not ", describe_value(cache))
  metas <- list.files(dir, pattern = "^[0-9a-f]{32}[.]meta$", full.names = TRUE)
  entries <- Filter(Negate(is.null), lapply(metas, read_meta))
  na_if_null <- function(x) if (is.null(x)) NA_character_ else x
  out <- data.frame(
    url = vapply(entries, `[[`, "", "url"),
    bytes = vapply(entries, function(e) if (e$missing) NA_real_ else e$length, 0),
    etag = vapply(entries, function(e) na_if_null(e$etag), ""),
    last_modified = vapply(entries, function(e) na_if_null(e$last_modified), ""),
    stored = as.POSIXct(vapply(entries, function(e) na_if_null(e$stored), ""), tz = "UTC", format = "%Y-%m-%d %H:%M:%S"),
    stringsAsFactors = FALSE
  )
  out <- out[order(out$url), , drop = FALSE]
  rownames(out) <- NULL
  attr(out, "directory") <- dir
  out
}

#' @rdname cache_info
#' @export
cache_clear <- function(prefix = NULL, cache = TRUE) {
  if (!is.null(prefix)) prefix <- check_string(prefix, "prefix", "NULL or a single URL prefix")
  dir <- cache_directory(cache)
  if (is.null(dir)) arg_error("cache", " should be TRUE or a directory, not ", describe_value(cache))
  metas <- list.files(dir, pattern = "^[0-9a-f]{32}[.]meta$", full.names = TRUE)
  removed <- 0L
  for (meta_path in metas) {
    meta <- read_meta(meta_path)
    if (!is.null(prefix) && (is.null(meta) || !startsWith(meta$url, prefix))) next
    unlink(c(meta_path, sub("[.]meta$", ".data", meta_path)))
    removed <- removed + 1L
  }
  invisible(removed)
}
