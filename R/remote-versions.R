# Which version of a remote file is read. A file's validator is what
# identifies one version of it: its ETag, its Last-Modified date and its
# length, as the server gave them with the first reply for it. Every later
# reply for the file is compared with it (and a range request carries it in
# If-Range), so that a file that changed while a database was open is
# noticed instead of read as a mix of two versions.

session_validators <- new.env(parent = emptyenv())

# Forgets the validators learned for the files under `prefix` (with the
# session's copies of them; see session_drop()).
forget_validators <- function(prefix) {
  keys <- ls(session_validators, all.names = TRUE)
  rm(list = keys[startsWith(keys, prefix)], envir = session_validators)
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
