# Checks of arguments shared by the exported functions: every entry point
# takes its arguments through these, so that whatever a caller passes (NA,
# a function, strings marked as bytes or holding bytes that are not UTF-8,
# a URL where a folder is meant, an object that looks like a database) ends
# in a tarvo_argument_error naming the argument and what it got, before R's
# own functions meet it. Each returns the argument in the form the callers
# use.

# A single string (not NA) as valid UTF-8 text. `what` says what it should
# be, for the message.
check_string <- function(x, arg, what = "a single string", empty = TRUE) {
  if (!is.character(x) || length(x) != 1L || is.na(x) || (!empty && !nzchar(x))) {
    arg_error(arg, " should be ", what, ", not ", describe_value(x))
  }
  x <- utf8_text(x)
  if (!validUTF8(x)) {
    arg_error(arg, " should be ", what, ", but holds bytes that are not UTF-8 text: ", describe_value(x))
  }
  x
}

# Schemes of URLs: what a local path never starts with.
url_scheme <- function(x) {
  scheme <- regmatches(x, regexpr("^[A-Za-z][A-Za-z0-9+.-]*://", x))
  if (length(scheme)) tolower(sub("://$", "", scheme)) else ""
}

# A local path (or prefix) given as `arg`: a single string of text, no
# longer than a path can be, with a leading `~` expanded. A file:// URL is
# refused with the path it stands for; other URLs where `urls` is FALSE
# (writers, which write local files only).
check_path <- function(x, arg, what = "a single file path", empty = FALSE, urls = FALSE) {
  x <- check_string(x, arg, what, empty)
  scheme <- url_scheme(x)
  if (scheme == "file") {
    arg_error(arg, " is the URL \"", shown_text(x), "\": give the path itself, \"",
              shown_text(utils::URLdecode(sub("^file://(localhost)?", "", x, ignore.case = TRUE)), Inf), "\"")
  }
  if (nzchar(scheme) && !urls) {
    arg_error(arg, " is the URL \"", shown_text(x), "\", but files are written only to local paths: write to ",
              "a local folder and copy the files to the server")
  }
  # PATH_MAX of Linux; longer paths fail in every file function anyway.
  if (nchar(x, "bytes") > 4096L) {
    arg_error(arg, " is a string of ", nchar(x, "bytes"), " bytes, longer than a path can be")
  }
  # The native code opens files by the bytes of their names, which are the
  # session's encoding (UTF-8 nearly everywhere).
  if (!isTRUE(l10n_info()[["UTF-8"]])) {
    if (is.na(iconv(x, "UTF-8", ""))) {
      arg_error(arg, " is ", describe_value(x), ", which cannot be a file name in this R session's encoding")
    }
    x <- enc2native(x)
  }
  if (nzchar(scheme)) x else path.expand(x)
}

# A path prefix: a single string (possibly empty: file names in the working
# directory), with a leading `~` expanded. Writers (`write = TRUE`) refuse
# URLs, which the validators take.
check_prefix <- function(prefix, arg = "prefix", write = FALSE) {
  check_path(prefix, arg, "a single string", empty = TRUE, urls = !write)
}

# A count given by the caller: a single whole number from 0 to
# .Machine$integer.max, returned as an integer.
check_count <- function(x, arg) {
  if (!is.numeric(x) || is.object(x) || length(x) != 1L || is.na(x) ||
      x < 0 || x > .Machine$integer.max || x != trunc(x)) {
    arg_error(arg, " should be a single whole number from 0 to ", .Machine$integer.max,
              ", not ", describe_value(x))
  }
  as.integer(x)
}

# A single TRUE or FALSE.
check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    arg_error(arg, " should be TRUE or FALSE, not ", describe_value(x))
  }
  x
}

# A method of p.adjust(), by its exact name.
check_p_adjust <- function(x, arg = "p_adjust") {
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% stats::p.adjust.methods) {
    arg_error(arg, " should be one of ", list_items(stats::p.adjust.methods), " (see p.adjust()), not ",
              describe_value(x))
  }
  x
}

# The number of genes of a database to be written. Every gene has a line of
# at least two bytes ("0\n") in gene2set.tsv.ranges.gz, which readers and
# validation inflate no further than the option tarvo.max_inflated_bytes:
# more genes than that allows make files that nothing could read, and the
# writer would take memory and disk for each of them.
check_num_genes <- function(x, arg = "num_genes") {
  n <- check_count(x, arg)
  bound <- max_inflated_bytes()
  most <- floor(bound / 2)
  if (n > most) {
    arg_error(arg, " is ", n, ", more genes than a database read within the option tarvo.max_inflated_bytes (",
              format(bound, scientific = FALSE), " bytes) can have: each takes at least 2 bytes of ",
              "'", db_file("gene_sets", "range file"), "', so at most ", format(most, scientific = FALSE),
              "; raise the option to write a database of more genes")
  }
  n
}

# The most rows a print method shows: a whole number from 0, or Inf.
check_rows <- function(n, arg = "n") {
  if (!is.numeric(n) || is.object(n) || length(n) != 1L || is.na(n) || n < 0 || (is.finite(n) && n != trunc(n))) {
    arg_error(arg, " should be a single whole number of rows from 0, or Inf, not ", describe_value(n))
  }
  min(n, .Machine$integer.max)
}

# The width a print method fits its lines in, kept within what
# options(width) takes.
check_width <- function(width, arg = "width") {
  if (!is.numeric(width) || is.object(width) || length(width) != 1L || is.na(width) || width < 1) {
    arg_error(arg, " should be a single number of characters, not ", describe_value(width))
  }
  as.integer(min(max(20, width), 10000))
}

# One of `choices` (a unique start of one is enough); the first for the
# vector of them, a function's default.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1])
  k <- if (is.character(x) && !is.object(x) && length(x) == 1L && !is.na(x)) pmatch(utf8_text(x), choices) else NA
  if (is.na(k)) {
    arg_error(arg, " should be ", paste0("\"", choices, "\"", collapse = " or "), ", not ", describe_value(x))
  }
  choices[k]
}

# The names in a directory that are UTF-8 text. A name may be any bytes,
# but one that is not text is none of the files the package looks for
# (their names start with prefixes checked to be text), and R's string
# functions stop at it.
dir_entries <- function(dir) {
  entries <- list.files(dir, all.files = TRUE, no.. = TRUE)
  entries[validUTF8(entries)]
}

# Gene identifier types name files ("gene-type-<type>.tsv.gz", and their
# temporaries with some 40 characters more), whose names file systems end
# at 255 bytes.
max_type_chars <- 128L

is_gene_type <- function(x) {
  is.character(x) & !is.na(x) & grepl("^[A-Za-z0-9]+$", x, useBytes = TRUE) & nchar(x, "bytes") <= max_type_chars
}

# Whether the file system has an entry named `path`: a file, or a link even
# when it leads nowhere.
entry_exists <- function(path) {
  if (file.exists(path)) return(TRUE)
  link <- Sys.readlink(path)
  !is.na(link) && nzchar(link)
}
