# Planning the reads of chosen lines: which byte ranges hold them and how
# nearby ranges join into blocks. Plain arithmetic on positions, shared by
# the reader of lines and the remote backend's requests.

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
