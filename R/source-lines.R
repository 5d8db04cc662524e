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

# Lines of several files of a source (`reads`, lists of `name`, the line
# `offsets` (a list of `starts`, `lengths` and the file's `size`) and
# `wanted`, 0-based line numbers, increasing), fetched together from a
# server. Returns the bytes of each file's lines one after the other, each
# line with its newline.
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
  out[todo] <- src$backend$lines(src, ranges[todo], checked_lines)
  out
}

# The bytes of the lines (`starts`, `ends`) of the file `r$name`, checked to
# end where its range file says.
checked_lines <- function(src, r, bytes) {
  where <- location_of(src, r$name)
  starts <- r$starts
  ends <- r$ends
  newlines <- which(bytes == as.raw(10L))
  if (!isTRUE(all.equal(as.numeric(newlines), cumsum(ends - starts), tolerance = 0))) {
    src$backend$mismatch(src, where)
  }
  bytes
}

