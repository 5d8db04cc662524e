# Remote line files, read with range requests, and what a source learns of
# how the server answers for each file (what it learns of the server
# itself is in remote-server.R).
#
# A remote line file is read with range requests, many blocks per request.
# Servers answer such requests in several ways, and what one server did is
# remembered:
# - with every block (206, multipart or one merged range): nothing to learn;
# - with the first N blocks only (lighttpd sends at most 10 parts): the
#   server's host is asked at most N blocks per request from then on (never
#   fewer than 1), and the blocks still missing are planned again for that;
# - with a refusal (416) of a valid multi-range request: one block per
#   request from then on;
# - with the whole file (200): kept when it is small enough to be within the
#   body limit; when it is larger the transfer is cut off before its body,
#   and the file is asked one block per request, the first of them alone
#   and accepting a whole-file reply, which a server that ignores ranges
#   then sends once.
# The first request for a file is sent alone, so that a server that ignores
# ranges starts (and is cut off in) one whole-file transfer per file at
# most; unless the server has answered several ranges of another line file
# of the source. Before a query's first request for a file, a small trial
# request (trial_job()) goes with the range file, so that the first
# request need not go alone, nor learn the server's limit by itself.
#
# Every reply is checked against the version of the file the source knows
# (its validator, also sent as If-Range) and against the length the range
# file gives; a difference ends the read with a changed error, so lines of
# two versions are never mixed.

# How a source has seen the server answer for the line file `url`: `seen`
# (a reply came), `single` (one block per request) and `probe` (the next
# request is one block, accepting the whole file).
file_state <- function(src, url) {
  st <- src$line_files[[url]]
  if (is.null(st)) list(seen = FALSE, single = FALSE, probe = FALSE) else st
}

set_file_state <- function(src, url, ...) {
  st <- file_state(src, url)
  changes <- list(...)
  st[names(changes)] <- changes
  assign(url, st, envir = src$line_files)
}

# The Range request for blocks (`starts`, `ends`) of `url`, conditional on
# the version the source knows (If-Range): a server whose file has changed
# sends the whole new file instead, which is then noticed. The body limit
# admits any multipart reply to it, also with the ranges merged, and a
# whole-file reply only when the file is about that small; `limit = FALSE`
# admits a whole-file reply of the file's `size`, and no more.
range_job <- function(src, url, starts, ends, limit = TRUE, size = NULL) {
  ranges <- paste0(sprintf("%.0f-%.0f", starts, ends - 1), collapse = ",")
  headers <- c(Range = paste0("bytes=", ranges))
  validator <- if_range_value(known_validator(src, url))
  if (!is.null(validator)) headers <- c(headers, `If-Range` = validator)
  list(url = url, headers = headers,
       limit = if (limit) max(ends) - min(starts) + 512 * length(starts) + 8192 else size)
}

# The fetched pieces (lists of `starts`, `ends`, `bytes`) of several remote
# line files (`reads`, lists of `name`, the wanted ranges `starts` and
# `ends`, sorted and disjoint, and `size`, the file's length by its range
# file) that enclose the wanted ranges. The requests go out together, so
# that reading lines of several files takes the round trips of the slowest
# alone. Returns the pieces of each file, in order.
remote_pieces_of <- function(src, reads) {
  out <- vector("list", length(reads))
  files <- list()
  for (i in seq_along(reads)) {
    r <- reads[[i]]
    url <- location_of(src, r$name)
    whole <- whole_line_file(src, url, r$size)
    if (!is.null(whole)) {
      out[[i]] <- whole
      next
    }
    if (isTRUE(src$offline)) {
      remote_error("cannot read lines of '", url, "': the database was opened from the disk cache while its server ",
                   "could not be reached, and reading lines needs the server; open the database again once it ",
                   "can be reached", url = url)
    }
    files[[length(files) + 1L]] <- list(i = i, url = url, starts = r$starts, ends = r$ends, size = r$size,
                                        got = list(starts = numeric(0), ends = numeric(0), bytes = list()),
                                        need = rep(TRUE, length(r$starts)))
  }
  for (round in 1:8) {
    if (!length(files)) return(out)
    plans <- lapply(files, function(f) plan_requests(src, f$url, f$starts[f$need], f$ends[f$need], f$size))
    jobs <- unlist(lapply(plans, `[[`, "jobs"), recursive = FALSE)
    replies <- http_run(src, jobs)
    first <- cumsum(c(0L, vapply(plans, function(p) length(p$jobs), 0L)))
    for (j in seq_along(files)) {
      f <- files[[j]]
      taken <- take_replies(src, f, plans[[j]], replies[first[j] + seq_along(plans[[j]]$jobs)])
      if (!is.null(taken$whole)) {
        out[[f$i]] <- taken$whole
        files[j] <- list(NULL)
        next
      }
      f$got <- taken$got
      f$need <- !enclosed(f$starts, f$ends, coalesce_pieces(f$got))
      if (any(f$need)) {
        files[[j]] <- f
      } else {
        out[[f$i]] <- f$got
        files[j] <- list(NULL)
      }
    }
    files <- files[!vapply(files, is.null, TRUE)]
  }
  if (!length(files)) return(out)
  remote_error("could not read the lines asked for from '", files[[1]]$url, "'", url = files[[1]]$url)
}

