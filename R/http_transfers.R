# HTTP through the curl package: concurrent GET requests, their replies,
# and the progress shown while they run.
#
# Every request asks for identity encoding: with a compressed reply, byte
# ranges would refer to the compressed bytes.

# Most requests that run at once, in total and per host.
http_connections <- 6L

# Runs the requests of `jobs` concurrently and returns one reply per job,
# in job order. A job is a list with `url`, optional `headers` (a named
# character vector) and optional `limit` (the largest body accepted, in
# bytes; libcurl stops before the body when the announced length is above
# it). A reply is a list with `status` (0 when no reply came), `headers`
# (a list with lower-case names), `body` (raw) and `error` (NULL, or
# libcurl's message when the transfer failed). Requests are counted in
# `src$requests`.
http_run <- function(src, jobs) {
  # One pool per source, so that connections (and TLS sessions) are reused
  # from one query to the next.
  if (is.null(src$pool)) src$pool <- curl::new_pool(total_con = http_connections, host_con = http_connections)
  pool <- src$pool
  replies <- vector("list", length(jobs))
  meter <- progress_meter(src$progress, length(jobs))
  for (i in seq_along(jobs)) {
    local({
      k <- i
      handle <- http_handle(jobs[[k]], meter, k)
      curl::multi_add(
        handle,
        done = function(res) {
          replies[[k]] <<- list(status = res$status_code, headers = curl::parse_headers_list(res$headers),
                                body = res$content, error = NULL)
        },
        fail = function(message) {
          replies[[k]] <<- list(status = curl::handle_data(handle)$status_code, headers = list(),
                                body = raw(0), error = message)
        },
        pool = pool
      )
    })
  }
  src$requests <- src$requests + length(jobs)
  on.exit({
    # After an interrupt, nothing of this call may run in a later one.
    for (handle in curl::multi_list(pool)) curl::multi_cancel(handle)
    meter$finish()
  })
  curl::multi_run(pool = pool)
  replies
}

http_handle <- function(job, meter, k) {
  handle <- curl::new_handle(url = job$url)
  curl::handle_setopt(handle, accept_encoding = "identity", followlocation = TRUE,
                      connecttimeout = 30L, low_speed_limit = 1L, low_speed_time = 60L,
                      useragent = paste0("tarvo/", utils::packageVersion("tarvo")))
  if (!is.null(job$limit)) curl::handle_setopt(handle, maxfilesize_large = job$limit)
  if (length(job$headers)) do.call(curl::handle_setheaders, c(list(handle), as.list(job$headers)))
  if (meter$enabled) {
    curl::handle_setopt(handle, noprogress = FALSE,
                        xferinfofunction = function(down, up) meter$update(k, down))
  }
  handle
}

# A progress display shared by the transfers of one http_run(): silent for
# the first two seconds, then one line that is rewritten at most four times
# a second, ended when the transfers are done.
progress_meter <- function(enabled, n) {
  meter <- new.env(parent = emptyenv())
  meter$enabled <- isTRUE(enabled)
  meter$start <- Sys.time()
  meter$last <- meter$start
  meter$shown <- FALSE
  meter$now <- numeric(n)
  meter$total <- numeric(n)
  meter$update <- function(k, down) {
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
    if (reply$status == 0L) query_error("cannot reach '", url, "': ", reply$error)
    query_error("the reply from '", url, "' is incomplete: ", reply$error)
  }
  if (reply$status %in% c(404L, 410L)) query_error("'", url, "' was not found (HTTP ", reply$status, ")")
  query_error("'", url, "' answered with HTTP status ", reply$status)
}

header_value <- function(reply, name) {
  v <- reply$headers[[name]]
  if (is.null(v) || !length(v)) NULL else v[length(v)]
}

# Reads whole files of a remote source, concurrently, through the session
# and disk caches. Returns a list of raw vectors named by file; a file the
# server does not have is NULL when `missing_ok`, an error otherwise.
remote_whole_files <- function(src, names, missing_ok = FALSE) {
  urls <- paste0(src$prefix, names)
  missing_ok <- rep_len(missing_ok, length(names))
  out <- lapply(urls, function(u) session_get(u)$bytes)
  todo <- which(vapply(out, is.null, TRUE))
  stored <- lapply(urls[todo], function(u) if (is.null(src$cache_dir)) NULL else disk_lookup(src$cache_dir, u))
  jobs <- lapply(seq_along(todo), function(j) {
    headers <- c(`If-None-Match` = stored[[j]]$etag, `If-Modified-Since` = stored[[j]]$last_modified)
    list(url = urls[todo[j]], headers = headers)
  })
  replies <- if (length(jobs)) http_run(src, jobs) else list()
  for (j in seq_along(todo)) {
    url <- urls[todo[j]]
    reply <- replies[[j]]
    bytes <- NULL
    if (is.null(reply$error) && reply$status == 304L && !is.null(stored[[j]])) {
      etag <- header_value(reply, "etag")
      if (is.null(etag) || identical(etag, stored[[j]]$etag)) bytes <- disk_bytes(stored[[j]])
      if (is.null(bytes)) {
        # The stored copy is unusable after all: ask again without validators.
        reply <- http_run(src, list(list(url = url)))[[1]]
      } else {
        session_put(url, list(bytes = bytes))
        out[[todo[j]]] <- bytes
        next
      }
    }
    if (is.null(reply$error) && reply$status == 200L) {
      bytes <- reply$body
      etag <- header_value(reply, "etag")
      modified <- header_value(reply, "last-modified")
      if (!is.null(src$cache_dir)) disk_store(src$cache_dir, url, bytes, etag, modified)
      session_put(url, list(bytes = bytes))
      out[[todo[j]]] <- bytes
    } else if (missing_ok[todo[j]] && is.null(reply$error) && reply$status %in% c(404L, 410L)) {
      out[todo[j]] <- list(NULL)
    } else {
      http_failure(url, reply)
    }
  }
  names(out) <- names
  out
}
