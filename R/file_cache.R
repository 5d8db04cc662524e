# Caches of remote files that are read whole (collections, sets, range files,
# gene-name files, and line files that a server would only send whole).
#
# The session cache maps a URL to its bytes and to the validators the server
# gave with them (ETag, Last-Modified, Content-Length). It lives as long as
# the R session; open_database(refresh = TRUE) drops the entries under a
# prefix.
#
# The disk cache, used only when asked for, keeps the same under a
# directory: for each URL, <key>.data (the bytes) and <key>.meta (the URL
# and its validators), where the key is the MD5 digest of the URL. An entry
# is only ever used after the server has confirmed it with a 304 reply to a
# conditional request (If-None-Match / If-Modified-Since), and only when
# the stored bytes still have the stored length, so a changed remote file is
# never served stale. Files without an ETag or Last-Modified are not stored,
# since they could not be validated.

session_files <- new.env(parent = emptyenv())

session_get <- function(url) {
  if (exists(url, envir = session_files, inherits = FALSE)) get(url, envir = session_files) else NULL
}

session_put <- function(url, entry) assign(url, entry, envir = session_files)

session_drop <- function(prefix) {
  keys <- ls(session_files, all.names = TRUE)
  rm(list = keys[startsWith(keys, prefix)], envir = session_files)
}

# The cache directory chosen by open_database()'s `cache` argument: NULL for
# none, the user cache directory for TRUE, or the given directory.
cache_directory <- function(cache) {
  if (is.null(cache) || isFALSE(cache)) return(NULL)
  if (isTRUE(cache)) return(tools::R_user_dir("tarvo", "cache"))
  if (is.character(cache) && length(cache) == 1L && !is.na(cache) && nzchar(cache)) {
    return(path.expand(cache))
  }
  query_error("'cache' should be TRUE, FALSE or a directory")
}

disk_key <- function(url) {
  path <- tempfile("tarvo-key")
  on.exit(unlink(path))
  writeBin(charToRaw(url), path)
  unname(tools::md5sum(path))
}

# The stored entry for a URL (a list with bytes_path, etag, last_modified,
# length) or NULL when there is none or it is unreadable.
disk_lookup <- function(dir, url) {
  key <- disk_key(url)
  meta_path <- file.path(dir, paste0(key, ".meta"))
  data_path <- file.path(dir, paste0(key, ".data"))
  if (!file.exists(meta_path) || !file.exists(data_path)) return(NULL)
  meta <- tryCatch(read.dcf(meta_path, all = TRUE), error = function(e) NULL)
  if (is.null(meta) || nrow(meta) != 1L || !identical(meta$url, url)) return(NULL)
  field <- function(name) if (!is.null(meta[[name]]) && !is.na(meta[[name]]) && nzchar(meta[[name]])) meta[[name]] else NULL
  list(data_path = data_path, etag = field("etag"), last_modified = field("last_modified"),
       length = as.numeric(meta$length))
}

# The stored bytes of an entry, or NULL when they no longer match its length.
disk_bytes <- function(entry) {
  size <- file.size(entry$data_path)
  if (is.na(size) || is.na(entry$length) || size != entry$length) return(NULL)
  bytes <- readBin(entry$data_path, raw(), size)
  if (length(bytes) != entry$length) NULL else bytes
}

# Stores bytes with their validators, replacing any earlier entry; each file
# is written under a temporary name and renamed, so a reader never sees half
# an entry. Failing to write the cache is not an error of the query.
disk_store <- function(dir, url, bytes, etag, last_modified) {
  if (is.null(etag) && is.null(last_modified)) return(invisible(FALSE))
  try(silent = TRUE, {
    dir.create(dir, recursive = TRUE, showWarnings = FALSE)
    key <- disk_key(url)
    data_tmp <- tempfile(paste0(key, "-"), tmpdir = dir)
    meta_tmp <- tempfile(paste0(key, "-"), tmpdir = dir)
    on.exit(unlink(c(data_tmp, meta_tmp)))
    writeBin(bytes, data_tmp)
    meta <- data.frame(url = url, etag = if (is.null(etag)) "" else etag,
                       last_modified = if (is.null(last_modified)) "" else last_modified,
                       length = format(length(bytes), scientific = FALSE))
    write.dcf(meta, meta_tmp)
    file.rename(data_tmp, file.path(dir, paste0(key, ".data")))
    file.rename(meta_tmp, file.path(dir, paste0(key, ".meta")))
  })
  invisible(TRUE)
}
