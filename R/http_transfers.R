# HTTP through the curl package: concurrent GET requests, their replies,
# the retries of transient failures, and the progress shown while they run.
#
# Every request asks for identity encoding: with a compressed reply, byte
# ranges would refer to the compressed bytes.

# Most requests that run at once, in total and per host.
http_connections <- 6L

# The connections to a host that are still open from one round of requests
# to the next: libcurl keeps at most four idle connections for each
# transfer under way, so after a round of one request it has closed all but
# four. A round of more requests than that opens new connections, each a
# round trip later than the others.
http_kept_connections <- 4L

# The seconds a server may take to accept a connection, and then to send
# anything at all, before it is taken to have stopped answering.
http_timeout <- function() {
  t <- getOption("tarvo.timeout", 30)
  if (!is.numeric(t) || length(t) != 1L || is.na(t) || t <= 0 || !is.finite(t)) {
    arg_error("tarvo.timeout", " (an option) should be a positive number of seconds, not ", describe_value(t))
  }
  as.numeric(t)
}

# libcurl options the user adds to every request (see ?`tarvo-options`).
http_curl_options <- function() {
  o <- getOption("tarvo.curl_options")
  if (is.null(o)) return(NULL)
  if (!is.list(o) || (length(o) && (is.null(names(o)) || any(!nzchar(names(o)))))) {
    arg_error("tarvo.curl_options", " (an option) should be a named list of libcurl options, not ", describe_value(o))
  }
  o
}

# The seconds one request may take in all, however steadily the server sends.
http_deadline <- function() {
  t <- getOption("tarvo.deadline", 600)
  if (!is.numeric(t) || length(t) != 1L || is.na(t) || t <= 0 || !is.finite(t)) {
    arg_error("tarvo.deadline", " (an option) should be a positive number of seconds, not ", describe_value(t))
  }
  as.numeric(t)
}

# The slowest a server may send, in bytes a second, for tarvo.timeout
# seconds on end: below it, a server that drips a byte now and then is
# taken to have stopped answering, as one that sends nothing is.
http_low_speed <- 1024L

# How often one request is tried again after a transient failure.
http_retries <- function() {
  n <- getOption("tarvo.retries", 3L)
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 0 || n != round(n) || n > 100) {
    arg_error("tarvo.retries", " (an option) should be a whole number of retries from 0 to 100, not ", describe_value(n))
  }
  as.integer(n)
}

# The longest wait between tries that a Retry-After header can ask for; a
# server asking for more is not waited for.
http_longest_wait <- 60

# Runs the requests of `jobs` concurrently and returns one reply per job,
# in job order. A job is a list with `url`, optional `headers` (a named
# character vector) and optional `limit` (the largest body accepted, in
# bytes, by default the option tarvo.max_inflated_bytes; libcurl stops
# before the body when the announced length is above it, and the transfer
# is stopped as soon as more than that came). A reply is a list with
# `status` (0 when no reply came), `headers` (a list with lower-case
# names), `body` (raw), `error` (NULL, or libcurl's message when the
# transfer failed), `timeout` (the transfer stopped because the server sent
# nothing, or too little, for the time allowed, or went past the deadline;
# `slow` and `deadline` tell which) and `too_large` (stopped for the body
# limit).
#
# GET is idempotent, so transient failures are tried again, up to
# http_retries() times per job, all jobs of a round together after the
# longest wait any of them needs: a connection reset or an empty reply,
# HTTP 429, 502, 503 and 504 (after the wait of a Retry-After header, else
# after an exponential backoff), and a reply cut short, which is resumed
# with a range request for the bytes still missing when the server's
# validator allows it (If-Range), and asked for again otherwise. A server
# that stops answering is not tried again: its time has been given.
# Requests are counted in `src$requests`, and the rounds they went out in
# (what a query waits a round trip for each) in `src$rounds`.
http_run <- function(src, jobs) {
  timeout <- http_timeout()
  retries <- http_retries()
  default_limit <- max_inflated_bytes()
  jobs <- lapply(jobs, function(job) {
    if (is.null(job$limit)) job$limit <- default_limit
    job
  })
  replies <- vector("list", length(jobs))
  sent <- jobs
  partial <- vector("list", length(jobs))
  tries <- integer(length(jobs))
  todo <- seq_along(jobs)
  while (length(todo)) {
    got <- http_round(src, sent[todo], timeout)
    again <- integer(0)
    wait <- 0
    for (j in seq_along(todo)) {
      k <- todo[j]
      reply <- got[[j]]
      if (!is.null(partial[[k]])) {
        reply <- join_resumed(partial[[k]], reply, sent[[k]])
        partial[k] <- list(NULL)
      }
      retry <- if (tries[k] < retries) transient(reply, jobs[[k]]) else NULL
      if (is.null(retry)) {
        replies[[k]] <- reply
        next
      }
      tries[k] <- tries[k] + 1L
      if (is.null(retry$resume)) {
        sent[[k]] <- jobs[[k]]
      } else {
        sent[[k]] <- retry$resume
        partial[[k]] <- reply
      }
      backoff <- if (is.null(retry$wait)) 0.5 * 2^(tries[k] - 1L) else retry$wait
      wait <- max(wait, backoff)
      again <- c(again, k)
    }
    if (length(again)) Sys.sleep(wait)
    todo <- again
  }
  replies
}

