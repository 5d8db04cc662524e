# The remote backend of a source (see new_source()): files fetched whole
# from the server, concurrently, through the session and disk caches, or
# read offline from the disk cache; lines cut out of the blocks that
# range requests fetched (remote-ranges.R); the versions of the files read
# as their validators.

remote_backend <- function() {
  list(
    remote = TRUE,
    # The gzip copies, which are smaller to fetch and which validation
    # checks line by line against the plain files.
    catalogue = c(db_file("collections", "gzip copy"), db_file("sets", "gzip copy")),
    # A remote database holds every set's name and description since it
    # was opened: searching them there spares the round trips to the token
    # files.
    search_held = TRUE,
    start = start_remote_source,
    settle = function(prefix) invisible(),
    files = remote_whole_files,
    open_catalogue = function(src, others) {
      remote_whole_files(src, c(db_file("collections", "gzip copy"), db_file("sets", "gzip copy"), others), TRUE)
    },
    missing = remote_not_found,
    pin = function(src, names) invisible(),
    check = function(src) invisible(),
    lines = remote_read_lines,
    mismatch = remote_lines_mismatch,
    prefetch = remote_prefetch,
    prefetch_lines = remote_prefetch_lines,
    entries = function(src) NULL,
    versions = remote_versions
  )
}

# A remote source starts with the validators the session knew under its
# prefix, so that a database opened again without `refresh` keeps to the
# versions the session's copies come from.
start_remote_source <- function(src) {
  for (url in ls(session_validators, all.names = TRUE)) {
    if (startsWith(url, src$prefix)) assign(url, get(url, envir = session_validators), envir = src$validators)
  }
  invisible()
}

# Whole files that must be there (the files of source_files() without
# `missing_ok`).
remote_files <- function(src, names, also = list()) {
  out <- remote_whole_files(src, names, FALSE, also)
  for (i in which(vapply(out, is.null, TRUE))) remote_not_found(src, names[i])
  out
}

# The ranges of several line files (lists of `name`, `starts`, `ends`,
# `size`), fetched together; each file's lines handed to `check`.
remote_read_lines <- function(src, ranges, check) {
  pieces <- remote_pieces_of(src, ranges)
  lapply(seq_along(ranges), function(k) cut_lines(src, ranges[[k]], pieces[[k]], check))
}

# The version of the line file differs from the one its range file
# describes (or the database is faulty): either way, reading it again from
# the start is the remedy.
remote_lines_mismatch <- function(src, where) {
  session_drop(src$prefix)
  changed_error("the lines of '", where, "' do not match its range file: the file has changed on the server ",
                "since its range file was read (or the database is faulty); open the database again with ",
                "open_database(\"", src$prefix, "\", refresh = TRUE)", url = where)
}

# A file the server does not have. A prefix without its trailing slash
# whose files exist under prefix + "/" gets that as a hint.
remote_not_found <- function(src, name) {
  where <- paste0(src$prefix, name)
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

# The lines (`starts`, `ends`) of the file `r$name` cut out of the pieces
# fetched, checked to end where its range file says.
cut_lines <- function(src, r, pieces, check) {
  where <- location_of(src, r$name)
  pieces <- coalesce_pieces(pieces)
  if (!all(enclosed(r$starts, r$ends, pieces))) {
    remote_error("the bytes fetched from '", where, "' do not cover the lines asked for", url = where)
  }
  cut <- extract_sorted_byte_ranges(pieces$bytes, as.integer(pieces$starts), as.integer(pieces$ends),
                                    as.integer(r$starts), as.integer(r$ends))
  check(src, r, unlist(cut, use.names = FALSE))
}

# Reads the whole files `names` that the session does not have yet, all at
# once, so that the loaders that need them one by one find them in the
# session cache.
remote_prefetch <- function(src, names) {
  urls <- paste0(src$prefix, names)
  todo <- names[!vapply(urls, function(u) !is.null(session_get(u)), TRUE)]
  if (length(todo) > 1L) remote_files(src, todo)
  invisible(NULL)
}

# The same before a query reads lines of the line files `lines` (a list of
# the 0-based lines it will read, named by file): their range files are
# read in the same round, and so is a trial request for each line file the
# source has not asked yet (see trial_job()), which lets the first request
# for the lines go at once, as many as needed. A round of whole files is
# needed for trials to ride on: they are never sent alone.
remote_prefetch_lines <- function(src, names, lines, size_of) {
  lines <- lines[lengths(lines) > 0L]
  if (length(lines)) names <- unique(c(names, paste0(names(lines), ".ranges.gz")))
  todo <- names[!vapply(paste0(src$prefix, names), function(u) !is.null(session_get(u)), TRUE)]
  if (!length(todo)) return(invisible(NULL))
  trials <- lapply(names(lines), function(file) trial_job(src, location_of(src, file), lines[[file]]))
  names(trials) <- names(lines)
  trials <- trials[!vapply(trials, is.null, TRUE)]
  replies <- attr(remote_files(src, todo, also = unname(trials)), "also")
  for (k in seq_along(replies)) {
    file <- names(trials)[k]
    take_trial(src, location_of(src, file), trials[[k]], replies[[k]], size_of(file))
  }
  invisible(NULL)
}

# The validators known for the files `names` of a remote source.
remote_versions <- function(src, names) {
  paths <- paste0(src$prefix, names)
  known <- lapply(paths, function(u) known_validator(src, u))
  there <- !vapply(known, is.null, TRUE)
  known <- known[there]
  field <- function(v, f) if (is.null(v[[f]]) || is.na(v[[f]])) NA_character_ else as.character(v[[f]])
  data.frame(file = paths[there], size = vapply(known, function(v) as.numeric(v$length %||% NA), 0),
             modified = as.POSIXct(rep(NA_real_, sum(there)), tz = "UTC"),
             etag = vapply(known, field, "", "etag"), last_modified = vapply(known, field, "", "last_modified"),
             stringsAsFactors = FALSE)
}
