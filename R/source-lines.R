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
