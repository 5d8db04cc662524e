#' Options of tarvo
#'
#' tarvo reads these options, set with [options()]; each has a default that
#' needs no setting.
#'
#' \describe{
#'   \item{`tarvo.cache`}{The default of [open_database()]'s `cache`: `FALSE`
#'     (the default) for no disk cache, `TRUE` for the user cache directory
#'     (`tools::R_user_dir("tarvo", "cache")`) or a directory. See
#'     [cache_info()] and [cache_clear()].}
#'   \item{`tarvo.progress`}{The default of [open_database()]'s `progress`:
#'     show the progress of downloads that take more than two seconds. By
#'     default only in interactive sessions.}
#'   \item{`tarvo.timeout`}{Seconds (default 30) that a server may take to
#'     accept a connection, and then at any point to send anything, before it
#'     is taken to have stopped answering: the query then fails with a
#'     `tarvo_remote_error` saying so. A server that sends less than 1024
#'     bytes a second for that long counts as silent too (a drip is a stall);
#'     see also `tarvo.deadline`.}
#'   \item{`tarvo.retries`}{How many times (default 3, at most 100) one
#'     request is tried again after a transient failure: a connection reset,
#'     an empty or cut-short reply, or HTTP 429, 502, 503 or 504. Waits
#'     between tries start at half a second and double; a `Retry-After`
#'     header of up to 60 seconds is waited for instead (a longer one ends
#'     the tries). 0 turns retries off.}
#'   \item{`tarvo.max_inflated_bytes`}{The most bytes (default 33554432, 32
#'     MiB) that a gzip file may decompress to, or a remote file may be long,
#'     where nothing the database declares bounds it: a gene-name file, a
#'     range file whose indexed file is missing, a remote file of unknown
#'     size. A file that goes past it fails with an error naming it, so that
#'     a gzip bomb or an endless file cannot fill memory. Remote files of
#'     unknown size fetched together (the files read when a database is
#'     opened, the gene-name files a query needs) share it. Raise it for
#'     larger gene-name files. It also bounds the genes of a database that
#'     [write_database()] writes (half this many: each takes at least two
#'     bytes of a range file).}
#'   \item{`tarvo.deadline`}{Seconds (default 600) that one HTTP request may
#'     take in all, however steadily the server sends; past it the request
#'     fails as a server that stopped answering does.}
#'   \item{`tarvo.curl_options`}{A named list of libcurl options (see
#'     [curl::curl_options()]) added to every request, for example
#'     `list(cainfo = "my-ca.pem")` to trust a private certificate
#'     authority (a server whose certificate cannot be verified otherwise
#'     raises a `tarvo_tls_error`; see [tarvo-errors]), or a proxy. The
#'     options that keep transfers bounded (the body limit, identity
#'     encoding, and http and https as the only schemes) cannot be
#'     changed. Default: none.}
#'   \item{`tarvo.max_download`}{The most bytes (default 16 GiB) that
#'     [validate_database_files()] fetches for a database on a server, which
#'     it validates whole.}
#'   \item{`tarvo.max_gmt_bytes`}{The most bytes of text (default 4 GiB)
#'     that [read_gmt()] and [import_gmt()] take from one GMT file, after
#'     decompression; a file that holds more fails with an error naming it,
#'     so that a compressed bomb cannot fill memory.}
#' }
#'
#' @name tarvo-options
#' @aliases tarvo.cache tarvo.progress tarvo.timeout tarvo.retries tarvo.max_inflated_bytes tarvo.deadline
#'   tarvo.curl_options tarvo.max_download tarvo.max_gmt_bytes
#' @examples
#' # Give up on a server that sends nothing for 5 seconds, and try twice more.
#' old <- options(tarvo.timeout = 5, tarvo.retries = 2)
#' options(old)
#' @md
NULL

# The bound of tarvo.max_inflated_bytes, as a double (it may pass
# .Machine$integer.max).
max_inflated_bytes <- function() {
  n <- getOption("tarvo.max_inflated_bytes", 33554432)
  if (!is.numeric(n) || is.object(n) || length(n) != 1L || is.na(n) || n < 1 || n > 2^53 || n != trunc(n)) {
    arg_error("tarvo.max_inflated_bytes", " (an option) should be a whole number of bytes from 1 to 2^53, not ",
              describe_value(n))
  }
  as.numeric(n)
}
