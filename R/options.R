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
#'     `tarvo_remote_error` saying so. A slow server that keeps sending is
#'     never cut off.}
#'   \item{`tarvo.retries`}{How many times (default 3, at most 100) one
#'     request is tried again after a transient failure: a connection reset,
#'     an empty or cut-short reply, or HTTP 429, 502, 503 or 504. Waits
#'     between tries start at half a second and double; a `Retry-After`
#'     header of up to 60 seconds is waited for instead (a longer one ends
#'     the tries). 0 turns retries off.}
#'   \item{`tarvo.curl_options`}{A named list of libcurl options (see
#'     [curl::curl_options()]) added to every request, for example
#'     `list(cainfo = "my-ca.pem")` to trust a private certificate
#'     authority, or a proxy. Default: none.}
#'   \item{`tarvo.max_download`}{The most bytes (default 16 GiB) that
#'     [validate_database_files()] fetches for a database on a server, which
#'     it validates whole.}
#' }
#'
#' @name tarvo-options
#' @aliases tarvo.cache tarvo.progress tarvo.timeout tarvo.retries tarvo.curl_options tarvo.max_download
#' @examples
#' # Give up on a server that sends nothing for 5 seconds, and try twice more.
#' old <- options(tarvo.timeout = 5, tarvo.retries = 2)
#' options(old)
#' @md
NULL
