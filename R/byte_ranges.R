#' Cut requested byte ranges out of fetched blocks
#'
#' When a file is read remotely, a few larger blocks of it are fetched and
#' the many small ranges that are wanted are then cut out of them. Given the
#' blocks with their positions and the wanted ranges (requests), this returns
#' the bytes of each request.
#'
#' Positions are 0-based byte offsets in the file, and every range is
#' half-open: a range with start `s` and end `e` covers the bytes `s` to
#' `e - 1` and has length `e - s`. This is an HTTP range `bytes=s-t` with
#' `e = t + 1`.
#'
#' Requests are served in order with one forward pass: each request is cut
#' from the first block, at or after the block of the previous request, that
#' encloses it (`block_starts[k] <= s` and `e <= block_ends[k]`). So blocks and
#' requests must both be sorted by position; a request that only an earlier
#' block encloses is not found.
#'
#' @param blocks A list of raw vectors, the bytes of each fetched block in
#'   block order. Other vectors are converted as by [as.raw()]; a value that
#'   is not a list goes through [as.list()] first.
#' @param block_starts,block_ends Integer vectors with one entry per block:
#'   the position of its first byte and the position one past its last byte.
#'   Block `k` must hold exactly `block_ends[k] - block_starts[k]` bytes.
#' @param request_starts,request_ends Integer vectors with one entry per
#'   request: the position of its first byte and the position one past its
#'   last byte, in ascending order of position. Numeric vectors are truncated
#'   to integers.
#'
#' @return An unnamed list with one raw vector per request, in request order.
#'
#' @section Errors:
#' A request that no block from the current one onward encloses raises
#' "failed to find an enclosing byte range for a requested range". Position
#' vectors of the wrong length, missing positions, a range that ends before
#' it starts, or a block whose length does not match its range raise an
#' error naming the block or request (counted from 1). These conditions have
#' the classes `std::runtime_error` and `C++Error` of the native library and
#' `tarvo_argument_error` and `tarvo_error`. An argument of an unusable kind
#' (a character vector of positions, a block that is not a raw or numeric
#' vector) raises `tarvo_argument_error` naming it before anything is cut.
#'
#' @examples
#' file <- charToRaw("0123456789abcdefghij")
#' # Two fetched blocks: bytes 0-5 and 10-19 of the file.
#' blocks <- list(file[1:6], file[11:20])
#' parts <- extract_sorted_byte_ranges(
#'   blocks,
#'   block_starts = c(0L, 10L), block_ends = c(6L, 20L),
#'   request_starts = c(1L, 4L, 12L), request_ends = c(3L, 6L, 15L)
#' )
#' vapply(parts, rawToChar, "")
#' @md
#' @export
extract_sorted_byte_ranges <- function(blocks, block_starts, block_ends, request_starts, request_ends) {
  if (!is.list(blocks) && !is.atomic(blocks) || is.data.frame(blocks)) {
    arg_error("blocks", " should be a list of raw vectors, not ", describe_value(blocks))
  }
  # Numbers are taken for bytes as R converts them, which only bytes survive
  # (others would become 0 with a warning).
  not_bytes <- function(b) {
    (is.numeric(b) || is.logical(b)) && (anyNA(b) || any(b < 0 | b > 255 | b != trunc(b)))
  }
  if (is.list(blocks)) {
    for (k in seq_along(blocks)) {
      b <- blocks[[k]]
      if (!is.null(b) && !is.raw(b) && !(is.atomic(b) && (is.numeric(b) || is.logical(b))) || not_bytes(b)) {
        arg_error("blocks", " should hold raw vectors, but block ", k, " is ", describe_value(b))
      }
    }
  } else if (!(is.raw(blocks) || is.numeric(blocks) || is.logical(blocks)) || not_bytes(blocks)) {
    arg_error("blocks", " should be a list of raw vectors, not ", describe_value(blocks))
  }
  positions <- list(block_starts = block_starts, block_ends = block_ends,
                    request_starts = request_starts, request_ends = request_ends)
  for (arg in names(positions)) {
    x <- positions[[arg]]
    if (!is.atomic(x) || !(is.numeric(x) || is.logical(x)) || is.object(x)) {
      arg_error(arg, " should be an integer vector of byte positions, not ", describe_value(x))
    }
    # Past R's integers a position would become NA, with a warning.
    if (is.double(x) && any(abs(x[!is.na(x)]) > .Machine$integer.max)) {
      arg_error(arg, " should hold byte positions within R's integers, not ", describe_value(x))
    }
  }
  tryCatch(with_native_errors(
    .Call(`_tarvo_extract_sorted_byte_ranges`, blocks, block_starts, block_ends, request_starts, request_ends),
    family = "argument"
  ), tarvo_argument_error = function(e) {
    if (is.null(e$arg)) e$arg <- byte_range_arg(conditionMessage(e))
    stop(e)
  })
}

