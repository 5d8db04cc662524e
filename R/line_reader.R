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
# ranges:
# - when the whole file is at most twice the wanted bytes, one block is the
#   whole file;
# - otherwise the smallest gaps are joined, first those up to `gap` bytes,
#   then more if that lowers the number of requests (`per_request` blocks
#   each), as long as the bytes fetched beyond the wanted ones do not exceed
#   the wanted ones;
# - and when the blocks still take several rounds of requests (each round
#   `per_round` requests at once), smaller gaps are joined further where
#   that saves rounds worth more than the bytes it adds, a round being worth
#   `round_bytes` (what the server sends in one round trip). A server that
#   answers few ranges a request is then asked fewer, larger blocks, never
#   more than the file.
plan_blocks <- function(starts, ends, file_size, gap = merge_gap, per_request = max_ranges_per_request,
                        per_round = Inf, round_bytes = 0) {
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
  per_round_blocks <- per_request * per_round
  if (round_bytes > 0 && n - joins > per_round_blocks) {
    rounds <- seq_len(ceiling((n - joins) / per_round_blocks))
    more <- pmax(joins, n - rounds * per_round_blocks)
    added <- c(0, cumsum(gaps[ord]))[more + 1L]
    joins <- more[which.min(rounds * round_bytes + added)]
  }
  join <- logical(n - 1L)
  join[ord[seq_len(joins)]] <- TRUE
  list(starts = starts[c(TRUE, !join)], ends = ends[c(!join, TRUE)])
}

# Lines `wanted` (0-based line numbers, increasing) of the file `name` of a
# source, given its line `offsets` (a list of `starts`, `lengths` and the
# file's `size`). Returns their bytes one after the other, each line with
# its newline.
read_lines <- function(src, name, offsets, wanted) {
  read_lines_of(src, list(list(name = name, offsets = offsets, wanted = wanted)))[[1]]
}

# The same for several files (`reads`, lists of `name`, `offsets` and
# `wanted`), fetched together from a server. Returns the bytes of each.
read_lines_of <- function(src, reads) {
  ranges <- lapply(reads, function(r) {
    if (length(r$wanted) == 0L) return(NULL)
    where <- location_of(src, r$name)
    if (r$offsets$size > .Machine$integer.max) {
      validation_error("'", where, "' has ", format(r$offsets$size, scientific = FALSE),
                       " bytes: files of more than 2147483647 bytes cannot be read by line", file = where)
    }
    starts <- r$offsets$starts[r$wanted + 1]
    list(name = r$name, starts = starts, ends = starts + r$offsets$lengths[r$wanted + 1] + 1, size = r$offsets$size)
  })
  todo <- which(!vapply(ranges, is.null, TRUE))
  out <- rep(list(raw(0)), length(reads))
  if (src$remote) {
    pieces <- remote_pieces_of(src, ranges[todo])
    for (k in seq_along(todo)) out[[todo[k]]] <- cut_lines(src, ranges[[todo[k]]], pieces[[k]])
  } else {
    for (i in todo) {
      r <- ranges[[i]]
      out[[i]] <- checked_lines(src, r, local_lines(src, r$name, r$starts, r$ends, r$size))
    }
  }
  out
}

# The lines (`starts`, `ends`) of the file `r$name` cut out of the pieces
# fetched, checked to end where its range file says.
cut_lines <- function(src, r, pieces) {
  where <- location_of(src, r$name)
  pieces <- coalesce_pieces(pieces)
  if (!all(enclosed(r$starts, r$ends, pieces))) {
    remote_error("the bytes fetched from '", where, "' do not cover the lines asked for", url = where)
  }
  cut <- extract_sorted_byte_ranges(pieces$bytes, as.integer(pieces$starts), as.integer(pieces$ends),
                                    as.integer(r$starts), as.integer(r$ends))
  checked_lines(src, r, unlist(cut, use.names = FALSE))
}

# The bytes of the lines (`starts`, `ends`) of the file `r$name`, checked to
# end where its range file says.
checked_lines <- function(src, r, bytes) {
  where <- location_of(src, r$name)
  starts <- r$starts
  ends <- r$ends
  newlines <- which(bytes == as.raw(10L))
  if (!isTRUE(all.equal(as.numeric(newlines), cumsum(ends - starts), tolerance = 0))) {
    if (src$remote) {
      # The version of the line file differs from the one its range file
      # describes (or the database is faulty): either way, reading it again
      # from the start is the remedy.
      session_drop(src$prefix)
      changed_error("the lines of '", where, "' do not match its range file: the file has changed on the server ",
                    "since its range file was read (or the database is faulty); open the database again with ",
                    "open_database(\"", src$prefix, "\", refresh = TRUE)", url = where)
    }
    validation_error("the lines of '", where, "' do not match its range file; ",
                     "the file may have changed since the database was opened", file = where)
  }
  bytes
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

# The bytes of the ranges [starts, ends) of a local file, one after the
# other, read natively (a regular file only).
local_lines <- function(src, name, starts, ends, size) {
  path <- location_of(src, name)
  # Checked before reading too, so that a replaced file of another size is
  # reported as replaced.
  check_pins(src)
  actual <- file.size(path)
  if (is.na(actual)) validation_error("cannot find '", path, "'", file = path)
  if (actual != size) {
    validation_error("'", path, "' has ", format(actual, scientific = FALSE), " bytes but its range file describes ",
                format(size, scientific = FALSE), "; the file may have changed since the database was opened", file = path)
  }
  bytes <- decoded(.Call(`_tarvo_read_file_ranges`, path, starts, ends), path)
  # Lines of a replaced file would answer with another database's genes
  # under this one's sets: the files must still be those opened.
  check_pins(src)
  if (is.null(bytes)) validation_error("cannot read '", path, "' in full", file = path)
  bytes
}
