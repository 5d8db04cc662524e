#' Errors raised by tarvo
#'
#' Every error that a tarvo function raises is an R condition of class
#' `tarvo_error`, so one handler catches them all:
#' `tryCatch(expr, tarvo_error = function(e) ...)`. A subclass tells the
#' family:
#'
#' \describe{
#'   \item{`tarvo_argument_error`}{An unusable argument, found before any
#'     file is read or any request sent. The field `arg` names the
#'     argument; the message starts with it and says what was given. Strings
#'     marked as bytes are taken as UTF-8; a path holding bytes that are not
#'     text, a URL given to a writer, and an object of a tarvo class that
#'     the package did not make (such as a list given the class
#'     `tarvo_database`) are argument errors.}
#'   \item{`tarvo_validation_error`}{A database, gene-name or GMT file that
#'     breaks the format, found by [validate_database_files()] or
#'     [validate_gene_files()] (their conditions keep the classes of the
#'     native validator too: `std::runtime_error` or another C++ exception
#'     class, and `C++Error`), or while reading a database for a query or
#'     GMT files. The field `file` names the file where known, and `line`
#'     the line in it, counted from 1 (`NA` for a fault of the whole
#'     file).}
#'   \item{`tarvo_write_error`}{A database or gene-name file that cannot be
#'     written: an existing database without `overwrite = TRUE`, a prefix
#'     locked by another writer, a file system failure.}
#'   \item{`tarvo_remote_error`}{A server that cannot be reached, stops
#'     answering, or answers with an error status or a malformed reply (the
#'     field `url` names the file where known).}
#'   \item{`tarvo_changed_error`}{A remote file that changed while the
#'     database was open, or a local file replaced or rewritten since it was
#'     opened (the field `file` names it); also a `tarvo_remote_error`.
#'     Reopen the database (with `refresh = TRUE` for a remote one).}
#'   \item{`tarvo_tls_error`}{The TLS handshake with an `https://` server
#'     failed, most often because its certificate could not be verified
#'     (self-signed, signed by a private authority, expired, or for another
#'     name); also a `tarvo_remote_error`. The message names the problem. A
#'     private certificate authority is trusted with the option
#'     `tarvo.curl_options` (see [tarvo-options]), e.g.
#'     `options(tarvo.curl_options = list(cainfo = "ca.pem"))`. A database
#'     is never opened from the disk cache after a TLS failure.}
#'   \item{`tarvo_dependency_error`}{A suggested package that a function
#'     needs is not installed: GSEABase for [as_gene_set_collection()],
#'     ggplot2 for [plot.tarvo_overlap()], DOSE for [as_enrich_result()].
#'     The field `package` names it where known; the message says how to
#'     install it.}
#' }
#'
#' Errors carry no call: the message names the argument, file or URL.
#'
#' @examples
#' prefix <- file.path(tempdir(), "no-such-database", "")
#' e <- tryCatch(validate_database_files(prefix, 10), tarvo_error = identity)
#' class(e)
#' conditionMessage(e)
#' e <- tryCatch(validate_database_files(prefix, -1), tarvo_error = identity)
#' class(e)
#' e$arg
#' @name tarvo-errors
#' @md
NULL

# Conditions raised by tarvo. Every error inherits `tarvo_error`, with one
# subclass per family, so that a caller can catch any tarvo failure in one
# handler or one family in particular:
#
#   tarvo_argument_error    an unusable argument (names the argument: `arg`)
#   tarvo_validation_error  a database or gene-name file that breaks the
#                           format (found by the validator, the reader or the
#                           format checks of the writer; `file` and `line`
#                           where known)
#   tarvo_write_error       a database or file that cannot be written
#   tarvo_remote_error      a server that cannot be reached or answers with
#                           an error or a malformed reply (`url` where known)
#   tarvo_changed_error     a remote file that changed while it was in use;
#                           also a tarvo_remote_error
#   tarvo_tls_error         a TLS handshake or server certificate that failed;
#                           also a tarvo_remote_error
#
# Errors carry no call: the message says what went wrong and where.

tarvo_condition <- function(message, classes, fields = list()) {
  structure(
    class = c(classes, "tarvo_error", "error", "condition"),
    c(list(message = message, call = NULL), fields)
  )
}

# Raises an error of the family `family` ("argument", "validation", "write",
# "remote", "changed" or "tls"). The message is the pieces of `...` pasted
# together; named arguments of `...` whose names are in `fields` are kept on
# the condition instead.
tarvo_abort <- function(family, ..., .fields = list()) {
  classes <- switch(family,
    argument = "tarvo_argument_error",
    validation = "tarvo_validation_error",
    write = "tarvo_write_error",
    remote = "tarvo_remote_error",
    changed = c("tarvo_changed_error", "tarvo_remote_error"),
    tls = c("tarvo_tls_error", "tarvo_remote_error"),
    stop("unknown error family '", family, "'")
  )
  stop(tarvo_condition(paste0(...), classes, .fields))
}

# An unusable argument `arg`: the message is `arg` in quotes followed by the
# pieces of `...`, e.g. arg_error("num_genes", " should be a single count, not ", got).
arg_error <- function(arg, ...) {
  tarvo_abort("argument", "'", arg, "'", ..., .fields = list(arg = arg))
}

