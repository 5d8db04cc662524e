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

# Starts tarvo::write_database(prefix, ...) in another R process, with the
# other arguments in `args`, stopped before its rename number `pause_at`:
# there it waits, holding the prefix's lock, until it is killed. Returns its
# process number once it waits.
start_paused_writer <- function(prefix, args, pause_at) {
  dir <- tempfile("paused-writer-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  path <- function(name) deparse(file.path(dir, name))
  saveRDS(c(list(prefix = prefix), args), file.path(dir, "args.rds"))
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", paste(deparse(.libPaths()), collapse = "")),
    sprintf("options(tarvo.test.before_rename = function(i, n, dest) if (i == %dL) {", pause_at),
    sprintf("  writeLines(as.character(Sys.getpid()), %s)", path("ready.part")),
    sprintf("  file.rename(%s, %s)", path("ready.part"), path("ready")),
    "  Sys.sleep(600)",
    "})",
    sprintf("tryCatch(do.call(tarvo::write_database, readRDS(%s)),", path("args.rds")),
    sprintf("         error = function(e) writeLines(conditionMessage(e), %s))", path("failed"))
  ), file.path(dir, "writer.R"))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(file.path(dir, "writer.R"))),
          wait = FALSE, stdout = FALSE, stderr = FALSE)
  deadline <- Sys.time() + 120
  while (!file.exists(file.path(dir, "ready"))) {
    if (file.exists(file.path(dir, "failed"))) stop("the writer failed: ", readLines(file.path(dir, "failed")))
    if (Sys.time() > deadline) stop("the writer did not reach rename ", pause_at, " within two minutes")
    Sys.sleep(0.05)
  }
  as.integer(readLines(file.path(dir, "ready")))
}

# Kills a writer with SIGKILL, which it cannot catch, and waits until it
# has ended.
kill_writer <- function(pid) {
  tools::pskill(pid, tools::SIGKILL)
  deadline <- Sys.time() + 30
  while (tarvo:::process_alive(pid) && Sys.time() < deadline) Sys.sleep(0.05)
}
