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
# character vector), optional `limit` (the largest body accepted, in
# bytes) and optional `file` (a path the body is written to instead of
# memory). A job without a `limit` is a file of unknown size: such jobs of
# one call share one bound, the option tarvo.max_inflated_bytes, so that
# files fetched together cannot each fill memory to it. libcurl stops
# before the body when the announced length is above the bound, and the
# transfer is stopped as soon as more than that came. Bodies are never
# decoded: every request asks for identity encoding, and a reply that
# comes with another Content-Encoding anyway is refused as soon as its
# headers are in (with a compressed reply, byte ranges and bounds would
# refer to other bytes than the file's, and a small reply could inflate to
# any size).
#
# A reply is a list with `status` (0 when no reply came), `headers` (a list
# with lower-case names), `body` (raw; empty for a job with a `file`),
# `received` (the body's bytes), `error` (NULL, or libcurl's message when
# the transfer failed), `timeout` (the transfer stopped because the server
# sent nothing, or too little, for the time allowed, or went past the
# deadline; `slow` and `deadline` tell which), `too_large` (stopped for
# the body limit; `shared` when the bound shared by the files of unknown
# size was what it passed), `huge_headers` (the reply's headers passed
# http_max_header_bytes), `encoding` (the Content-Encoding of a refused
# reply) and `tls` (the TLS handshake or the server's certificate failed).
#
# GET is idempotent, so transient failures are tried again, up to
# http_retries() times per job, all jobs of a round together after the
# longest wait any of them needs: a connection reset or an empty reply,
# HTTP 429, 502, 503 and 504 (after the wait of a Retry-After header, else
# after an exponential backoff), and a reply cut short, which is resumed
# with a range request for the bytes still missing when the server's
# validator allows it (If-Range), and asked for again otherwise. A server
# that stops answering is not tried again: its time has been given; nor
# is a reply refused for its size, headers or encoding, nor a TLS failure.
# Requests are counted in `src$requests`, and the rounds they went out in
# (what a query waits a round trip for each) in `src$rounds`.
http_run <- function(src, jobs) {
  timeout <- http_timeout()
  retries <- http_retries()
  shared <- new.env(parent = emptyenv())
  shared$bound <- max_inflated_bytes()
  shared$taken <- 0
  jobs <- lapply(jobs, function(job) {
    if (is.null(job$limit)) {
      job$limit <- shared$bound
      job$shared <- TRUE
    }
    job
  })
  replies <- vector("list", length(jobs))
  sent <- jobs
  partial <- vector("list", length(jobs))
  tries <- integer(length(jobs))
  todo <- seq_along(jobs)
  on.exit(for (p in partial) if (!is.null(p$file)) unlink(p$file))
  while (length(todo)) {
    got <- http_round(src, sent[todo], timeout, shared)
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
        # What a reply to be asked again for held no longer counts.
        if (isTRUE(jobs[[k]]$shared)) shared$taken <- shared$taken - reply$received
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

# The most bytes of headers a reply may have (all its header lines, and
# those of the replies redirecting to it): a server sending more is not
# sending a file. libcurl has a bound of its own (300 kB) in its recent
# versions.
http_max_header_bytes <- 262144

# One round of concurrent requests, without retries. `shared` holds the
# bound (`bound`) that the jobs marked `shared` share, and what they have
# taken of it (`taken`).
http_round <- function(src, jobs, timeout, shared = NULL) {
  # One pool per source, so that connections (and TLS sessions) are reused
  # from one query to the next. A database restored with readRDS() holds a
  # pool whose pointer is dead: it gets a new one.
  if (!pool_alive(src$pool)) src$pool <- curl::new_pool(total_con = http_connections, host_con = http_connections)
  pool <- src$pool
  options <- http_curl_options()
  replies <- vector("list", length(jobs))
  meter <- progress_meter(src$progress, length(jobs))
  sinks <- new.env(parent = emptyenv())
  for (i in seq_along(jobs)) {
    local({
      k <- i
      job <- jobs[[k]]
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
      last_header_check <- 0
      # A body past the job's limit is neither kept nor waited for.
      limit <- job$limit
      pooled <- isTRUE(job$shared) && !is.null(shared)
      received <- 0
      over <- FALSE
      over_shared <- FALSE
      huge_headers <- FALSE
      encoding <- NULL
      headers_seen <- FALSE
      handle <- NULL
      stop_transfer <- function() over || huge_headers || !is.null(encoding)
      watch <- function(down, up) {
        now <- as.numeric(Sys.time())
        if (stop_transfer() || down[2] > limit) {
          if (!stop_transfer()) over <<- TRUE
          return(FALSE)
        }
        # Headers without end: looked at while no body came, a few times a
        # second (reading them copies them).
        if (!headers_seen && now - last_header_check >= 0.1) {
          last_header_check <<- now
          if (length(curl::handle_data(handle)$headers) > http_max_header_bytes) {
            huge_headers <<- TRUE
            return(FALSE)
          }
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
      handle <- http_handle(job, watch, timeout, options)
      finish <- function(error) {
        data <- curl::handle_data(handle)
        if (length(data$headers) > http_max_header_bytes ||
              (!is.null(error) && grepl("too large response headers", error, ignore.case = TRUE))) {
          huge_headers <<- TRUE
        }
        if (!is.null(sinks[[as.character(k)]])) {
          close(sinks[[as.character(k)]])
          rm(list = as.character(k), envir = sinks)
        }
        body <- if (length(chunks)) unlist(chunks, use.names = FALSE) else raw(0)
        chunks <<- list()
        if (!is.null(encoding)) error <- paste0("the reply came with Content-Encoding '", encoding, "'")
        if (huge_headers) error <- "the reply's headers are too large"
        too_large <- !is.null(error) && !huge_headers && is.null(encoding) &&
          (over || grepl("maximum file size", error, ignore.case = TRUE))
        tls <- !is.null(error) && !huge_headers && is.null(encoding) && !too_large && is_tls_failure(error)
        # A server that sent something lately but too little is slow; one
        # that sent nothing for the whole time has stalled.
        silent <- as.numeric(Sys.time()) - last_time >= timeout - 0.5
        refused <- too_large || huge_headers || !is.null(encoding)
        plain <- !is.null(error) && !stalled && !refused
        slow <- plain && grepl("too slow", error, ignore.case = TRUE) && !silent
        deadline <- plain && grepl("Operation timed out after", error)
        replies[[k]] <<- list(
          status = data$status_code,
          headers = if (huge_headers) list() else final_headers(data$headers), body = body,
          received = received, file = job$file,
          error = error, timeout = !is.null(error) && !refused && (stalled || is_timeout(error)), limit = timeout,
          slow = slow, deadline = deadline, too_large = too_large, shared = too_large && over_shared,
          huge_headers = huge_headers, encoding = encoding, tls = tls,
          body_limit = if (too_large && over_shared) shared$bound else limit, times = data$times
        )
      }
      take <- function(x) {
        if (!headers_seen) {
          headers_seen <<- TRUE
          coding <- header_value(list(headers = final_headers(curl::handle_data(handle)$headers)), "content-encoding")
          if (!is.null(coding) && !tolower(trimws(coding)) %in% c("", "identity")) {
            encoding <<- coding
            return()
          }
        }
        received <<- received + length(x)
        if (pooled) shared$taken <- shared$taken + length(x)
        if (received > limit || (pooled && shared$taken > shared$bound)) {
          over <<- TRUE
          over_shared <<- received <= limit
          chunks <<- list()
          return()
        }
        if (is.null(job$file)) {
          chunks[[length(chunks) + 1L]] <<- x
        } else {
          key <- as.character(k)
          if (is.null(sinks[[key]])) assign(key, file(job$file, "wb"), envir = sinks)
          writeBin(x, sinks[[key]])
        }
      }
      if (!is.null(job$file)) file.create(job$file)
      curl::multi_add(
        handle,
        done = function(res) finish(if (over) "the reply is larger than the limit" else NULL),
        fail = function(message) finish(message),
        data = function(x, finalize = FALSE) {
          if (!length(x) || stop_transfer()) return()
          take(x)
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
    for (key in ls(sinks)) close(sinks[[key]])
    meter$finish()
  })
  curl::multi_run(pool = pool)
  for (k in seq_along(jobs)) note_link(jobs[[k]]$url, replies[[k]])
  replies
}

# Whether `pool` is a curl pool that can run transfers: not NULL, and not
# one restored from a file (whose pointer is dead).
pool_alive <- function(pool) {
  !is.null(pool) && tryCatch({
    curl::multi_list(pool)
    TRUE
  }, error = function(e) FALSE)
}

# Whether libcurl's message is of a failed TLS handshake or certificate
# check, rather than a connection that could not be made or was dropped (a
# connection reset during the handshake is a dropped one, tried again).
is_tls_failure <- function(message) {
  if (is_certificate_failure(message)) return(TRUE)
  handshake <- "SSL_connect|SSL connect error|TLS connect error|wrong version number|handshake failure|unsupported protocol"
  grepl(handshake, message, ignore.case = TRUE) &&
    !grepl("reset|SSL_ERROR_SYSCALL|unexpected eof|Connection died", message, ignore.case = TRUE)
}

# Whether libcurl's message is of a certificate that could not be verified
# (rather than another failure of the handshake).
is_certificate_failure <- function(message) {
  grepl("certificate|subject name|self[- ]signed|CA cert|issuer", message, ignore.case = TRUE)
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
  # libcurl is asked not to decode bodies (http_content_decoding): what it
  # counts against the limits is then what is kept.
  handle <- curl::new_handle(url = job$url, accept_encoding = "identity", http_content_decoding = 0L,
                             followlocation = TRUE,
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
    # The body limit, the encoding and the schemes hold whatever the
    # user's options say.
    curl::handle_setopt(handle, accept_encoding = "identity", http_content_decoding = 0L,
                        protocols_str = "http,https", redir_protocols_str = "http,https",
                        maxfilesize_large = if (is.null(job$limit)) 0 else job$limit)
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
  if (reply$timeout || reply$too_large || isTRUE(reply$huge_headers) || !is.null(reply$encoding) || isTRUE(reply$tls)) {
    return(NULL)
  }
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
  got <- reply$received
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
  # The rest of a reply written to a file goes to a file of its own, joined
  # to the first once it is known to continue it.
  list(url = job$url, headers = headers, limit = job$limit, shared = job$shared, offset = first,
       file = if (!is.null(job$file)) paste0(job$file, ".rest"))
}

# The reply cut short (`partial`) completed by the reply to its `resumed`
# job: the bytes joined when that reply continues it exactly; the fresh
# reply itself when the server sent the whole file again (a 200 reply, as
# after a change, which the caller's checks then see); otherwise the
# partial reply with an error saying why it could not be completed.
join_resumed <- function(partial, reply, resumed) {
  if (is.null(resumed$offset)) return(reply)
  if (is.null(reply$error) && reply$status == 200L) return(take_over_file(partial, reply))
  if (is.null(reply$error) && reply$status == 206L) {
    range <- parse_content_range(header_value(reply, "content-range"))
    total <- if (partial$status == 200L) {
      as.numeric(header_value(partial, "content-length"))
    } else {
      parse_content_range(header_value(partial, "content-range"))$total
    }
    same <- validators_agree(reply_validator(partial), reply_validator(reply))
    if (!is.null(range) && same && range$start == resumed$offset && reply$received == range$end - range$start &&
          isTRUE(range$total == total)) {
      partial <- append_body(partial, reply)
      if (partial$status == 200L && partial$received != total) return(incomplete(partial, "still short"))
      partial$error <- NULL
      return(partial)
    }
    drop_body(reply)
    return(incomplete(partial, "the server did not continue the interrupted reply"))
  }
  if (!is.null(reply$error) && reply$status == 206L && reply$received > 0) {
    # Cut short again: what came is kept, and the next try continues it.
    partial <- append_body(partial, reply)
    partial$error <- reply$error
    return(partial)
  }
  drop_body(reply)
  reply$body <- partial$body
  reply$file <- partial$file
  reply$received <- partial$received
  if (is.null(reply$error)) reply <- incomplete(partial, paste0("its continuation got HTTP ", reply$status))
  reply
}

# The body of `more` added to that of `reply`, in memory or on disk.
append_body <- function(reply, more) {
  if (is.null(reply$file)) {
    reply$body <- c(reply$body, more$body)
  } else {
    file.append(reply$file, more$file)
    unlink(more$file)
  }
  reply$received <- reply$received + more$received
  reply
}

# A fresh whole reply to a request that continued `partial`: it replaces
# the partial one (its file takes the partial file's place).
take_over_file <- function(partial, reply) {
  if (!is.null(partial$file)) {
    file.rename(reply$file, partial$file)
    reply$file <- partial$file
  }
  reply
}

drop_body <- function(reply) if (!is.null(reply$file)) unlink(reply$file)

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
    if (isTRUE(reply$tls)) tls_failure(url, reply$error)
    if (isTRUE(reply$huge_headers)) {
      remote_error("the reply from '", url, "' has headers larger than ", http_max_header_bytes / 1024,
                   " kB: the server is not sending a file", url = url)
    }
    if (!is.null(reply$encoding)) {
      remote_error("the reply from '", url, "' came with Content-Encoding '", reply$encoding, "', though files are ",
                   "asked for as stored (identity encoding): configure the server not to compress them", url = url)
    }
    if (isTRUE(reply$too_large)) {
      remote_error("the reply from '", url, "' is larger than expected (more than ",
                   format(reply$body_limit, scientific = FALSE), " bytes",
                   if (isTRUE(reply$shared)) " with the files of unknown size fetched along with it" else "",
                   "; the option tarvo.max_inflated_bytes sets the bound for files of unknown size)", url = url)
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

# The bytes of a reply's body, in memory or written to its file.
body_bytes <- function(reply) if (is.null(reply$received)) length(reply$body) else reply$received

# Stops for a failed TLS handshake with the server of `url`: a certificate
# that could not be verified says how to trust its authority. Never a
# server that cannot be reached: a copy in the disk cache is no answer to
# it.
tls_failure <- function(url, message) {
  if (is_certificate_failure(message)) {
    tls_error("cannot verify the certificate of the server of '", url, "' (", message, "); to trust a private ",
              "certificate authority, give its certificate to libcurl with ",
              "options(tarvo.curl_options = list(cainfo = \"/path/to/ca.pem\")) (see ?`tarvo-options`)", url = url)
  }
  tls_error("the TLS handshake with the server of '", url, "' failed (", message, "); the option ",
            "tarvo.curl_options sets libcurl's TLS options (see ?`tarvo-options`)", url = url)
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
#' [open_database()] keeps to its server for the queries to come, those to
#' the server of its gene-name files (`genes`) included (a local database
#' holds none). The database stays usable: a later query connects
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
  for (src in list(st$src, st$gene_source)) {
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
