# Shared machinery of the writers: argument checks, the layout of
# tab-separated lines as vectors of fields, and writing a group of files so
# that either all of them replace their destinations or none does.

fail <- function(...) write_error(...)

check_compression <- function(compression) {
  if (!is.numeric(compression) || length(compression) != 1L || is.na(compression) ||
      compression != trunc(compression) || compression < 0 || compression > 9) {
    fail("'compression' should be a whole number from 0 to 9")
  }
  as.integer(compression)
}

# Strings whose bytes are to be written: those marked latin1 are converted
# to UTF-8; all others (UTF-8, native, "bytes") are written byte for byte,
# so text that R cannot translate is never mangled.
utf8_bytes <- function(x) {
  latin1 <- Encoding(x) == "latin1"
  if (any(latin1)) x[latin1] <- enc2utf8(x[latin1])
  x
}

# A text field of n entries: character (factors are converted), no NA, no
# tab or newline.
check_text <- function(x, what, n) {
  if (is.factor(x)) x <- as.character(x)
  if (!is.character(x)) fail("'", what, "' should be a character vector")
  if (length(x) != n) fail("'", what, "' should have ", n, " entries, not ", length(x))
  bad <- which(is.na(x))
  if (length(bad)) fail("'", what, "' should not hold NA (entry ", bad[1], ")")
  x <- utf8_bytes(x)
  bad <- which(grepl("[\t\n]", x, useBytes = TRUE))
  if (length(bad)) fail("'", what, "' should hold no tab or newline (entry ", bad[1], ")")
  x
}

# Whole numbers from lower to upper, without NA; returned as integers.
check_whole <- function(x, what, lower, upper) {
  if (!is.numeric(x)) fail("'", what, "' should be numeric")
  bad <- which(is.na(x))
  if (length(bad)) fail("'", what, "' should not hold NA (entry ", bad[1], ")")
  bad <- which(x != trunc(x) | x < lower | x > upper)
  if (length(bad)) {
    fail("'", what, "' should hold whole numbers from ", lower, " to ", upper,
         " (entry ", bad[1], " is ", format(x[bad[1]]), ")")
  }
  as.integer(x)
}

# Non-negative whole numbers as canonical decimal text. Index-like columns
# repeat few distinct values, so small ranges go through a table of strings,
# which is several times faster than as.character() on every element.
decimal <- function(x) {
  if (!length(x)) return(character(0))
  top <- max(x)
  if (top <= .Machine$integer.max) {
    x <- as.integer(x)
    if (top < max(65536, length(x))) return(as.character(seq.int(0L, top))[x + 1L])
    return(as.character(x))
  }
  sprintf("%.0f", x)
}

# The lines of a file as a flat vector of fields: line i holds the next
# counts[i] fields, tab-separated, and is empty when counts[i] is 0.
# Returns the fields with a placeholder "" for every empty line, the
# separator after each (a tab, or the newline at the end of a line), and the
# byte length of every line without its newline.
lay_out <- function(fields, counts) {
  slots <- counts
  slots[slots == 0L] <- 1L
  ends <- cumsum(as.numeric(slots))
  empty <- counts == 0L
  if (any(empty)) {
    items <- character(if (length(ends)) ends[length(ends)] else 0)
    items[-ends[empty]] <- fields
  } else {
    items <- fields
  }
  seps <- rep.int("\t", length(items))
  seps[ends] <- "\n"
  ends_bytes <- cumsum(as.numeric(nchar(items, type = "bytes")) + 1)
  line_bytes <- diff(c(0, ends_bytes[ends])) - 1
  list(items = items, seps = seps, ends_bytes = ends_bytes, line_bytes = line_bytes)
}

# Writes a text to every connection: either bytes ready to go, or the
# fields of lay_out(), pasted about a megabyte at a time.
# Pasting one chunk into a single string keeps the calls into the
# connections (and so into zlib) few and large.
emit <- function(cons, text) {
  if (!is.null(text$bytes)) {
    for (con in cons) writeBin(text$bytes, con)
    return(invisible())
  }
  n <- length(text$items)
  if (!n) return(invisible())
  chunk_of <- text$ends_bytes %/% 1048576
  last <- c(which(chunk_of[-1L] != chunk_of[-n]), n)
  first <- c(1L, last[-length(last)] + 1L)
  for (k in seq_along(last)) {
    i <- first[k]:last[k]
    v <- character(2L * length(i))
    v[c(TRUE, FALSE)] <- text$items[i]
    v[c(FALSE, TRUE)] <- text$seps[i]
    bytes <- paste0(v, collapse = "")
    for (con in cons) writeLines(bytes, con, sep = "", useBytes = TRUE)
  }
  invisible()
}

# A group of files written under temporary names beside their destinations.
# Nothing at a destination changes until commit_files(), which renames every
# temporary into place; discard_files() (run on exit by the writers) removes
# whatever temporaries and newly made directories are left.
new_file_group <- function(compression) {
  group <- new.env(parent = emptyenv())
  group$compression <- compression
  group$dest <- character(0)
  group$temp <- character(0)
  group$made_dirs <- character(0)
  group$jobs <- list()
  group$job_dest <- character(0)
  group
}