# One round of concurrent requests, without retries.
http_round <- function(src, jobs, timeout) {
  # One pool per source, so that connections (and TLS sessions) are reused
  # from one query to the next.
  if (is.null(src$pool)) src$pool <- curl::new_pool(total_con = http_connections, host_con = http_connections)
  pool <- src$pool
  options <- http_curl_options()
  replies <- vector("list", length(jobs))
  meter <- progress_meter(src$progress, length(jobs))
  for (i in seq_along(jobs)) {
    local({
      k <- i
      chunks <- list()
      # libcurl's own low-speed check averages over several seconds, so a
      # server that stops half way through a reply would be given several
      # seconds more: the transfer is watched here instead, and stopped
      # once nothing came for `timeout` seconds.
      stalled <- FALSE
      last_bytes <- -1
      # Seconds as plain numbers: the watch runs many times a transfer, and
      # difftime() would cost more than the rest of it.
      last_time <- as.numeric(Sys.time())
      # A body past the job's limit is neither kept nor waited for.
      limit <- jobs[[k]]$limit
      received <- 0
      over <- FALSE
      watch <- function(down, up) {
        now <- as.numeric(Sys.time())
        if (over || down[2] > limit) {
          over <<- TRUE
          return(FALSE)
        }
        if (down[2] != last_bytes) {
          last_bytes <<- down[2]
          last_time <<- now
        } else if (now - last_time >= timeout) {
          stalled <<- TRUE
          return(FALSE)
        }
        meter$update(k, down)
      }
      handle <- http_handle(jobs[[k]], watch, timeout, options)
      finish <- function(error) {
        data <- curl::handle_data(handle)
        body <- if (length(chunks)) unlist(chunks, use.names = FALSE) else raw(0)
        chunks <<- list()
        too_large <- !is.null(error) && (over || grepl("maximum file size", error, ignore.case = TRUE))
        # A server that sent something lately but too little is slow; one
        # that sent nothing for the whole time has stalled.
        silent <- as.numeric(Sys.time()) - last_time >= timeout - 0.5
        slow <- !is.null(error) && !stalled && !too_large && grepl("too slow", error, ignore.case = TRUE) && !silent
        deadline <- !is.null(error) && !stalled && !too_large && grepl("Operation timed out after", error)
        replies[[k]] <<- list(
          status = data$status_code, headers = final_headers(data$headers), body = body,
          error = error, timeout = !is.null(error) && !too_large && (stalled || is_timeout(error)), limit = timeout,
          slow = slow, deadline = deadline, too_large = too_large, body_limit = limit, times = data$times
        )
      }
      curl::multi_add(
        handle,
        done = function(res) finish(if (over) "the reply is larger than the limit" else NULL),
        fail = function(message) finish(message),
        data = function(x, finalize = FALSE) {
          if (!length(x) || over) return()
          received <<- received + length(x)
          if (received > limit) {
            over <<- TRUE
            chunks <<- list()
            return()
          }
          chunks[[length(chunks) + 1L]] <<- x
        },
        pool = pool
      )
    })
  }
  src$requests <- src$requests + length(jobs)
  src$rounds <- src$rounds + 1
  on.exit({
    # After an interrupt, nothing of this call may run in a later one.
    for (handle in curl::multi_list(pool)) curl::multi_cancel(handle)
    meter$finish()
  })
  curl::multi_run(pool = pool)
  for (k in seq_along(jobs)) note_link(jobs[[k]]$url, replies[[k]])
  replies
}