# The requests of the next round for the wanted ranges (`starts`, `ends`)
# of the line file `url`: the blocks planned for what the server has shown
# it answers, in `groups` of blocks, one request (`jobs`) each.
plan_requests <- function(src, url, starts, ends, size) {
  st <- file_state(src, url)
  per <- if (st$single || st$probe) 1L else host_range_limit(url)
  blocks <- plan_blocks(starts, ends, size, per_request = per, per_round = http_kept_connections,
                        round_bytes = host_round_bytes(url))
  n <- length(blocks$starts)
  groups <- unname(split(seq_len(n), ceiling(seq_len(n) / per)))
  # A file's first request goes alone, so that a server that sends whole
  # files for ranges is cut off in one transfer, not in one per request;
  # not when the server has answered several ranges of another file of the
  # source with those ranges.
  if (st$probe || (!st$seen && !isTRUE(src$multi_ranges) && length(groups) > 1L)) groups <- groups[1]
  jobs <- lapply(groups, function(g) {
    range_job(src, url, blocks$starts[g], blocks$ends[g], limit = !st$probe, size = size)
  })
  list(state = st, blocks = blocks, groups = groups, jobs = jobs)
}

# Takes the replies to the requests of `plan` for the line file `f` (a list
# of `url`, `size` and the pieces `got` so far), learning from them what
# the server does. Returns the pieces got, or `whole`, the whole file's
# piece, when the server sent the whole file.
take_replies <- function(src, f, plan, replies) {
  url <- f$url
  size <- f$size
  st <- plan$state
  got <- f$got
  for (k in seq_along(plan$groups)) {
    g <- plan$groups[[k]]
    single <- length(g) == 1L
    res <- reply_pieces(src, url, replies[[k]], single, size)
    taken <- take_reply(src, url, replies[[k]], res, plan$blocks$starts[g], plan$blocks$ends[g], size,
                        probing = st$probe, asked = if (single) plan$jobs[[k]]$headers[["Range"]])
    if (!is.null(taken$whole)) return(taken)
    if (!is.null(taken$pieces)) {
      got <- list(starts = c(got$starts, res$starts), ends = c(got$ends, res$ends), bytes = c(got$bytes, res$bytes))
    }
  }
  list(got = got)
}

# The one reading of a reply's kind (as reply_pieces() gives it) for a
# request of the ranges `starts`, `ends` of the line file `url`, `size`
# bytes long by its range file, and what the server showed by it, for the
# requests of lines and for trials alike: a file sent whole is checked and
# kept (`whole`); a reply larger than the whole file turns to probing with
# single ranges (and fails when it came while `probing`, as no reply to come
# will do better); a refusal of several ranges lowers the server's limit to
# one; ranges answered (`pieces`) show whether the server answers several,
# and those missing lower its limit, or fail for a request of one range
# (`asked`, its Range header). NULL for a reply that brought no bytes.
take_reply <- function(src, url, reply, res, starts, ends, size, probing = FALSE, asked = NULL) {
  set_file_state(src, url, seen = TRUE)
  if (res$kind == "whole") {
    whole <- whole_piece(src, url, res$bytes, size)
    keep_whole_line_file(src, url, res$bytes, res$validator)
    return(list(whole = whole))
  }
  if (res$kind == "too_large") {
    if (probing) http_failure(url, reply)
    set_file_state(src, url, probe = TRUE)
    return(NULL)
  }
  if (res$kind == "refused") {
    learn_range_limit(url, 1L)
    return(NULL)
  }
  if (probing) set_file_state(src, url, probe = FALSE, single = TRUE)
  covered <- enclosed(starts, ends, coalesce_pieces(res))
  if (sum(covered) > 1L) src$multi_ranges <- TRUE
  if (!all(covered)) {
    if (!is.null(asked)) {
      remote_error("the reply from '", url, "' does not hold the range asked for (",
                   asked, "; received ", describe_ranges(res), ")", url = url)
    }
    learn_range_limit(url, sum(covered))
  }
  list(pieces = res)
}

