# The local backend of a source (see new_source()): files read from disk,
# whole (a regular file only, through the core's reader) or by byte range,
# and pinned by their identities while a database is open.

local_backend <- function() {
  list(
    remote = FALSE,
    # The plain files, which need no inflating (the gzip copies must be
    # there all the same, as in any database).
    catalogue = c(db_file("collections"), db_file("sets")),
    search_held = FALSE,
    start = function(src) invisible(),
    settle = settle_prefix,
    files = local_whole_files,
    open_catalogue = local_open_catalogue,
    missing = local_not_found,
    pin = local_pin_files,
    check = check_pins,
    lines = local_read_lines,
    mismatch = local_lines_mismatch,
    prefetch = function(src, names) invisible(NULL),
    prefetch_lines = function(src, names, lines, size_of) invisible(NULL),
    entries = local_entries,
    versions = local_versions
  )
}

# Whole files, as stored, in a list named by file; NULL for a file that is
# missing (a directory counts as missing too). An entry that is there but
# cannot be read as a regular file (a dangling or looping link, a FIFO, a
# device) is an error naming it.
local_whole_files <- function(src, names, missing_ok, also = list()) {
  out <- lapply(paste0(src$prefix, names), function(path) {
    if (!local_file_exists(path)) return(NULL)
    read_local_file(path)
  })
  names(out) <- names
  check_pins(src)
  out
}

# The files `others` read whole, and the catalogue files as their paths:
# they are read where they are decoded. The gzip copies are not read, but
# a database without them, or with something other than a file in their
# place, is not whole.
local_open_catalogue <- function(src, others) {
  files <- local_whole_files(src, others, TRUE)
  present <- function(name) local_file_exists(paste0(src$prefix, name))
  for (name in c(db_file("collections", "gzip copy"), db_file("sets", "gzip copy"))) {
    if (!present(name)) local_not_found(src, name)
    check_local_file(paste0(src$prefix, name))
  }
  for (name in c(db_file("collections"), db_file("sets"))) files[[name]] <- if (present(name)) paste0(src$prefix, name)
  files
}

# A missing local file, with the prefixes near it that have it.
local_not_found <- function(src, name) {
  where <- paste0(src$prefix, name)
  validation_error("cannot find '", where, "'", prefix_hint(src$prefix, name), file = where)
}

# The ranges of several files (lists of `name`, `starts`, `ends`, `size`),
# each file's lines handed to `check` as read.
local_read_lines <- function(src, ranges, check) {
  lapply(ranges, function(r) check(src, r, local_lines(src, r$name, r$starts, r$ends, r$size)))
}

local_lines_mismatch <- function(src, where) {
  validation_error("the lines of '", where, "' do not match its range file; ",
                   "the file may have changed since the database was opened", file = where)
}

local_entries <- function(src) dir_entries(dirname(paste0(src$prefix, "x")))

# Whether `path` names a local file to read (or a link, even one leading
# nowhere, whose reading says what is wrong), rather than nothing or a
# directory.
local_file_exists <- function(path) entry_exists(path) && !dir.exists(path)

# A local database is read as the files that were there when it was
# opened. Their identities (device, inode, size and times: a file renamed
# over, copied over or rewritten in place gets another) are taken before
# opening reads anything, and compared after every read: a read that met a
# replaced file, before or while it read, ends in a tarvo_changed_error
# rather than answer with a mix of two databases.
local_pin_files <- function(src, names) {
  if (!length(names)) return(invisible())
  paths <- paste0(src$prefix, names)
  paths <- paths[!vapply(paths, exists, TRUE, envir = src$pins, inherits = FALSE)]
  if (length(paths)) list2env(as.list(stats::setNames(file_identities(paths), paths)), envir = src$pins)
  invisible()
}

check_pins <- function(src) {
  paths <- ls(src$pins, all.names = TRUE, sorted = FALSE)
  if (!length(paths)) return(invisible())
  was <- unlist(mget(paths, envir = src$pins), use.names = FALSE)
  now <- file_identities(paths)
  changed <- which(is.na(now) != is.na(was) | (!is.na(now) & !is.na(was) & now != was))
  if (length(changed)) {
    path <- paths[changed[1]]
    changed_error("'", path, "' has been replaced or changed since the database was opened: open the ",
                  "database again to read the new version", file = path)
  }
  invisible()
}

# A hint for a local prefix at which `name` is missing: the prefixes that
# do have it in the prefix's directory (a directory given for a prefix
# such as "data/go/" when the files are "data/go/go_*"), or in the
# directories just below it, those most like the prefix first. "" when
# there are none.
prefix_hint <- function(prefix, name) {
  is_dir <- grepl("[/\\\\]$", prefix)
  dir <- if (is_dir) prefix else dirname(prefix)
  if (!dir.exists(dir)) return("")
  base <- if (is_dir) prefix else if (dir == "." && !startsWith(prefix, ".")) "" else paste0(sub("[/\\\\]$", "", dir), "/")
  subdirs <- list.dirs(dir, full.names = FALSE, recursive = FALSE)
  # The writers' own entries (the lock folder, temporaries, whatever a write
  # keeps beside a database while it runs) all have ".tarvo-" in their
  # names: a database's files seen there are not a database. Names that are
  # not text are no database's either.
  subdirs <- subdirs[nzchar(subdirs) & validUTF8(subdirs) & !grepl(writer_infix, subdirs, fixed = TRUE)]
  # A few hundred directories at most: a hint must not take long.
  subdirs <- utils::head(subdirs, 200L)
  places <- c(base, if (length(subdirs)) paste0(base, subdirs, "/"))
  found <- unlist(lapply(places, function(d) {
    hits <- dir_entries(if (nzchar(d)) d else ".")
    hits <- hits[endsWith(hits, name) & !grepl(writer_infix, hits, fixed = TRUE)]
    hits <- hits[!dir.exists(paste0(d, hits))]
    paste0(d, substr(hits, 1L, nchar(hits) - nchar(name)))
  }))
  found <- setdiff(found, prefix)
  if (!length(found)) return("")
  alike <- vapply(found, function(f) {
    a <- strsplit(f, "")[[1]]
    b <- strsplit(prefix, "")[[1]]
    n <- min(length(a), length(b))
    same <- which(a[seq_len(n)] != b[seq_len(n)])
    if (length(same)) same[1] - 1L else n
  }, 0L)
  found <- found[order(-alike, found)]
  paste0("; ", if (length(found) == 1L) "a prefix that has it is " else "prefixes that have it are ",
         list_items(found, 3L))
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

# The versions of the files `names` there: size and modification time.
local_versions <- function(src, names) {
  paths <- paste0(src$prefix, names)
  info <- file.info(paths, extra_cols = FALSE)
  there <- !is.na(info$size) & !info$isdir
  data.frame(file = paths[there], size = info$size[there],
             modified = as.POSIXct(format(info$mtime[there], tz = "UTC"), tz = "UTC"),
             etag = NA_character_, last_modified = NA_character_, stringsAsFactors = FALSE)
}

