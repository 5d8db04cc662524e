# Reading chosen lines of a database file, from disk or over HTTP.
#
# A line file comes with a range file that gives the byte length of each of
# its lines, so line k starts at the sum of (length + 1) over the lines
# before it. The wanted lines become byte ranges (each with its newline,
# which is checked), nearby ranges are joined into blocks, the blocks are
# fetched (several per HTTP request when the server allows it), and the
# lines are cut out of them with extract_sorted_byte_ranges().
#
# Byte positions are 0-based offsets and ranges are half-open [start, end).
# They are held as doubles but handed to the byte-range helpers as R
# integers, so files of more than 2147483647 bytes cannot be read by line.

# The widest gap between two wanted ranges that is fetched rather than
# skipped: about what the headers of one more part of a multipart reply
# cost, so joining never costs much more than asking separately.
merge_gap <- 128

# The most ranges asked for in one request: a Range header of at most about
# 4.4 kB, under the 8 kB header limits common to servers (Apache answers at
# most 200 ranges by default).
max_ranges_per_request <- 200L

# Joins sorted, disjoint wanted ranges into blocks to fetch. Returns a list
# of `starts` and `ends` of blocks, each block enclosing one or more wanted
# ranges. The bytes fetched beyond the wanted ones never exceed the wanted
# ones (at most twice the wanted bytes are fetched):
# - when the whole file is at most twice the wanted bytes, one block is the
#   whole file;
# - otherwise the smallest gaps are joined, first those up to `gap` bytes,
#   then more if that lowers the number of requests (`per_request` blocks
#   each), within the budget.
plan_blocks <- function(starts, ends, file_size, gap = merge_gap, per_request = max_ranges_per_request) {
  n <- length(starts)
  if (n == 0L) return(list(starts = numeric(0), ends = numeric(0)))
  needed <- sum(ends - starts)
  if (file_size <= 2 * needed) return(list(starts = 0, ends = file_size))
  gaps <- starts[-1] - ends[-n]
  ord <- order(gaps)
  affordable <- sum(cumsum(gaps[ord]) <= needed)
  joins <- min(sum(gaps <= gap), affordable)
  if (n - joins > per_request) {
    fewest <- ceiling((n - affordable) / per_request)
    joins <- max(joins, n - fewest * per_request)
  }
  join <- logical(n - 1L)
  join[ord[seq_len(joins)]] <- TRUE
  list(starts = starts[c(TRUE, !join)], ends = ends[c(!join, TRUE)])
}

# Lines `lines` (0-based line numbers, any order, repeats allowed) of the file
# `name` of a source, given its line `offsets` (a list of `starts`,
# `lengths` and the file's `size`). Returns them as a character vector in
# the order asked, without newlines.
read_lines <- function(src, name, offsets, lines) {
  if (length(lines) == 0L) return(character(0))
  if (offsets$size > .Machine$integer.max) {
    query_error("'", name, "' has ", format(offsets$size, scientific = FALSE),
                " bytes: files of more than 2147483647 bytes cannot be read by line")
  }
  wanted <- sort(unique(lines))
  starts <- offsets$starts[wanted + 1]
  ends <- starts + offsets$lengths[wanted + 1] + 1
  blocks <- plan_blocks(starts, ends, offsets$size)
  pieces <- if (src$remote) remote_blocks(src, name, blocks, offsets$size) else local_blocks(src, name, blocks, offsets$size)
  pieces <- coalesce_pieces(pieces)
  covered <- enclosed(blocks$starts, blocks$ends, pieces)
  if (!all(covered)) query_error("the bytes fetched from '", name, "' do not cover the lines asked for")
  cut <- extract_sorted_byte_ranges(pieces$bytes, as.integer(pieces$starts), as.integer(pieces$ends),
                                    as.integer(starts), as.integer(ends))
  bytes <- unlist(cut, use.names = FALSE)
  newlines <- which(bytes == as.raw(10L))
  if (!isTRUE(all.equal(as.numeric(newlines), cumsum(ends - starts), tolerance = 0))) {
    query_error("the lines of '", location_of(src, name), "' do not match its range file; ",
                "the file may have changed since the database was opened")
  }
  bytes_to_lines(bytes, name)[match(lines, wanted)]
}

location_of <- function(src, name) paste0(src$prefix, name)

