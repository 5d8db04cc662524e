# What the R session knows about remote files: their validators, the files
# read whole, and what each server has shown it can do; and the disk cache.
#
# A file's validator is what identifies one version of it: its ETag, its
# Last-Modified date and its length, as the server gave them with the first
# reply for it. Every later reply for the file is compared with it (and a
# range request carries it in If-Range), so that a file that changed while a
# database was open is noticed instead of read as a mix of two versions.
#
# The session cache maps a URL to its bytes and validator. It lives as long
# as the R session; open_database(refresh = TRUE) drops the entries under a
# prefix, with the validators learned for them and what was learned about
# the server.
#
# The disk cache, used only when asked for, keeps files read whole under a
# directory: for each URL, <key>.data (the bytes) and <key>.meta (the URL,
# its validator, the MD5 digest of the bytes and when they were stored),
# where the key is the MD5 digest of the URL. An entry is only used after the server has confirmed it, by a
# one-byte range request conditional on the stored validator (If-Range, and
# If-None-Match with an ETag) whose reply must show the same validator and
# length, or be a 304 to the ETag: any difference, newer or older, is a
# change. Files without an ETag or Last-Modified are
# not stored, since they could not be confirmed. An optional file that the
# server did not have is remembered by a .meta alone, so that a database
# can be opened from the disk cache while its server cannot be reached.

session_files <- new.env(parent = emptyenv())
session_validators <- new.env(parent = emptyenv())
session_hosts <- new.env(parent = emptyenv())

session_get <- function(url) {
  if (exists(url, envir = session_files, inherits = FALSE)) get(url, envir = session_files) else NULL
}

session_put <- function(url, entry) assign(url, entry, envir = session_files)

# Forgets the files under `prefix`, their validators and what was learned
# about the server of `prefix`.
session_drop <- function(prefix) {
  for (env in list(session_files, session_validators)) {
    keys <- ls(env, all.names = TRUE)
    rm(list = keys[startsWith(keys, prefix)], envir = env)
  }
  origin <- url_origin(prefix)
  if (!is.null(origin) && exists(origin, envir = session_hosts, inherits = FALSE)) rm(list = origin, envir = session_hosts)
}

url_origin <- function(url) {
  m <- regmatches(url, regexec("^(https?://[^/?#]+)", url, ignore.case = TRUE))[[1]]
  if (length(m) == 0L) NULL else tolower(m[2])
}

# The most byte ranges the server of `url` has been seen to answer in one
# request (learned from replies holding only the first few ranges asked).
host_range_limit <- function(url) {
  v <- session_hosts[[url_origin(url)]]
  if (is.null(v)) max_ranges_per_request else v
}

learn_range_limit <- function(url, n) {
  n <- max(1L, as.integer(n))
  if (n < host_range_limit(url)) assign(url_origin(url), n, envir = session_hosts)
}

# ---- Validators ----------------------------------------------------------

# The validator of a reply: ETag and Last-Modified (NULL when absent) and
# the file's length (from Content-Range, or from Content-Length for a whole
# file; NA when unknown).
reply_validator <- function(reply) {
  length <- NA_real_
  range <- parse_content_range(header_value(reply, "content-range"))
  if (!is.null(range)) {
    length <- range$total
  } else if (reply$status == 200L) {
    n <- suppressWarnings(as.numeric(header_value(reply, "content-length")))
    if (length(n) == 1L && !is.na(n) && is.null(header_value(reply, "content-encoding"))) length <- n
    if (is.null(reply$error) && is.na(length)) length <- length(reply$body)
  }
  list(etag = header_value(reply, "etag"), last_modified = header_value(reply, "last-modified"), length = length)
}

# Whether two validators can be of the same version: no field that both
# have differs.
validators_agree <- function(a, b) {
  differs <- function(x, y) !is.null(x) && !is.null(y) && !is.na(x) && !is.na(y) && !identical(x, y)
  !(differs(a$etag, b$etag) || differs(a$last_modified, b$last_modified) || differs(a$length, b$length))
}

# What a conditional range request can name the version by: a strong ETag,
# else the Last-Modified date; NULL when neither is known.
if_range_value <- function(v) {
  if (!is.null(v$etag) && !startsWith(v$etag, "W/")) return(v$etag)
  v$last_modified
}