# "tarvo/VERSION", read once: packageVersion() reads the package's
# DESCRIPTION each time.
http_user_agent <- local({
  agent <- NULL
  function() {
    if (is.null(agent)) agent <<- paste0("tarvo/", utils::packageVersion("tarvo"))
    agent
  }
})

# Most redirects followed for one request; more is taken for a loop.
http_max_redirects <- 10L

http_handle <- function(job, watch, timeout, options = NULL) {
  # Redirects are followed to http and https only: a database is served by
  # HTTP, and another scheme (ftp://, file://) is no place to read it from.
  # The options go in one call: each call maps their names to libcurl's
  # anew, and a round may make dozens of handles.
  handle <- curl::new_handle(url = job$url, accept_encoding = "identity", followlocation = TRUE,
                             maxredirs = http_max_redirects,
                             protocols_str = "http,https", redir_protocols_str = "http,https",
                             connecttimeout_ms = as.integer(ceiling(timeout * 1000)),
                             low_speed_limit = http_low_speed, low_speed_time = as.integer(ceiling(timeout)),
                             timeout_ms = as.integer(min(ceiling(http_deadline() * 1000), .Machine$integer.max)),
                             noprogress = FALSE, xferinfofunction = watch, useragent = http_user_agent(),
                             maxfilesize_large = if (is.null(job$limit)) 0 else job$limit)
  if (length(options)) {
    tryCatch(do.call(curl::handle_setopt, c(list(handle), options)), error = function(e) {
      arg_error("tarvo.curl_options", " (an option) holds an option libcurl does not take: ", conditionMessage(e))
    })
    # The body limit holds whatever the user's options say.
    if (!is.null(job$limit)) curl::handle_setopt(handle, maxfilesize_large = job$limit)
  }
  if (length(job$headers)) do.call(curl::handle_setheaders, c(list(handle), as.list(job$headers)))
  handle
}

# The headers of the last reply of a transfer, with lower-case names: after
# a redirect, libcurl gives those of every reply in turn.
final_headers <- function(raw_headers) {
  replies <- curl::parse_headers(raw_headers, multiple = TRUE)
  if (!length(replies)) return(list())
  curl::parse_headers_list(paste(replies[[length(replies)]], collapse = "\r\n"))
}

is_timeout <- function(message) grepl("too slow|timed? ?out|Timeout was reached", message, ignore.case = TRUE)

# Why and how a reply should be tried again: NULL when it should not, else
# a list with the `wait` the server asked for (NULL for the backoff) and,
# for a reply cut short, the `resume` job asking for what is missing (NULL
# to send the job again).
transient <- function(reply, job) {
  if (is.null(reply$error)) {
    if (!reply$status %in% c(429L, 502L, 503L, 504L)) return(NULL)
    wait <- retry_after(header_value(reply, "retry-after"))
    if (!is.null(wait) && wait > http_longest_wait) return(NULL)
    return(list(wait = wait))
  }
  if (reply$timeout || reply$too_large) return(NULL)
  if (reply$status == 0L) {
    # No reply at all: only a dropped connection is worth another try; a
    # refused one or an unknown host will not change within seconds.
    dropped <- paste("reset|Empty reply|Recv failure|Send failure|Failure when receiving|transfer closed",
                     "Connection died|unexpected eof", sep = "|")
    if (grepl(dropped, reply$error, ignore.case = TRUE)) return(list(wait = NULL))
    return(NULL)
  }
  if (!reply$status %in% c(200L, 206L)) return(NULL)
  list(wait = 0, resume = resume_job(reply, job))
}

# The request for the rest of a reply that was cut short: the bytes after
# those received, of the whole file (a 200 reply) or of the one range a 206
# reply held, asked only if the file has not changed (If-Range with the
# reply's strong validator). NULL when the reply cannot be continued so:
# nothing received, a multipart reply, or no validator to make sure of it.
resume_job <- function(reply, job) {
  got <- length(reply$body)
  if (got == 0L) return(NULL)
  validator <- if_range_value(reply_validator(reply))
  if (is.null(validator)) return(NULL)
  if (reply$status == 200L) {
    first <- got
    last <- NA
  } else {
    range <- parse_content_range(header_value(reply, "content-range"))
    if (is.null(range) || got >= range$end - range$start) return(NULL)
    first <- range$start + got
    last <- range$end - 1
  }
  headers <- job$headers[!tolower(names(job$headers)) %in% c("range", "if-range")]
  headers <- c(headers, Range = sprintf("bytes=%.0f-%s", first, if (is.na(last)) "" else sprintf("%.0f", last)),
               `If-Range` = validator)
  list(url = job$url, headers = headers, limit = job$limit, offset = first)
}