# A trial request for the line file `url`, which the source has asked
# nothing yet and of which a query is about to read the lines `lines`
# (0-based): sent along with the whole files the query reads first, it
# shows how the server answers several ranges before the lines are asked
# for, so that their requests can all go at once, as many ranges each as
# the server answers. It asks for single bytes at even offsets, as many as
# a request for the lines would ask ranges, and all within the file, which
# holds at least a byte a line (adjacent ranges, which some servers merge,
# would hide a server's limit). NULL when there is nothing to learn: the
# file or another of the source was answered before, the file is at hand,
# or the query wants one line.
trial_job <- function(src, url, lines) {
  if (length(lines) < 2L || isTRUE(src$offline) || isTRUE(src$multi_ranges) ||
        file_state(src, url)$seen || !is.null(session_get(url))) {
    return(NULL)
  }
  k <- min(length(unique(lines)), max(lines) %/% 2 + 1, host_range_limit(url) + 1L, max_ranges_per_request)
  if (k < 2) return(NULL)
  starts <- 2 * (seq_len(k) - 1)
  job <- range_job(src, url, starts, starts + 1)
  job$trial <- list(starts = starts, ends = starts + 1)
  job
}

# Learns from the reply to a trial job what the server does with ranges of
# the line file `url`, `size` bytes long by its range file, as the reply to
# a request for lines would teach it; a small file sent whole is kept.
take_trial <- function(src, url, job, reply, size) {
  take_reply(src, url, reply, reply_pieces(src, url, reply, FALSE, size), job$trial$starts, job$trial$ends, size)
  invisible()
}

describe_ranges <- function(res) {
  paste0("bytes ", paste0(sprintf("%.0f-%.0f", res$starts, res$ends - 1), collapse = ","))
}

whole_piece <- function(src, url, bytes, size) {
  if (length(bytes) != size) {
    changed_file(src, url, paste0("it has ", length(bytes), " bytes but its range file describes ",
                                  format(size, scientific = FALSE)))
  }
  list(starts = 0, ends = size, bytes = list(bytes))
}

# A line file read whole before (from a server that would only send it so):
# from the session, or from the disk cache when the database was opened
# offline. NULL when there is none.
whole_line_file <- function(src, url, size) {
  entry <- session_get(url)
  if (is.null(entry) && isTRUE(src$offline) && !is.null(src$cache_dir)) {
    stored <- disk_lookup(src$cache_dir, url)
    bytes <- if (is.null(stored)) NULL else disk_bytes(stored)
    if (!is.null(bytes)) entry <- list(bytes = bytes, validator = stored[c("etag", "last_modified", "length")])
  }
  if (is.null(entry)) return(NULL)
  check_validator(src, url, entry$validator)
  whole_piece(src, url, entry$bytes, size)
}

keep_whole_line_file <- function(src, url, bytes, validator) {
  session_put(url, list(bytes = bytes, validator = validator))
  if (!is.null(src$cache_dir)) disk_store(src$cache_dir, url, bytes, validator)
}

# Checks a reply's version against what the source knows of `url`, and the
# file length it gives against `size`.
check_reply <- function(src, url, reply, size) {
  v <- reply_validator(reply)
  if (!is.na(v$length) && v$length != size) {
    changed_file(src, url, paste0("it has ", format(v$length, scientific = FALSE),
                                  " bytes but its range file describes ", format(size, scientific = FALSE)))
  }
  check_validator(src, url, v)
}

