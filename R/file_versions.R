# Which version of a remote file is read. A file's validator is what
# identifies one version of it: its ETag, its Last-Modified date and its
# length, as the server gave them with the first reply for it. Every later
# reply for the file is compared with it (and a range request carries it in
# If-Range), so that a file that changed while a database was open is
# noticed instead of read as a mix of two versions.

session_validators <- new.env(parent = emptyenv())

# The validator of a reply: ETag and Last-Modified (NULL when absent) and
# the file's length (from Content-Range, or from Content-Length for a whole
# file; NA when unknown).
reply_validator <- function(reply) {
  length <- NA_real_
  range <- parse_content_range(header_value(reply, "content-range"))
  if (!is.null(range)) {
    length <- range$total
  } else if (reply$status == 200L) {
    n <- suppressWarnings(as.numeric(header_value(reply, "content-length")))
    if (length(n) == 1L && !is.na(n) && is.null(header_value(reply, "content-encoding"))) length <- n
    if (is.null(reply$error) && is.na(length)) length <- body_bytes(reply)
  }
  list(etag = header_value(reply, "etag"), last_modified = header_value(reply, "last-modified"), length = length)
}

# Whether two validators can be of the same version: no field that both
# have differs.
validators_agree <- function(a, b) {
  differs <- function(x, y) !is.null(x) && !is.null(y) && !is.na(x) && !is.na(y) && !identical(x, y)
  !(differs(a$etag, b$etag) || differs(a$last_modified, b$last_modified) || differs(a$length, b$length))
}

# What a conditional range request can name the version by: a strong ETag,
# else the Last-Modified date; NULL when neither is known.
if_range_value <- function(v) {
  if (!is.null(v$etag) && !startsWith(v$etag, "W/")) return(v$etag)
  v$last_modified
}

describe_difference <- function(old, new) {
  what <- character(0)
  if (!is.null(old$etag) && !is.null(new$etag) && !identical(old$etag, new$etag)) {
    what <- c(what, paste0("ETag ", old$etag, " became ", new$etag))
  }
  if (!is.null(old$last_modified) && !is.null(new$last_modified) && !identical(old$last_modified, new$last_modified)) {
    what <- c(what, paste0("Last-Modified '", old$last_modified, "' became '", new$last_modified, "'"))
  }
  if (!is.na(old$length) && !is.na(new$length) && old$length != new$length) {
    what <- c(what, paste0(format(old$length, scientific = FALSE), " bytes became ",
                           format(new$length, scientific = FALSE)))
  }
  paste(what, collapse = ", ")
}

# The validator a source holds for `url` (NULL when none yet). A source
# starts with the validators the session knew under its prefix when it was
# created, so that a database opened again without `refresh` keeps to the
# versions the session's copies come from.
known_validator <- function(src, url) src$validators[[url]]

# Compares the validator `v` of a reply (or of a session copy) with what the
# source knows of `url`, and stops with a changed error when they differ;
# learns it when the source knew nothing yet.
check_validator <- function(src, url, v) {
  known <- known_validator(src, url)
  if (is.null(known)) {
    if (!is.null(v$etag) || !is.null(v$last_modified) || !is.na(v$length)) {
      assign(url, v, envir = src$validators)
      if (!isTRUE(src$offline) && !exists(url, envir = session_validators, inherits = FALSE)) {
        assign(url, v, envir = session_validators)
      }
    }
    return(invisible(TRUE))
  }
  if (!validators_agree(known, v)) changed_file(src, url, describe_difference(known, v))
  invisible(TRUE)
}

# Stops because a remote file is no longer the version the database was
# opened with. The session's copies and validators under the database's
# prefix are dropped, so opening it again reads everything afresh.
changed_file <- function(src, url, detail) {
  session_drop(src$prefix)
  changed_error("'", url, "' has changed on the server since the database was opened",
                if (nzchar(detail)) paste0(" (", detail, ")") else "",
                "; open the database again with open_database(\"", src$prefix, "\", refresh = TRUE)", url = url)
}