# Merges fetched pieces (lists of `starts`, `ends`, `bytes`) into sorted,
# disjoint pieces; overlapping or touching pieces are joined.
coalesce_pieces <- function(pieces) {
  o <- order(pieces$starts, -pieces$ends)
  out_starts <- numeric(0)
  out_ends <- numeric(0)
  out_bytes <- list()
  for (i in o) {
    s <- pieces$starts[i]
    e <- pieces$ends[i]
    k <- length(out_starts)
    if (k > 0L && s <= out_ends[k]) {
      if (e > out_ends[k]) {
        out_bytes[[k]] <- c(out_bytes[[k]], pieces$bytes[[i]][seq.int(out_ends[k] - s + 1, e - s)])
        out_ends[k] <- e
      }
    } else {
      out_starts[k + 1L] <- s
      out_ends[k + 1L] <- e
      out_bytes[[k + 1L]] <- pieces$bytes[[i]]
    }
  }
  list(starts = out_starts, ends = out_ends, bytes = out_bytes)
}

# Which ranges lie wholly inside one of the sorted, disjoint pieces.
enclosed <- function(starts, ends, pieces) {
  if (length(pieces$starts) == 0L) return(rep(FALSE, length(starts)))
  k <- findInterval(starts, pieces$starts)
  k > 0L & ends <= pieces$ends[pmax(k, 1L)]
}

# Blocks of a local file, read by seeking.
local_blocks <- function(src, name, blocks, size) {
  path <- location_of(src, name)
  actual <- file.size(path)
  if (is.na(actual)) query_error("cannot find '", path, "'")
  if (actual != size) {
    query_error("'", path, "' has ", format(actual, scientific = FALSE), " bytes but its range file describes ",
                format(size, scientific = FALSE), "; the file may have changed since the database was opened")
  }
  con <- file(path, "rb")
  on.exit(close(con))
  bytes <- lapply(seq_along(blocks$starts), function(i) {
    seek(con, blocks$starts[i])
    n <- blocks$ends[i] - blocks$starts[i]
    b <- readBin(con, raw(), n)
    if (length(b) != n) query_error("cannot read '", path, "' in full")
    b
  })
  list(starts = blocks$starts, ends = blocks$ends, bytes = bytes)
}

# The Range request for blocks (`starts`, `ends`) of `url`. The body limit
# admits any multipart reply to it, also with the ranges merged, and a
# whole-file reply only when the file is about that small.
range_spec <- function(url, starts, ends) {
  ranges <- paste0(sprintf("%.0f-%.0f", starts, ends - 1), collapse = ",")
  list(url = url, headers = c(Range = paste0("bytes=", ranges)),
       limit = max(ends) - min(starts) + 512 * length(starts) + 8192)
}

# Blocks of a remote file. The server is first asked for several blocks per
# request. It may answer with all of them (206, multipart or one merged
# range), with some of them (206 with only the first range, say), with the
# whole file (200) or with a refusal (416). Blocks missing after a
# multi-range request are asked again one range per request, sent
# concurrently, and the source remembers not to send it several ranges any
# more. A whole-file reply to a range request is kept when the file is small
# (the body limit of range_spec()); when it is larger it is cut off before
# its body, and the source falls back to single ranges, or, when even those
# come back whole, reads the file whole once and keeps it for the session.
remote_blocks <- function(src, name, blocks, size) {
  url <- location_of(src, name)
  whole <- session_get(url)
  if (!is.null(whole)) return(whole_piece(src, url, whole$bytes, size))
  got <- list(starts = numeric(0), ends = numeric(0), bytes = list())
  todo <- seq_along(blocks$starts)
  for (round in 1:3) {
    if (!src$ranges) return(remote_whole_lines(src, url, size))
    groups <- if (src$multi) split(todo, ceiling(seq_along(todo) / max_ranges_per_request)) else as.list(todo)
    jobs <- lapply(groups, function(g) range_spec(url, blocks$starts[g], blocks$ends[g]))
    replies <- http_run(src, jobs)
    retry <- integer(0)
    for (k in seq_along(groups)) {
      g <- groups[[k]]
      single <- length(g) == 1L
      res <- reply_pieces(src, url, replies[[k]], single, size)
      if (res$kind == "whole") {
        if (single) src$ranges <- FALSE else src$multi <- FALSE
        session_put(url, list(bytes = res$bytes))
        return(whole_piece(src, url, res$bytes, size))
      }
      if (res$kind == "refused") {
        if (single) src$ranges <- FALSE else src$multi <- FALSE
        retry <- c(retry, g)
        next
      }
      got <- list(starts = c(got$starts, res$starts), ends = c(got$ends, res$ends), bytes = c(got$bytes, res$bytes))
      covered <- enclosed(blocks$starts[g], blocks$ends[g], coalesce_pieces(res))
      if (!all(covered)) {
        if (single) {
          query_error("the reply from '", url, "' does not hold the range asked for (",
                      jobs[[k]]$headers[["Range"]], "; received ", describe_ranges(res), ")")
        }
        src$multi <- FALSE
        retry <- c(retry, g[!covered])
      }
    }
    if (length(retry) == 0L) return(got)
    todo <- sort(retry)
  }
  query_error("could not read the lines asked for from '", url, "'")
}