# `line` (from 1; NA for a fault of the whole file) goes with `file` where
# the fault was found in one.
validation_error <- function(..., file = NULL, line = NULL) {
  tarvo_abort("validation", ..., .fields = c(list(file = file), if (!is.null(line)) list(line = line)))
}

write_error <- function(..., file = NULL) {
  tarvo_abort("write", ..., .fields = list(file = file))
}

remote_error <- function(..., url = NULL) {
  tarvo_abort("remote", ..., .fields = list(url = url))
}

changed_error <- function(..., url = NULL, file = NULL) {
  tarvo_abort("changed", ..., .fields = c(list(url = url), if (!is.null(file)) list(file = file)))
}

tls_error <- function(..., url = NULL) {
  tarvo_abort("tls", ..., .fields = list(url = url))
}

# A short description of a value for messages: "a character vector of
# length 2", "NA", "the number -1", "NULL".
describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) == 1L && is.atomic(x) && (!is.object(x) || is.factor(x))) {
    if (is.na(x)) return("NA")
    if (is.character(x) || is.factor(x)) return(paste0("the string \"", shown_text(x), "\""))
    if (is.numeric(x)) return(paste0("the number ", format(x)))
    if (is.logical(x)) return(if (x) "TRUE" else "FALSE")
  }
  kind <- if (is.data.frame(x)) "a data frame" else paste0(class(x)[1], " ", if (is.atomic(x)) "vector" else "object")
  if (!is.data.frame(x)) kind <- paste0(if (grepl("^[aeiouAEIOU]", kind)) "an " else "a ", kind)
  paste0(kind, " of length ", length(x))
}

# A string as a message can show it: control characters escaped, bytes
# that are not UTF-8 as <ff>, and a string longer than `most` characters
# cut.
shown_text <- function(x, most = 60L) {
  if (is.na(x)) return("NA")
  x <- utf8_text(as.character(x))
  if (!validUTF8(x)) x <- iconv(x, "UTF-8", "UTF-8", sub = "byte")
  n <- nchar(x)
  if (n > most) x <- paste0(substr(x, 1L, most - 10L), "...")
  x <- encodeString(x)
  Encoding(x) <- "UTF-8"
  x
}

# Runs `expr` (a call into the native library) and re-raises its errors as
# tarvo conditions of the family `family`, keeping the message, the fields
# and the classes the native library gave them (such as
# `std::runtime_error` and `C++Error`) in front of the tarvo classes.
with_native_errors <- function(expr, family = "validation") {
  tryCatch(expr, error = function(e) {
    if (inherits(e, "tarvo_error")) stop(e)
    own <- setdiff(class(e), c("error", "condition"))
    fam <- switch(family, validation = "tarvo_validation_error", argument = "tarvo_argument_error",
                  write = "tarvo_write_error")
    class(e) <- c(own, fam, "tarvo_error", "error", "condition")
    e$call <- NULL
    stop(e)
  })
}

# Strings as UTF-8, the form the package compares and writes: factors by
# their labels, strings marked as bytes taken to hold UTF-8 (R refuses to
# translate them, so every later paste(), match() or file name would fail
# on them), latin1 strings and native ones of other locales converted.
# Bytes that are not text stay as they are, marked UTF-8, for the callers
# that refuse them: enc2utf8() would turn a native byte 0xff into the text
# "<ff>", a different file name.
utf8_text <- function(x) {
  # Without its class, so that no method of it (such as `[`) runs.
  if (is.object(x)) x <- as.character(x)
  encoding <- Encoding(x)
  latin1 <- encoding == "latin1"
  if (any(latin1)) x[latin1] <- enc2utf8(x[latin1])
  native <- encoding == "unknown" & !is.na(x)
  if (!isTRUE(l10n_info()[["UTF-8"]]) && any(native)) {
    converted <- iconv(x[native], "", "UTF-8")
    x[native][!is.na(converted)] <- converted[!is.na(converted)]
  }
  as_is <- !latin1 & !is.na(x) & Encoding(x) != "UTF-8"
  if (any(as_is)) {
    marked <- x[as_is]
    Encoding(marked) <- "UTF-8"
    x[as_is] <- marked
  }
  x
}

# At most `max` items of `x`, quoted and separated by commas, with "..." for
# the rest.
list_items <- function(x, max = 10L) {
  shown <- ifelse(is.na(x), "NA", paste0("'", x, "'"))
  paste0(paste(utils::head(shown, max), collapse = ", "), if (length(x) > max) ", ...")
}

# Raises a warning of class `class` (also a `tarvo_warning`), with `fields`
# kept on the condition.
tarvo_warning <- function(class, ..., fields = list()) {
  cond <- structure(class = c(class, "tarvo_warning", "warning", "condition"),
                    c(list(message = paste0(...), call = NULL), fields))
  warning(cond)
}

# A condition of class `class` (also a `tarvo_message`) that says `...`;
# suppressMessages() and handlers of either class catch it.
tarvo_message <- function(class, ..., fields = list()) {
  cond <- structure(class = c(class, "tarvo_message", "message", "condition"),
                    c(list(message = paste0(..., "\n"), call = NULL), fields))
  message(cond)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

format_bytes <- function(x) {
  if (x >= 1048576) sprintf("%.1f MB", x / 1048576) else sprintf("%.0f kB", x / 1024)
}