# The reply cut short (`partial`) completed by the reply to its `resumed`
# job: the bytes joined when that reply continues it exactly; the fresh
# reply itself when the server sent the whole file again (a 200 reply, as
# after a change, which the caller's checks then see); otherwise the
# partial reply with an error saying why it could not be completed.
join_resumed <- function(partial, reply, resumed) {
  if (is.null(resumed$offset)) return(reply)
  if (is.null(reply$error) && reply$status == 200L) return(reply)
  if (is.null(reply$error) && reply$status == 206L) {
    range <- parse_content_range(header_value(reply, "content-range"))
    total <- if (partial$status == 200L) {
      as.numeric(header_value(partial, "content-length"))
    } else {
      parse_content_range(header_value(partial, "content-range"))$total
    }
    same <- validators_agree(reply_validator(partial), reply_validator(reply))
    if (!is.null(range) && same && range$start == resumed$offset && length(reply$body) == range$end - range$start &&
          isTRUE(range$total == total)) {
      partial$body <- c(partial$body, reply$body)
      if (partial$status == 200L && length(partial$body) != total) return(incomplete(partial, "still short"))
      partial$error <- NULL
      return(partial)
    }
    return(incomplete(partial, "the server did not continue the interrupted reply"))
  }
  if (!is.null(reply$error) && reply$status == 206L && length(reply$body)) {
    # Cut short again: what came is kept, and the next try continues it.
    partial$body <- c(partial$body, reply$body)
    partial$error <- reply$error
    return(partial)
  }
  reply$body <- partial$body
  if (is.null(reply$error)) reply <- incomplete(partial, paste0("its continuation got HTTP ", reply$status))
  reply
}

incomplete <- function(reply, why) {
  reply$error <- paste0(if (is.null(reply$error)) "" else paste0(reply$error, "; "), why)
  reply$timeout <- FALSE
  reply$too_large <- FALSE
  reply
}

# Seconds to wait from a Retry-After header (a number of seconds or an HTTP
# date), or NULL when there is none or it cannot be read.
retry_after <- function(value) {
  if (is.null(value)) return(NULL)
  value <- trimws(value)
  if (grepl("^[0-9]+$", value)) return(as.numeric(value))
  date <- "^[A-Za-z]{3}, ([0-9]{1,2}) ([A-Za-z]{3}) ([0-9]{4}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT$"
  m <- regmatches(value, regexec(date, value))[[1]]
  if (length(m) == 0L) return(NULL)
  month <- match(tolower(m[3]), tolower(month.abb))
  if (is.na(month)) return(NULL)
  when <- ISOdatetime(as.integer(m[4]), month, as.integer(m[2]), as.integer(m[5]), as.integer(m[6]),
                      as.integer(m[7]), tz = "GMT")
  if (is.na(when)) return(NULL)
  max(0, as.numeric(difftime(when, Sys.time(), units = "secs")))
}

# A progress display shared by the transfers of one round: silent for the
# first two seconds, then one line that is rewritten at most four times a
# second, ended when the transfers are done.
progress_meter <- function(enabled, n) {
  meter <- new.env(parent = emptyenv())
  meter$enabled <- isTRUE(enabled)
  meter$start <- Sys.time()
  meter$last <- meter$start
  meter$shown <- FALSE
  meter$now <- numeric(n)
  meter$total <- numeric(n)
  meter$update <- function(k, down) {
    if (!meter$enabled) return(TRUE)
    meter$total[k] <- down[1]
    meter$now[k] <- down[2]
    t <- Sys.time()
    if (difftime(t, meter$start, units = "secs") >= 2 && difftime(t, meter$last, units = "secs") >= 0.25) {
      meter$last <- t
      meter$shown <- TRUE
      total <- sum(meter$total)
      message(sprintf("\rtarvo: %s downloaded%s", format_bytes(sum(meter$now)),
                      if (total > 0) paste0(" of ", format_bytes(total)) else ""),
              appendLF = FALSE)
    }
    TRUE
  }
  meter$finish <- function() if (meter$shown) message("")
  meter
}

format_bytes <- function(x) {
  if (x >= 1048576) sprintf("%.1f MB", x / 1048576) else sprintf("%.0f kB", x / 1024)
}