describe_difference <- function(old, new) {
  what <- character(0)
  if (!is.null(old$etag) && !is.null(new$etag) && !identical(old$etag, new$etag)) {
    what <- c(what, paste0("ETag ", old$etag, " became ", new$etag))
  }
  if (!is.null(old$last_modified) && !is.null(new$last_modified) && !identical(old$last_modified, new$last_modified)) {
    what <- c(what, paste0("Last-Modified '", old$last_modified, "' became '", new$last_modified, "'"))
  }
  if (!is.na(old$length) && !is.na(new$length) && old$length != new$length) {
    what <- c(what, paste0(format(old$length, scientific = FALSE), " bytes became ",
                           format(new$length, scientific = FALSE)))
  }
  paste(what, collapse = ", ")
}

# The validator a source holds for `url` (NULL when none yet). A source
# starts with the validators the session knew under its prefix when it was
# created, so that a database opened again without `refresh` keeps to the
# versions the session's copies come from.
known_validator <- function(src, url) src$validators[[url]]

# Compares the validator `v` of a reply (or of a session copy) with what the
# source knows of `url`, and stops with a changed error when they differ;
# learns it when the source knew nothing yet.
check_validator <- function(src, url, v) {
  known <- known_validator(src, url)
  if (is.null(known)) {
    if (!is.null(v$etag) || !is.null(v$last_modified) || !is.na(v$length)) {
      assign(url, v, envir = src$validators)
      if (!isTRUE(src$offline) && !exists(url, envir = session_validators, inherits = FALSE)) {
        assign(url, v, envir = session_validators)
      }
    }
    return(invisible(TRUE))
  }
  if (!validators_agree(known, v)) changed_file(src, url, describe_difference(known, v))
  invisible(TRUE)
}

# Stops because a remote file is no longer the version the database was
# opened with. The session's copies and validators under the database's
# prefix are dropped, so opening it again reads everything afresh.
changed_file <- function(src, url, detail) {
  session_drop(src$prefix)
  changed_error("'", url, "' has changed on the server since the database was opened",
                if (nzchar(detail)) paste0(" (", detail, ")") else "",
                "; open the database again with open_database(\"", src$prefix, "\", refresh = TRUE)", url = url)
}

# ---- Disk cache ------------------------------------------------------------