# Interprets the reply to a range request of `url`. Returns a list with
# `kind`:
# - "pieces", with `starts`, `ends` and `bytes` of the ranges received
#   (from a 206 reply: one Content-Range, or a multipart/byteranges body);
# - "whole", with `bytes`, the whole file, and its `validator` (a 200
#   reply);
# - "too_large": a reply cut off for its size (the whole file, or more
#   than the ranges asked for);
# - "refused": a 416 reply to a multi-range request.
# Fails on every other status, on a failed transfer, on a reply that is
# malformed (a part without a valid Content-Range, or whose length differs
# from it), and with a changed error on a reply of another version of the
# file or that describes a file of another length.
reply_pieces <- function(src, url, reply, single, size) {
  if (!is.null(reply$error)) {
    # Cut off for its size: the whole file (200), or as one range from its
    # first byte to its last (206, as s3rver answers several ranges).
    if (reply$status %in% c(200L, 206L) && reply$too_large) {
      check_reply(src, url, reply, size)
      return(list(kind = "too_large"))
    }
    http_failure(url, reply)
  }
  if (reply$status == 416L) {
    if (!single) return(list(kind = "refused"))
    cr <- header_value(reply, "content-range")
    m <- if (is.null(cr)) character(0) else regmatches(cr, regexec("^\\s*bytes\\s+\\*/([0-9]+)\\s*$", cr))[[1]]
    detail <- if (length(m) && as.numeric(m[2]) != size) {
      paste0("it has ", m[2], " bytes but its range file describes ", format(size, scientific = FALSE))
    } else {
      "it refused a byte range within the length its range file describes (HTTP 416)"
    }
    changed_file(src, url, detail)
  }
  if (!reply$status %in% c(200L, 206L)) http_failure(url, reply)
  check_reply(src, url, reply, size)
  if (reply$status == 200L) return(list(kind = "whole", bytes = reply$body, validator = reply_validator(reply)))
  encoding <- header_value(reply, "content-encoding")
  if (!is.null(encoding) && !identical(tolower(encoding), "identity")) {
    remote_error("'", url, "' sent a byte range with content encoding '", encoding, "'", url = url)
  }
  type <- header_value(reply, "content-type")
  if (!is.null(type) && grepl("^\\s*multipart/byteranges", type, ignore.case = TRUE)) {
    boundary <- regmatches(type, regexec("boundary=(\"([^\"]+)\"|([^;[:space:]]+))", type, ignore.case = TRUE))[[1]]
    if (length(boundary) == 0L) remote_error("the multipart reply from '", url, "' names no boundary", url = url)
    boundary <- if (nzchar(boundary[3])) boundary[3] else boundary[4]
    parts <- tryCatch(parse_multipart_ranges(reply$body, boundary),
                      error = function(e) remote_error("malformed multipart reply from '", url, "': ",
                                                       conditionMessage(e), url = url))
    headers <- vapply(parts, function(p) {
      a <- attributes(p)
      v <- a[tolower(names(a)) == "content-range"]
      if (length(v) == 0L) NA_character_ else v[[length(v)]]
    }, "")
    parts <- lapply(parts, as.vector)
  } else {
    headers <- header_value(reply, "content-range")
    if (is.null(headers)) headers <- NA_character_
    parts <- list(reply$body)
  }
  # The parts are checked all at once (a reply may hold hundreds); the first
  # wrong one, in body order, is the one named.
  r <- parse_content_ranges(headers)
  malformed <- is.na(r$start)
  other_length <- !malformed & !is.na(r$total) & r$total != size
  outside <- !malformed & !other_length & (r$end <= r$start | r$end > size)
  mislength <- !malformed & !other_length & !outside & lengths(parts) != r$end - r$start
  bad <- which(malformed | other_length | outside | mislength)
  if (length(bad)) {
    i <- bad[1]
    if (malformed[i]) {
      remote_error("malformed reply from '", url, "': a part has no valid Content-Range (",
                   if (is.na(headers[i])) "none" else paste0("'", headers[i], "'"), ")", url = url)
    }
    if (other_length[i]) {
      changed_file(src, url, paste0("it has ", format(r$total[i], scientific = FALSE),
                                    " bytes but its range file describes ", format(size, scientific = FALSE)))
    }
    if (outside[i]) {
      remote_error("malformed reply from '", url, "': Content-Range '", headers[i], "' lies outside the file", url = url)
    }
    remote_error("malformed reply from '", url, "': a part of ", length(parts[[i]]),
                 " bytes has Content-Range '", headers[i], "'", url = url)
  }
  starts <- r$start
  ends <- r$end
  list(kind = "pieces", starts = starts, ends = ends, bytes = parts)
}
