# Readers for the tests of the writers, kept independent of the writers'
# own code: file contents as bytes or text, a whole directory as a
# snapshot, and index-list lines decoded back into 0-based indices.

# The bytes of a file, decompressed when it is gzip (gzfile() reads plain
# files unchanged).
file_bytes <- function(path) {
  con <- gzfile(path, "rb")
  on.exit(close(con))
  out <- raw(0)
  repeat {
    chunk <- readBin(con, "raw", 1e6)
    if (!length(chunk)) break
    out <- c(out, chunk)
  }
  out
}

file_text <- function(path) {
  text <- rawToChar(file_bytes(path))
  Encoding(text) <- "UTF-8"
  text
}

# Every file under dir with its raw (not decompressed) bytes, by relative
# name; hidden files included, so left-over temporaries show up too.
dir_snapshot <- function(dir) {
  files <- sort(list.files(dir, recursive = TRUE, all.files = TRUE, no.. = TRUE))
  structure(lapply(file.path(dir, files), function(f) readBin(f, "raw", file.size(f))), names = files)
}

# Lines of an index-list text as lists of 0-based indices.
decode_lists <- function(text) {
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  # strsplit drops a trailing empty line; count lines by newlines instead.
  n <- lengths(regmatches(text, gregexpr("\n", text, fixed = TRUE)))
  lines <- c(lines, rep("", n - length(lines)))
  lapply(lines, function(line) {
    if (!nzchar(line)) return(integer(0))
    cumsum(as.integer(strsplit(line, "\t", fixed = TRUE)[[1]]))
  })
}

fresh_prefix <- function() {
  dir <- tempfile("tarvo-write-")
  dir.create(dir)
  file.path(normalizePath(dir), "")
}
