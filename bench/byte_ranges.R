# Times one byte-range helper on 100 MB cut into 10,000 parts, against plain
# copies of the same bytes in the same process.
#   Rscript bench/byte_ranges.R extract|multipart
# prints "helper_wall helper_cpu copy_wall copy_cpu duplicate_wall duplicate_cpu"
# (seconds; cpu = user + system; the fastest of five calls, the helper's and
# the copy's in turn), where
#   copy:      the same bytes copied by R's raw subsetting, one x[i:j] per
#              part (multipart) or per requested range (extract);
#   duplicate: the whole 100 MB duplicated at once (a single memcpy).
# The data is built before any clock starts; parts hold tab-separated text
# such as a database's files hold, without CR bytes.
suppressPackageStartupMessages(library(tarvo))
which <- commandArgs(TRUE)[1]
set.seed(2)

num_parts <- 10000L
part_size <- 10000L
alphabet <- charToRaw("0123456789\t\t\n")
content <- sample(alphabet, num_parts * part_size, replace = TRUE)

timed <- function(expr) {
  invisible(gc())
  t <- proc.time()
  force(expr)
  d <- proc.time() - t
  c(d[["elapsed"]], d[["user.self"]] + d[["sys.self"]])
}

# Times helper() and copy() `rounds` times, in turn, and keeps the fastest
# elapsed and CPU times of each; each call's result is checked by check().
rounds <- 5L
fastest_of <- function(helper, copy, check) {
  best <- list(helper = c(Inf, Inf), copy = c(Inf, Inf))
  for (k in seq_len(rounds)) {
    h <- timed(result <- helper())
    check(result)
    rm(result)
    p <- timed(result <- copy())
    rm(result)
    best$helper <- pmin(best$helper, h)
    best$copy <- pmin(best$copy, p)
  }
  best
}

part_starts <- (seq_len(num_parts) - 1L) * part_size

if (which == "multipart") {
  boundary <- "THIS_STRING_SEPARATES"
  total <- length(content)
  headers <- sprintf("--%s\r\nContent-Type: text/tab-separated-values\r\nContent-Range: bytes %d-%d/%d\r\n\r\n",
                     boundary, part_starts, part_starts + part_size - 1L, total)
  pieces <- vector("list", 2L * num_parts + 1L)
  # Every part but the first is preceded by the CR LF of its delimiter line.
  pieces[seq(1L, 2L * num_parts - 1L, 2L)] <- lapply(paste0(c("", rep("\r\n", num_parts - 1L)), headers),
                                                     charToRaw)
  pieces[seq(2L, 2L * num_parts, 2L)] <- lapply(part_starts, function(s) content[s + seq_len(part_size)])
  pieces[[2L * num_parts + 1L]] <- charToRaw(paste0("\r\n--", boundary, "--\r\n"))
  body <- unlist(pieces, use.names = FALSE)
  # Where each part's content lies in the body (1-based, for x[i:j]).
  header_bytes <- nchar(headers, type = "bytes") + c(0L, rep(2L, num_parts - 1L))
  first <- cumsum(header_bytes) + c(0L, cumsum(rep(part_size, num_parts - 1L))) + 1L
  last <- first + part_size - 1L
  best <- fastest_of(
    function() parse_multipart_ranges(body, boundary),
    function() lapply(seq_len(num_parts), function(k) body[first[k]:last[k]]),
    function(parts) {
      stopifnot(length(parts) == num_parts, identical(parts[[num_parts]][1:5], body[first[num_parts] + 0:4]))
    })
  whole <- body
} else if (which == "extract") {
  # The fetched blocks are the parts; four requests cover each block.
  blocks <- lapply(part_starts, function(s) content[s + seq_len(part_size)])
  block_starts <- as.integer(part_starts)
  block_ends <- block_starts + part_size
  cuts <- c(0L, 1500L, 4000L, 8200L)
  request_starts <- as.integer(rep(block_starts, each = 4L) + cuts)
  request_ends <- c(request_starts[-1L], block_ends[num_parts])
  request_block <- rep(seq_len(num_parts), each = 4L)
  from <- request_starts - block_starts[request_block] + 1L
  to <- request_ends - block_starts[request_block]
  best <- fastest_of(
    function() extract_sorted_byte_ranges(blocks, block_starts, block_ends, request_starts, request_ends),
    function() lapply(seq_along(request_starts), function(r) blocks[[request_block[r]]][from[r]:to[r]]),
    function(pieces) {
      stopifnot(length(pieces) == length(request_starts), sum(lengths(pieces)) == length(content))
    })
  whole <- content
} else {
  stop("usage: Rscript bench/byte_ranges.R extract|multipart")
}
duplicate <- timed({
  again <- whole
  again[1L] <- as.raw(0L)
})
cat(best$helper, best$copy, duplicate, "\n")