# Whether files may be written by forked child processes: on Unix-alikes,
# unless options(tarvo.fork = FALSE).
can_fork <- function() {
  .Platform$OS.type == "unix" && !isFALSE(getOption("tarvo.fork", TRUE))
}

# Refuses destinations that are directories, so that commit_files() does
# not fail on them after other files have been replaced.
check_destinations <- function(paths) {
  taken <- paths[dir.exists(paths)]
  if (length(taken)) fail("cannot write '", taken[1], "': it is a directory")
}

# Writes a text (laid out by lay_out() or index_lines()) to a temporary for
# every path of dest, gzip-compressed when the path ends in ".gz", so that a
# plain file and its identical gzip copy share the formatting. `text` may
# also be a function of the open connections that writes them itself; its
# value is returned. With background = TRUE the files are written by a
# forked child process where forking is available (the value is then not
# returned; wait_for_files() collects the child), so that compressing a
# large file overlaps with preparing the next ones.
write_group_file <- function(group, dest, text, background = FALSE) {
  temps <- character(length(dest))
  for (k in seq_along(dest)) {
    dir <- dirname(dest[k])
    if (!dir.exists(dir)) make_dirs(group, dir)
    temps[k] <- tempfile(paste0(basename(dest[k]), ".tmp"), tmpdir = dir)
    group$dest <- c(group$dest, dest[k])
    group$temp <- c(group$temp, temps[k])
  }
  write_all <- function() {
    cons <- vector("list", length(dest))
    on.exit(for (con in cons) if (!is.null(con)) close(con))
    for (k in seq_along(dest)) {
      cons[[k]] <- if (endsWith(dest[k], ".gz")) {
        gzfile(temps[k], "wb", compression = group$compression)
      } else {
        file(temps[k], "wb")
      }
    }
    if (is.function(text)) return(text(cons))
    emit(cons, text)
    invisible()
  }
  if (!background || !can_fork()) return(write_all())
  job <- parallel::mcparallel({
    write_all()
    TRUE
  }, silent = TRUE)
  group$jobs <- c(group$jobs, list(job))
  group$job_dest <- c(group$job_dest, dest[1])
  invisible()
}

# The bytes of a file the group has already written in full (by `dest`),
# as a text for write_group_file(): copied to the connections 16 MB at a
# time.
copy_of_group_file <- function(group, dest) {
  source <- group$temp[match(dest, group$dest)]
  function(cons) {
    input <- file(source, "rb")
    on.exit(close(input))
    repeat {
      bytes <- readBin(input, "raw", 16777216L)
      if (!length(bytes)) break
      for (con in cons) writeBin(bytes, con)
    }
    invisible()
  }
}

# Waits for the files being written in the background and fails, naming
# the file, if any of them could not be written.
wait_for_files <- function(group) {
  jobs <- group$jobs
  if (!length(jobs)) return(invisible())
  results <- parallel::mccollect(jobs, wait = TRUE)
  group$jobs <- list()
  for (k in seq_along(jobs)) {
    result <- results[[as.character(jobs[[k]]$pid)]]
    if (!isTRUE(result)) {
      why <- if (inherits(result, "try-error")) {
        conditionMessage(attr(result, "condition"))
      } else {
        "the process writing it ended early"
      }
      fail("cannot write '", group$job_dest[k], "': ", why)
    }
  }
  invisible()
}

# Creates dir and its missing parents, recording them in the group, deepest
# first, so that discard_files() can remove them again.
make_dirs <- function(group, dir) {
  d <- dir
  while (!dir.exists(d) && dirname(d) != d) {
    group$made_dirs <- c(group$made_dirs, d)
    d <- dirname(d)
  }
  if (!dir.create(dir, recursive = TRUE, showWarnings = FALSE) && !dir.exists(dir)) {
    fail("cannot create the directory '", dir, "'")
  }
}

commit_files <- function(group) {
  wait_for_files(group)
  for (k in seq_along(group$dest)) {
    if (!suppressWarnings(file.rename(group$temp[k], group$dest[k]))) {
      fail("cannot rename '", group$temp[k], "' to '", group$dest[k], "'",
           if (k > 1L) paste0("; ", k - 1L, " file(s) before it were already replaced"))
    }
    group$temp[k] <- NA_character_
  }
  group$made_dirs <- character(0)
  invisible()
}

discard_files <- function(group) {
  # Children still writing are stopped before their files are removed.
  if (length(group$jobs)) {
    pids <- vapply(group$jobs, function(job) job$pid, integer(1))
    tools::pskill(pids)
    suppressWarnings(parallel::mccollect(group$jobs, wait = TRUE))
    group$jobs <- list()
  }
  left <- group$temp[!is.na(group$temp)]
  unlink(left)
  for (d in group$made_dirs) {
    if (dir.exists(d) && !length(list.files(d, all.files = TRUE, no.. = TRUE))) {
      unlink(d, recursive = TRUE)
    }
  }
  invisible()
}
