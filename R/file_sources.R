# Where a database's files come from. A source is a path prefix on disk or
# an http(s) URL prefix; a file of it is read whole from disk (a regular
# file only, through the core's reader), or fetched whole from its server,
# concurrently and through the session and disk caches.

database_prefix <- function(x, what) {
  x <- check_path(x, what, "a single non-empty string", urls = TRUE)
  if (is_url(x)) return(x)
  if (nzchar(url_scheme(x))) {
    arg_error(what, " is the URL \"", shown_text(x), "\", but databases are read from local paths and from ",
              "http:// and https:// URLs only")
  }
  if (!grepl("[/\\\\]$", x) && dir.exists(x)) x <- paste0(x, "/")
  x
}

is_url <- function(x) grepl("^https?://", x, ignore.case = TRUE)

# A source of files under one prefix. For remote sources it also holds the
# validators of the files (see check_validator()), starting with those the
# session knows under the prefix, what each line file's server has shown
# (file_state()), whether it was opened offline from the disk cache, and
# the numbers of requests sent and of rounds they went in.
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
  # Whether the server has answered a request for several ranges of a line
  # file with several of them.
  src$multi_ranges <- FALSE
  src$offline <- FALSE
  # Local files' identities when the database was opened (pin_files()).
  src$pins <- new.env(parent = emptyenv())
  src$requests <- 0
  src$rounds <- 0
  src
}

# Whole files of a source, as stored, in a list named by file. A missing
# file is NULL where `missing_ok` (recycled) holds, an error otherwise. A
# local file is missing when no entry has its name (a directory counts as
# missing too); an entry that is there but cannot be read as a regular file
# (a dangling or looping link, a FIFO, a device) is an error naming it.
#
# `also` (remote sources only) are more requests to send in the same round,
# whose replies come back as the attribute "also" (NULL when they were not
# sent: every file was at hand, or the source is offline).
source_files <- function(src, names, missing_ok = FALSE, also = list()) {
  missing_ok <- rep_len(missing_ok, length(names))
  if (src$remote) {
    out <- remote_whole_files(src, names, missing_ok, also)
  } else {
    out <- lapply(paste0(src$prefix, names), function(path) {
      if (!local_file_exists(path)) return(NULL)
      read_local_file(path)
    })
    names(out) <- names
    check_pins(src)
  }
  for (i in which(!missing_ok & vapply(out, is.null, TRUE))) not_found(src, names[i])
  out
}

# Whether `path` names a local file to read (or a link, even one leading
# nowhere, whose reading says what is wrong), rather than nothing or a
# directory.
local_file_exists <- function(path) entry_exists(path) && !dir.exists(path)

# Whether the file system has an entry named `path`: a file, or a link even
# when it leads nowhere.
entry_exists <- function(path) {
  if (file.exists(path)) return(TRUE)
  link <- Sys.readlink(path)
  !is.na(link) && nzchar(link)
}

# A local database is read as the files that were there when it was
# opened. Their identities (device, inode, size and times: a file renamed
# over, copied over or rewritten in place gets another) are taken before
# opening reads anything, and compared after every read: a read that met a
# replaced file, before or while it read, ends in a tarvo_changed_error
# rather than answer with a mix of two databases.
pin_files <- function(src, names) {
  if (src$remote || !length(names)) return(invisible())
  paths <- paste0(src$prefix, names)
  paths <- paths[!vapply(paths, exists, TRUE, envir = src$pins, inherits = FALSE)]
  if (length(paths)) list2env(as.list(stats::setNames(file_identities(paths), paths)), envir = src$pins)
  invisible()
}

check_pins <- function(src) {
  paths <- ls(src$pins, all.names = TRUE, sorted = FALSE)
  if (!length(paths)) return(invisible())
  was <- unlist(mget(paths, envir = src$pins), use.names = FALSE)
  now <- file_identities(paths)
  changed <- which(is.na(now) != is.na(was) | (!is.na(now) & !is.na(was) & now != was))
  if (length(changed)) {
    path <- paths[changed[1]]
    changed_error("'", path, "' has been replaced or changed since the database was opened: open the ",
                  "database again to read the new version", file = path)
  }
  invisible()
}

# Reads whole files of a remote source, concurrently, through the session
# and disk caches. Returns a list of raw vectors named by file; a file the
# server does not have is NULL when `missing_ok`, an error otherwise.
#
# When none of the files can be reached (no reply at all) and the disk cache
# holds every one of them, they are taken from it with a message, and the
# source is offline from then on: files it needs later come from the disk
# cache or fail, and so do line reads.
remote_whole_files <- function(src, names, missing_ok = FALSE, also = list()) {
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

  replies <- http_run(src, c(lapply(seq_along(todo), function(j) whole_file_job(urls[todo[j]], stored[[j]])), also))
  also_replies <- replies[length(todo) + seq_along(also)]
  replies <- replies[seq_along(todo)]
  # A TLS failure is no server out of reach: the copies are not taken then.
  unreachable <- vapply(replies, function(r) !is.null(r$error) && r$status == 0L && !isTRUE(r$tls), TRUE)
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
  if (length(also)) attr(out, "also") <- also_replies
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
    # Not modified by If-None-Match: the ETag is the version's. A length
    # the reply gives must be the copy's too (disk_bytes() checks the
    # copy's own size against the one stored with it).
    if (is.null(stored$etag) || (!is.null(v$etag) && !identical(v$etag, stored$etag))) return(NULL)
    announced <- suppressWarnings(as.numeric(header_value(reply, "content-length")))
    if (length(announced) && (is.na(announced) || announced != stored$length)) return(NULL)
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
