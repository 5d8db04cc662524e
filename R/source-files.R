# Where a database's files come from. A source is a path prefix on disk or
# an http(s) URL prefix, read through one interface: whole files
# (source_files()), chosen lines (read_lines_of(), source-lines.R), their
# pins and versions. Behind it sits one of two backends, a table of the
# same functions: the local one (source-local.R) and the remote one
# (source-remote.R, on the layers of remote-*.R). Nothing outside these
# files asks which backend a source has.

database_prefix <- function(x, what) {
  x <- check_path(x, what, "a single non-empty string", urls = TRUE)
  if (is_url(x)) return(x)
  if (nzchar(url_scheme(x))) {
    arg_error(what, " is the URL \"", shown_text(x), "\", but databases are read from local paths and from ",
              "http:// and https:// URLs only")
  }
  if (!grepl("[/\\\\]$", x) && dir.exists(x)) x <- paste0(x, "/")
  x
}

is_url <- function(x) grepl("^https?://", x, ignore.case = TRUE)

# A source of files under one prefix. For remote sources it also holds the
# validators of the files (see check_validator()), starting with those the
# session knows under the prefix, what each line file's server has shown
# (file_state()), whether it was opened offline from the disk cache, and
# the numbers of requests sent and of rounds they went in.
new_source <- function(prefix, cache_dir, progress) {
  src <- new.env(parent = emptyenv())
  src$prefix <- prefix
  src$backend <- if (is_url(prefix)) remote_backend() else local_backend()
  # What the source is, to describe it (print(), provenance()).
  src$remote <- src$backend$remote
  src$cache_dir <- cache_dir
  src$progress <- isTRUE(progress)
  src$validators <- new.env(parent = emptyenv())
  src$line_files <- new.env(parent = emptyenv())
  # Whether the server has answered a request for several ranges of a line
  # file with several of them.
  src$multi_ranges <- FALSE
  src$offline <- FALSE
  # Local files' identities when the database was opened (pin_files()).
  src$pins <- new.env(parent = emptyenv())
  src$requests <- 0
  src$rounds <- 0
  src$backend$start(src)
  src
}

# Whole files of a source, as stored, in a list named by file. A missing
# file is NULL where `missing_ok` (recycled) holds, an error otherwise. A
# local file is missing when no entry has its name (a directory counts as
# missing too); an entry that is there but cannot be read as a regular file
# (a dangling or looping link, a FIFO, a device) is an error naming it.
#
# `also` (remote sources only) are more requests to send in the same round,
# whose replies come back as the attribute "also" (NULL when they were not
# sent: every file was at hand, or the source is offline).
source_files <- function(src, names, missing_ok = FALSE, also = list()) {
  missing_ok <- rep_len(missing_ok, length(names))
  out <- src$backend$files(src, names, missing_ok, also)
  for (i in which(!missing_ok & vapply(out, is.null, TRUE))) not_found(src, names[i])
  out
}

# Stops because the file `name` of a source is missing, with a hint where
# the backend has one.
not_found <- function(src, name) src$backend$missing(src, name)

# Files of the source that are read later are taken to be those there now
# (see local_pin_files()); check_source() stops when one has been replaced
# since.
pin_files <- function(src, names) src$backend$pin(src, names)

check_source <- function(src) src$backend$check(src)

# Before a source is read: a write killed while it renamed its files into
# place under the prefix is finished (a server's files are the server's).
settle_source <- function(src) src$backend$settle(src$prefix)

# The catalogue (collections and sets) as open_database() reads it, with
# the files `others` in the same round: the backend's catalogue_files are
# bytes or paths (see parse_catalogue()), NULL where missing.
catalogue_files <- function(src) src$backend$catalogue

open_catalogue <- function(src, others) src$backend$open_catalogue(src, others)

# Reads the whole files `names` that the source does not hold yet, all at
# once, so that the loaders that need them one by one find them at hand.
prefetch <- function(src, names) src$backend$prefetch(src, names)

# The same before a query reads lines of the line files `lines` (a list of
# the 0-based lines it will read, named by file); `size_of(file)` gives the
# size of a line file by its range file.
prefetch_lines <- function(src, names, lines, size_of) src$backend$prefetch_lines(src, names, lines, size_of)

# The names of the entries in the folder of the prefix (NULL where the
# backend cannot list one), for finding gene-name files by their names.
source_entries <- function(src) src$backend$entries(src)

# The versions of the files `names` of a source (see provenance()).
source_versions <- function(src, names) src$backend$versions(src, names)

# Whether a query should search the texts the database holds since it was
# opened rather than read token files line by line (reads cost round trips).
search_held_texts <- function(src) src$backend$search_held