# The cache directory chosen by a `cache` argument: NULL for none, the user
# cache directory for TRUE, or the given directory.
cache_directory <- function(cache, arg = "cache") {
  if (is.null(cache) || isFALSE(cache)) return(NULL)
  if (isTRUE(cache)) return(tools::R_user_dir("tarvo", "cache"))
  if (is.character(cache) && length(cache) == 1L && !is.na(cache) && nzchar(cache)) {
    return(path.expand(cache))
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
  if (!is.null(prefix) && (!is.character(prefix) || length(prefix) != 1L || is.na(prefix))) {
    arg_error("prefix", " should be NULL or a single URL prefix, not ", describe_value(prefix))
  }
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

# ---- Whole remote files ------------------------------------------------------

# Reads whole files of a remote source, concurrently, through the session
# and disk caches. Returns a list of raw vectors named by file; a file the
# server does not have is NULL when `missing_ok`, an error otherwise.
#
# When none of the files can be reached (no reply at all) and the disk cache
# holds every one of them, they are taken from it with a message, and the
# source is offline from then on: files it needs later come from the disk
# cache or fail, and so do line reads.
remote_whole_files <- function(src, names, missing_ok = FALSE) {
  urls <- paste0(src$prefix, names)
  missing_ok <- rep_len(missing_ok, length(names))
  out <- vector("list", length(names))
  names(out) <- names
  todo <- integer(0)
  for (i in seq_along(urls)) {
    entry <- session_get(urls[i])
    if (is.null(entry)) {
      todo <- c(todo, i)
    } else {
      check_validator(src, urls[i], entry$validator)
      out[i] <- list(entry$bytes)
    }
  }
  if (!length(todo)) return(out)
  stored <- lapply(urls[todo], function(u) if (is.null(src$cache_dir)) NULL else disk_lookup(src$cache_dir, u))
  if (isTRUE(src$offline)) return(offline_files(src, out, todo, stored, missing_ok))

  keep <- function(i, bytes, v) {
    check_validator(src, urls[i], v)
    session_put(urls[i], list(bytes = bytes, validator = v))
    out[i] <<- list(bytes)
  }
  # Takes a reply to a plain or confirming request; FALSE when the file
  # must be asked for again without conditions.
  take <- function(j, reply) {
    i <- todo[j]
    s <- stored[[j]]
    if (is.null(reply$error) && reply$status %in% c(206L, 304L) && !is.null(s)) {
      bytes <- confirmed_bytes(s, reply)
      if (is.null(bytes)) return(FALSE)
      keep(i, bytes, s[c("etag", "last_modified", "length")])
    } else if (is.null(reply$error) && reply$status == 200L) {
      v <- reply_validator(reply)
      if (!is.null(src$cache_dir)) disk_store(src$cache_dir, urls[i], reply$body, v)
      keep(i, reply$body, v)
    } else if (is.null(reply$error) && reply$status %in% c(404L, 410L) && missing_ok[i]) {
      if (!is.null(src$cache_dir) && (is.null(s) || !s$missing)) disk_store(src$cache_dir, urls[i], NULL)
    } else if (is.null(reply$error) && reply$status == 416L && !is.null(s)) {
      return(FALSE)
    } else {
      http_failure(urls[i], reply)
    }
    TRUE
  }

  replies <- http_run(src, lapply(seq_along(todo), function(j) whole_file_job(urls[todo[j]], stored[[j]])))
  unreachable <- vapply(replies, function(r) !is.null(r$error) && r$status == 0L, TRUE)
  if (all(unreachable) && !is.null(src$cache_dir)) {
    available <- vapply(seq_along(todo), function(j) {
      s <- stored[[j]]
      !is.null(s) && (if (s$missing) missing_ok[todo[j]] else !is.null(disk_bytes(s)))
    }, TRUE)
    if (!all(available)) {
      j <- which(!available)[1]
      tryCatch(http_failure(urls[todo[j]], replies[[j]]), tarvo_remote_error = function(e) {
        remote_error(conditionMessage(e), "; the disk cache holds no copy of it to open the database offline",
                     url = urls[todo[j]])
      })
    }
    src$offline <- TRUE
    stamps <- unlist(lapply(stored, `[[`, "stored"))
    message("tarvo: cannot reach the server of '", src$prefix, "' (", replies[[1]]$error, "); using the copies ",
            "in the disk cache", if (length(stamps)) paste0(", stored up to ", max(stamps), " UTC") else "",
            ". Reading lines of the large files needs the server.")
    return(offline_files(src, out, todo, stored, missing_ok))
  }
  again <- which(!vapply(seq_along(todo), function(j) take(j, replies[[j]]), TRUE))
  if (length(again)) {
    stored[again] <- list(NULL)
    replies <- http_run(src, lapply(again, function(j) list(url = urls[todo[j]])))
    for (k in seq_along(again)) take(again[k], replies[[k]])
  }
  out
}

# The request for a whole file: with a stored copy, a one-byte range
# request conditional on the stored validator, whose reply confirms the copy
# (206 with the same validator and length, or 304 when the copy has an ETag
# the server still gives the file) or brings the file anew (200). The
# exact comparisons of If-None-Match and If-Range make an older file a
# change too, which If-Modified-Since would not.
whole_file_job <- function(url, stored) {
  if (is.null(stored) || stored$missing) return(list(url = url))
  list(url = url, headers = c(Range = "bytes=0-0", `If-Range` = if_range_value(stored),
                              `If-None-Match` = stored$etag))
}

# The stored bytes when the reply to a confirming request shows the same
# validator and length as the stored copy (a validator the copy has and the
# reply lacks is a difference too), and the copy is intact; NULL otherwise.
confirmed_bytes <- function(stored, reply) {
  v <- reply_validator(reply)
  if (reply$status == 304L) {
    # Not modified by If-None-Match: the ETag is the version's.
    if (is.null(stored$etag) || (!is.null(v$etag) && !identical(v$etag, stored$etag))) return(NULL)
    return(disk_bytes(stored))
  }
  same <- function(a, b) is.null(a) || identical(a, b)
  if (!same(stored$etag, v$etag) || !same(stored$last_modified, v$last_modified)) return(NULL)
  if (is.na(v$length) || is.na(stored$length) || v$length != stored$length) return(NULL)
  bytes <- disk_bytes(stored)
  if (is.null(bytes) || length(reply$body) != 1L || bytes[1] != reply$body) return(NULL)
  bytes
}

# Whole files of an offline source, from the disk cache.
offline_files <- function(src, out, todo, stored, missing_ok) {
  for (j in seq_along(todo)) {
    i <- todo[j]
    url <- paste0(src$prefix, names(out)[i])
    s <- stored[[j]]
    bytes <- if (is.null(s)) NULL else disk_bytes(s)
    if (!is.null(bytes)) {
      v <- s[c("etag", "last_modified", "length")]
      # Not kept for the session: the copies are unconfirmed, and a database
      # opened later with the server reachable must not take them.
      check_validator(src, url, v)
      out[i] <- list(bytes)
    } else if (!(missing_ok[i] && !is.null(s) && s$missing)) {
      remote_error("cannot read '", url, "': the database was opened from the disk cache while its server could ",
                   "not be reached, and the cache holds no copy of this file; open the database again once the ",
                   "server can be reached", url = url)
    }
  }
  out
}
