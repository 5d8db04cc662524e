# A small generator of hostile fixtures, made at test time and never
# committed: what a hostile publisher or a broken disk could put in place of
# a file. Each replaces the file at `path` (removing what was there).

# A FIFO: opening it for reading would wait for a writer for ever.
hostile_fifo <- function(path) {
  unlink(path)
  if (system2("mkfifo", shQuote(path)) != 0L) skip("mkfifo is not available")
  invisible(path)
}

# A link to /dev/zero: a file that never ends.
hostile_endless <- function(path) {
  unlink(path)
  if (!file.exists("/dev/zero") || !file.symlink("/dev/zero", path)) skip("cannot link to /dev/zero")
  invisible(path)
}

# A gzip bomb: `head` (a string) followed by `mib` MiB of zero bytes,
# streamed through a gzip connection (a few hundred KB on disk).
hostile_gzip_bomb <- function(path, head = "", mib = 256) {
  unlink(path)
  con <- gzfile(path, "wb")
  on.exit(close(con))
  writeBin(charToRaw(head), con)
  zeros <- raw(1048576)
  for (i in seq_len(mib)) writeBin(zeros, con)
  invisible(path)
}

# One long line: `head`, then `mib` MiB of `fill` bytes, then `tail`.
hostile_long_line <- function(path, head, mib, tail = "\n", fill = "a") {
  unlink(path)
  con <- file(path, "wb")
  on.exit(close(con))
  writeBin(charToRaw(head), con)
  chunk <- rep(charToRaw(fill), 1048576)
  for (i in seq_len(mib)) writeBin(chunk, con)
  writeBin(charToRaw(tail), con)
  invisible(path)
}

# The error of evaluating expr, which must be a tarvo_error whose message
# names `file`.
expect_error_naming <- function(expr, file, class = "tarvo_error", info = NULL) {
  err <- tryCatch({
    force(expr)
    NULL
  }, error = identity)
  expect_s3_class(err, class)
  if (!is.null(err)) expect_true(grepl(file, conditionMessage(err), fixed = TRUE),
                                 info = paste(info, conditionMessage(err)))
  invisible(err)
}
