# What the session learned of each server (by its origin, scheme and host)
# from the replies to range requests and their timings: how many ranges it
# answers in one request, and its round trip and rate. Forgotten with a
# prefix of that server (forget_server(), through session_drop()).

session_hosts <- new.env(parent = emptyenv())

url_origin <- function(url) {
  m <- regmatches(url, regexec("^(https?://[^/?#]+)", url, ignore.case = TRUE))[[1]]
  if (length(m) == 0L) NULL else tolower(m[2])
}

# The most byte ranges the server of `url` has been seen to answer in one
# request (learned from replies holding only the first few ranges asked).
host_range_limit <- function(url) {
  v <- session_hosts[[url_origin(url)]]
  if (is.null(v)) max_ranges_per_request else v
}

learn_range_limit <- function(url, n) {
  n <- max(1L, as.integer(n))
  if (n < host_range_limit(url)) assign(url_origin(url), n, envir = session_hosts)
}

# What the link to each server has shown, learned from every reply: the
# shortest wait from a request to the first byte of its reply (one round
# trip and the server's time), and the rates at which large bodies came.
session_links <- new.env(parent = emptyenv())

# Bodies smaller than this come in too few packets to time a link by.
link_timed_bytes <- 262144

note_link <- function(url, reply) {
  times <- reply$times
  origin <- url_origin(url)
  if (is.null(times) || is.null(origin) || !is.null(reply$error) || reply$status == 0L) return(invisible())
  # After a redirect the times add up several exchanges.
  if (!is.na(times[["redirect"]]) && times[["redirect"]] > 0) return(invisible())
  link <- session_links[[origin]]
  if (is.null(link)) link <- list(wait = Inf, rates = numeric(0))
  wait <- times[["starttransfer"]] - times[["pretransfer"]]
  if (is.finite(wait) && wait > 0) link$wait <- min(link$wait, wait)
  body <- times[["total"]] - times[["starttransfer"]]
  if (body_bytes(reply) >= link_timed_bytes && is.finite(body) && body > 0) {
    link$rates <- utils::tail(c(link$rates, body_bytes(reply) / body), 8L)
  }
  assign(origin, link, envir = session_links)
  invisible()
}

# Forgets what was learned about the server of `prefix` (see
# session_drop()).
forget_server <- function(prefix) {
  origin <- url_origin(prefix)
  if (is.null(origin)) return(invisible())
  for (env in list(session_hosts, session_links)) {
    if (exists(origin, envir = env, inherits = FALSE)) rm(list = origin, envir = env)
  }
  invisible()
}

# The bytes that the server of `url` sends in the time of one round trip
# (what a round of requests saved is worth in bytes fetched beyond those
# wanted): 0 until both have been seen.
host_round_bytes <- function(url) {
  link <- session_links[[url_origin(url)]]
  if (is.null(link) || !is.finite(link$wait) || !length(link$rates)) return(0)
  link$wait * stats::median(link$rates)
}