describe_ranges <- function(res) {
  paste0("bytes ", paste0(sprintf("%.0f-%.0f", res$starts, res$ends - 1), collapse = ","))
}

whole_piece <- function(src, url, bytes, size) {
  if (length(bytes) != size) changed_file(src, url, size, length(bytes))
  list(starts = 0, ends = size, bytes = list(bytes))
}

# Reads a line file whole, for a server that ignores ranges, and keeps it
# for the session.
remote_whole_lines <- function(src, url, size) {
  reply <- http_run(src, list(list(url = url)))[[1]]
  if (!is.null(reply$error) || reply$status != 200L) http_failure(url, reply)
  session_put(url, list(bytes = reply$body))
  whole_piece(src, url, reply$body, size)
}

# Stops because a remote line file no longer has the size its range file
# describes. The session's copies of the database's files are dropped, so
# opening it again reads them afresh.
changed_file <- function(src, url, expected, actual) {
  session_drop(src$prefix)
  query_error("'", url, "' has ", format(actual, scientific = FALSE), " bytes but its range file describes ",
              format(expected, scientific = FALSE), "; the file has changed since the database was opened, ",
              "open it again")
}

# Interprets the reply to a range request of `url`. Returns a list with
# `kind`:
# - "pieces", with `starts`, `ends` and `bytes` of the ranges received
#   (from a 206 reply: one Content-Range, or a multipart/byteranges body);
# - "whole", with `bytes`, the whole file (a 200 reply);
# - "refused": a 416 reply to a multi-range request, or a whole-file reply
#   cut off for its size.
# Fails on every other status, on a failed transfer, and on a reply that is
# malformed (a part without a valid Content-Range, or whose length differs
# from it) or that describes a file of another size.
reply_pieces <- function(src, url, reply, single, size) {
  if (!is.null(reply$error)) {
    if (reply$status == 200L && grepl("maximum file size", reply$error, ignore.case = TRUE)) {
      return(list(kind = "refused"))
    }
    http_failure(url, reply)
  }
  if (reply$status == 416L) {
    if (!single) return(list(kind = "refused"))
    query_error("'", url, "' refused the byte range asked for (HTTP 416); ",
                "the file may have changed since the database was opened")
  }
  if (reply$status == 200L) {
    if (length(reply$body) != size) changed_file(src, url, size, length(reply$body))
    return(list(kind = "whole", bytes = reply$body))
  }
  if (reply$status != 206L) http_failure(url, reply)
  encoding <- header_value(reply, "content-encoding")
  if (!is.null(encoding) && !identical(tolower(encoding), "identity")) {
    query_error("'", url, "' sent a byte range with content encoding '", encoding, "'")
  }
  type <- header_value(reply, "content-type")
  if (!is.null(type) && grepl("^\\s*multipart/byteranges", type, ignore.case = TRUE)) {
    boundary <- regmatches(type, regexec("boundary=(\"([^\"]+)\"|([^;[:space:]]+))", type, ignore.case = TRUE))[[1]]
    if (length(boundary) == 0L) query_error("the multipart reply from '", url, "' names no boundary")
    boundary <- if (nzchar(boundary[3])) boundary[3] else boundary[4]
    parts <- tryCatch(parse_multipart_ranges(reply$body, boundary),
                      error = function(e) query_error("malformed multipart reply from '", url, "': ", conditionMessage(e)))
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
  ranges <- regmatches(headers, regexec("^\\s*bytes\\s+([0-9]+)-([0-9]+)/([0-9]+|\\*)\\s*$", headers, ignore.case = TRUE))
  starts <- numeric(length(parts))
  ends <- numeric(length(parts))
  for (i in seq_along(parts)) {
    r <- ranges[[i]]
    if (length(r) == 0L) {
      query_error("malformed reply from '", url, "': a part has no valid Content-Range (",
                  if (is.na(headers[i])) "none" else paste0("'", headers[i], "'"), ")")
    }
    starts[i] <- as.numeric(r[2])
    ends[i] <- as.numeric(r[3]) + 1
    if (r[4] != "*" && as.numeric(r[4]) != size) changed_file(src, url, size, as.numeric(r[4]))
    if (ends[i] <= starts[i] || ends[i] > size) {
      query_error("malformed reply from '", url, "': Content-Range '", headers[i], "' lies outside the file")
    }
    if (length(parts[[i]]) != ends[i] - starts[i]) {
      query_error("malformed reply from '", url, "': a part of ", length(parts[[i]]),
                  " bytes has Content-Range '", headers[i], "'")
    }
  }
  list(kind = "pieces", starts = starts, ends = ends, bytes = parts)
}
