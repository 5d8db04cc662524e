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

# Runs the R code `lines` in another R process that finds this tarvo, with
# the environment variables `env` ("NAME=value") set, and waits for it.
run_child <- function(lines, env = character(0)) {
  script <- tempfile("child-", fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", paste(deparse(.libPaths()), collapse = "")), lines), script)
  invisible(suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                                     env = env, stdout = FALSE, stderr = FALSE)))
}

# Starts the R code `lines` in another R process and returns its process
# number once that process has started; after the code it waits until it
# is killed.
start_child <- function(lines) {
  dir <- tempfile("child-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  ready <- file.path(dir, "ready")
  script <- file.path(dir, "child.R")
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))", paste(deparse(.libPaths()), collapse = "")),
               "loadNamespace('tarvo')",
               sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(paste0(ready, ".part"))),
               sprintf("file.rename(%s, %s)", deparse(paste0(ready, ".part")), deparse(ready)),
               lines, "Sys.sleep(600)"), script)
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)), wait = FALSE,
          stdout = FALSE, stderr = FALSE)
  deadline <- Sys.time() + 120
  while (!file.exists(ready)) {
    if (Sys.time() > deadline) stop("the child process did not get ready within two minutes")
    Sys.sleep(0.05)
  }
  as.integer(readLines(ready))
}

# Kills a writer with SIGKILL, which it cannot catch, and waits until it
# has ended.
kill_writer <- function(pid) {
  tools::pskill(pid, tools::SIGKILL)
  deadline <- Sys.time() + 30
  while (tarvo:::process_alive(pid) && Sys.time() < deadline) Sys.sleep(0.05)
}

# A file system of `size` mounted for the test (undone by
# unmount_file_system()), or a skip where the test cannot mount one: it
# must run as root on Linux.
mount_small_file_system <- function(size) {
  skip_on_os(c("windows", "mac", "solaris"))
  if (!identical(unname(Sys.info()[["effective_user"]]), "root") || !nzchar(Sys.which("mount"))) {
    skip("mounting a small file system needs root")
  }
  dir <- tempfile("tarvo-full-")
  dir.create(dir)
  status <- suppressWarnings(system2("mount", c("-t", "tmpfs", "-o", paste0("size=", size), "tmpfs", dir),
                                     stdout = FALSE, stderr = FALSE))
  if (!identical(status, 0L)) {
    unlink(dir, recursive = TRUE)
    skip("cannot mount a tmpfs here")
  }
  file.path(dir, "")
}

unmount_file_system <- function(dir) {
  system2("umount", dir, stdout = FALSE, stderr = FALSE)
  unlink(dir, recursive = TRUE)
}

# A tiny database of three collections, three sets and six genes, written
# with write_database() in its namespace (a helper of the validation tests
# has a function of the same name).
tiny_collections <- function() {
  data.frame(
    title = c("Curated", "Empty", "Hallmark"),
    description = c("Pathways, v2", "", "H \u03b2"),
    species = c(9606, 0, 10090),
    maintainer = c("Ann", "", "Bo"),
    source = c("https://x.org/c2", "", "h"),
    stringsAsFactors = FALSE
  )
}

tiny_sets <- function() {
  data.frame(
    name = c("KEGG_Cell-Cycle", "H_APOPTOSIS", "beta\u03b2cell"),
    description = c("Cell cycle; G1/S", "-- cell death", ""),
    collection = c(1, 3, 1),
    stringsAsFactors = FALSE
  )
}

tiny_set_genes <- function() list(c(5, 2), c(1L, 2L, 4L), integer(0))

write_tiny <- function(prefix, ...) {
  tarvo::write_database(prefix, tiny_collections(), tiny_sets(), tiny_set_genes(), num_genes = 6, ...)
}