# The argument that a message of the native byte-range routine is about,
# for the `arg` field of its argument errors: the positions it names, a
# block's length for "block k should have length", the requests when no
# block holds one.
byte_range_arg <- function(message) {
  named <- c("block_starts", "block_ends", "request_starts", "request_ends")
  found <- named[vapply(named, grepl, NA, x = message, fixed = TRUE)]
  if (length(found)) return(found[1])
  if (grepl("^block [0-9]+ should have length", message)) return("blocks")
  if (grepl("^block [0-9]+ should not end", message)) return("block_ends")
  if (grepl("^request [0-9]+ should not end", message)) return("request_ends")
  if (grepl("requested range", message, fixed = TRUE)) return("request_starts")
  "blocks"
}

#' Split a multipart/byteranges response body into its parts
#'
#' A server that answers a request for several byte ranges at once replies
#' with status 206 and a `multipart/byteranges` body. This splits such a
#' body, already fetched, into the bytes of its parts, each carrying its
#' part headers (such as `Content-Range`) as attributes.
#'
#' The body is read strictly, byte for byte: optional preamble lines ended by
#' CR LF; the delimiter `--boundary` at the start of a line; after each
#' delimiter either `--` (the end: anything after it is ignored) or optional
#' spaces, CR LF and a part. A part is header lines `Name: value` each ended
#' by CR LF (exactly one space after the colon; the value runs to the first
#' CR), an empty line, and the part's bytes up to the first CR LF that is
#' followed by the delimiter. Nothing is case-folded, trimmed or decoded, and
#' no header is interpreted: the `Content-Range` of each part is for the
#' caller to check.
#'
#' @param body A raw vector, the complete response body. Logical and numeric
#'   vectors are converted as by [as.raw()].
#' @param boundary A single string, the `boundary` parameter of the
#'   response's `Content-Type`, without quotes.
#'
#' @return An unnamed list with one raw vector per part, in body order. Each
#'   header of a part is an attribute of its raw vector, named exactly as the
#'   header (case kept), with the value as a single string; when a name
#'   occurs twice in one part, the later value is kept. A body whose first
#'   delimiter is the closing one gives an empty list.
#'
#' @section Errors:
#' The first violation raises an error of class `std::runtime_error`;
#' positions in messages are 0-based byte offsets into `body`:
#' * "premature termination of multipart body" when no line starts with the
#'   delimiter or the body ends before the closing delimiter;
#' * "boundary marker should be followed by a CRLF at position N";
#' * "each header name should be followed by a space at position N";
#' * "header lines should be followed by a CRLF at position N";
#' * "end of header lines should be marked by an empty line at position N";
#' * for a header that cannot be an attribute: an empty name, a name longer
#'   than 10000 bytes, a NUL byte in a name or value, or a name that R gives
#'   a special meaning as an attribute (`names`, `dim`, `dimnames`, `class`,
#'   `tsp`, `comment`, `row.names`, `levels`, `srcref`, `srcfile`,
#'   `wholeSrcref`), for example "header name 'class' has a special meaning
#'   as an R attribute at position N". Such headers are rejected, never
#'   renamed. These are checked once the whole body has been read.
#'
#' These conditions have the classes `std::runtime_error` and `C++Error` of
#' the native library and `tarvo_validation_error` and `tarvo_error`. An
#' unusable argument (a `body` that is not a raw vector, a `boundary` that
#' is not a single string) raises `tarvo_argument_error` naming it.
#'
#' @examples
#' crlf <- "\r\n"
#' body <- charToRaw(paste0(
#'   "--SEP", crlf,
#'   "Content-Type: text/plain", crlf,
#'   "Content-Range: bytes 0-4/20", crlf, crlf,
#'   "hello", crlf,
#'   "--SEP", crlf,
#'   "Content-Range: bytes 15-19/20", crlf, crlf,
#'   "world", crlf,
#'   "--SEP--", crlf
#' ))
#' parts <- parse_multipart_ranges(body, "SEP")
#' vapply(parts, rawToChar, "")
#' vapply(parts, attr, "", which = "Content-Range")
#' @md
#' @export
parse_multipart_ranges <- function(body, boundary) {
  if (!is.raw(body)) arg_error("body", " should be a raw vector, not ", describe_value(body))
  if (!is.character(boundary) || length(boundary) != 1L || is.na(boundary)) {
    arg_error("boundary", " should be a single string, not ", describe_value(boundary))
  }
  with_native_errors(.Call(`_tarvo_parse_multipart_ranges`, body, boundary))
}
