# Turning the bytes of database files into R values for the query functions.
# Each parser checks what it relies on and stops with a message naming the
# file, so a damaged or mismatched file never yields a silently wrong result.

# Decompresses gzip bytes (several members are read in turn). `what` names
# the file in messages. Bytes that are not gzip data are returned unchanged
# (a server may already have decoded them). zlib's complaints about damaged
# data, which R reports as warnings, become errors.
gunzip_bytes <- function(bytes, what) {
  if (length(bytes) < 2L || bytes[1] != as.raw(0x1f) || bytes[2] != as.raw(0x8b)) {
    return(bytes)
  }
  path <- tempfile("tarvo-gz")
  on.exit(unlink(path))
  writeBin(bytes, path)
  read_gzip_file(path, what)
}

read_gzip_file <- function(path, what) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  chunks <- list()
  tryCatch(
    repeat {
      chunk <- readBin(con, raw(), 1048576L)
      if (length(chunk) == 0L) break
      chunks[[length(chunks) + 1L]] <- chunk
    },
    warning = function(w) validation_error(file = what, "damaged gzip data in '", what, "': ", conditionMessage(w)),
    error = function(e) validation_error(file = what, "damaged gzip data in '", what, "': ", conditionMessage(e))
  )
  if (length(chunks) == 0L) raw(0) else do.call(c, chunks)
}

# The lines of a text whose every line, the last included, ends with a
# newline. Returns them without newlines, marked as UTF-8.
bytes_to_lines <- function(bytes, what) {
  n <- length(bytes)
  if (n == 0L) return(character(0))
  if (bytes[n] != as.raw(10L)) {
    validation_error(file = what, "'", what, "' is truncated or malformed: its last line has no newline")
  }
  if (any(bytes == as.raw(0L))) validation_error(file = what, "'", what, "' holds a NUL byte")
  lines <- strsplit(rawToChar(bytes), "\n", fixed = TRUE, useBytes = TRUE)[[1]]
  Encoding(lines) <- "UTF-8"
  lines
}

# Splits tab-separated lines into exactly `n` fields each and returns a list
# of `n` character vectors (columns). Empty fields are kept.
split_fields <- function(lines, n, what) {
  if (length(lines) == 0L) return(rep(list(character(0)), n))
  parts <- strsplit(paste0(lines, "\t."), "\t", fixed = TRUE, useBytes = TRUE)
  bad <- which(lengths(parts) != n + 1L)
  if (length(bad)) {
    validation_error(file = what, "line ", bad[1], " of '", what, "' should have ", n, " tab-separated fields")
  }
  m <- matrix(unlist(parts, use.names = FALSE), nrow = n + 1L)
  lapply(seq_len(n), function(k) {
    x <- m[k, ]
    Encoding(x) <- "UTF-8"
    x
  })
}

# Unsigned decimal integers without leading zeros, as doubles (exact below
# 2^53).
parse_counts <- function(x, what) {
  bad <- which(!grepl("^(0|[1-9][0-9]*)$", x))
  if (length(bad)) {
    validation_error(file = what, "line ", bad[1], " of '", what, "' holds '", x[bad[1]], "' where a number is expected")
  }
  as.numeric(x)
}

# Decodes delta-encoded index lines (first index, then differences of at
# least 1; counted from 0) into a list of strictly increasing 1-based integer
# vectors. Every index must be below `upper`. `what` names the file.
decode_index_lines <- function(lines, upper, what) {
  fields <- strsplit(lines, "\t", fixed = TRUE, useBytes = TRUE)
  counts <- lengths(fields)
  # strsplit drops a trailing empty field, so "1\t" would pass as "1".
  if (any(endsWith(lines, "\t"))) {
    validation_error(file = what, "'", what, "' holds an index line ending with a tab")
  }
  values <- parse_counts(unlist(fields, use.names = FALSE), what)
  firsts <- cumsum(counts) - counts + 1L
  later <- rep.int(TRUE, length(values))
  later[firsts[counts > 0L]] <- FALSE
  if (any(values[later] == 0)) validation_error(file = what, "'", what, "' repeats an index within a line")
  sums <- cumsum(values)
  base <- rep.int(c(0, sums)[firsts], counts)
  decoded <- sums - base
  if (length(decoded) && max(decoded) >= upper) {
    validation_error(file = what, "'", what, "' holds an index beyond the database (at most ", upper, " expected)")
  }
  out <- split(as.integer(decoded + 1), factor(rep.int(seq_along(lines), counts), levels = seq_along(lines)))
  unname(out)
}

# Checks a version string file: three dot-separated numbers and a newline.
# Returns the numbers, or NULL when the content is not such a version.
parse_version <- function(bytes) {
  text <- if (length(bytes) && !any(bytes == as.raw(0L))) rawToChar(bytes) else ""
  if (!grepl("^(0|[1-9][0-9]{0,9})[.](0|[1-9][0-9]{0,9})[.](0|[1-9][0-9]{0,9})\n$", text)) return(NULL)
  v <- as.numeric(strsplit(sub("\n$", "", text), ".", fixed = TRUE)[[1]])
  # Each number is a 32-bit signed integer, as for the validator.
  if (any(v > .Machine$integer.max)) return(NULL)
  as.integer(v)
}

version_at_least <- function(v, min) {
  for (k in seq_along(min)) {
    if (v[k] != min[k]) return(v[k] > min[k])
  }
  TRUE
}