# Stops for a failed transfer or an unexpected status of a request for `url`.
http_failure <- function(url, reply) {
  if (!is.null(reply$error)) {
    if (isTRUE(reply$too_large)) {
      remote_error("the reply from '", url, "' is larger than expected (more than ",
                   format(reply$body_limit, scientific = FALSE), " bytes; the option tarvo.max_inflated_bytes ",
                   "sets the bound for files of unknown size)", url = url)
    }
    if (isTRUE(reply$slow)) {
      remote_error("'", url, "' stopped answering: less than ", http_low_speed, " bytes a second came for ",
                   format(reply$limit), " seconds (the option tarvo.timeout sets how long to wait)", url = url)
    }
    if (isTRUE(reply$deadline)) {
      remote_error("'", url, "' stopped answering: the request took more than ", format(http_deadline()),
                   " seconds (the option tarvo.deadline sets how long a request may take)", url = url)
    }
    if (grepl("Maximum \\([0-9]+\\) redirects followed", reply$error)) {
      remote_error("'", url, "' redirects in a loop (more than ", http_max_redirects, " redirects)", url = url)
    }
    if (grepl("not supported or disabled|Protocol .* not supported", reply$error, ignore.case = TRUE)) {
      remote_error("'", url, "' redirects to a location that is not http or https (", reply$error, ")", url = url)
    }
    if (reply$timeout) {
      remote_error(if (reply$status == 0L) "the server of '" else "'", url, "' stopped answering: nothing came for ",
                   format(reply$limit), " seconds (the option tarvo.timeout sets how long to wait)", url = url)
    }
    if (reply$status == 0L) remote_error("cannot reach '", url, "': ", reply$error, url = url)
    remote_error("the reply from '", url, "' is incomplete: ", reply$error, url = url)
  }
  if (reply$status %in% c(404L, 410L)) remote_error("'", url, "' was not found (HTTP ", reply$status, ")", url = url)
  busy <- reply$status %in% c(429L, 502L, 503L, 504L)
  why <- if (reply$status == 429L) " (too many requests)" else if (busy) " (the server is unavailable)" else ""
  tried <- if (busy) paste0(", also when tried again ", http_retries(), " times") else ""
  remote_error("'", url, "' answered with HTTP status ", reply$status, why, tried, url = url)
}

header_value <- function(reply, name) {
  v <- reply$headers[[name]]
  if (is.null(v) || !length(v)) NULL else v[length(v)]
}

# "bytes a-b/total" as list(start = a, end = b + 1, total) (total NA for
# "*"), or NULL when malformed.
parse_content_range <- function(value) {
  if (is.null(value) || is.na(value)) return(NULL)
  r <- parse_content_ranges(value)
  if (is.na(r$start)) NULL else list(start = r$start, end = r$end, total = r$total)
}

# The same for many values at once (the parts of a multipart reply, which
# may be hundreds): `start`, `end` and `total`, with NA start (and end) for
# a malformed value.
parse_content_ranges <- function(values) {
  pattern <- "^\\s*bytes\\s+([0-9]+)-([0-9]+)/([0-9]+|\\*)\\s*$"
  ok <- !is.na(values) & grepl(pattern, values, ignore.case = TRUE)
  start <- end <- total <- rep(NA_real_, length(values))
  if (any(ok)) {
    v <- values[ok]
    start[ok] <- as.numeric(sub(pattern, "\\1", v, ignore.case = TRUE))
    end[ok] <- as.numeric(sub(pattern, "\\2", v, ignore.case = TRUE)) + 1
    t <- sub(pattern, "\\3", v, ignore.case = TRUE)
    t[t == "*"] <- NA
    total[ok] <- as.numeric(t)
  }
  list(start = start, end = end, total = total)
}

#' Close a database
#'
#' Closes the network connections that a database opened with
#' [open_database()] keeps to its server for the queries to come (a local
#' database holds none). The database stays usable: a later query connects
#' again. The connections of a database that is no longer referenced are
#' closed when R collects it.
#'
#' @param con A database from [open_database()].
#' @param ... Not used.
#' @return `NULL`, invisibly.
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' close(db)
#' @md
#' @export
close.tarvo_database <- function(con, ...) {
  st <- db_state(con, "con")
  dropped <- FALSE
  for (src in list(st$src, st$gsrc)) {
    if (!is.null(src) && !is.null(src$pool)) {
      src$pool <- NULL
      dropped <- TRUE
    }
  }
  # libcurl closes a pool's connections when the pool is collected, and
  # nothing else refers to it once a transfer is done.
  if (dropped) gc(verbose = FALSE)
  invisible(NULL)
}
