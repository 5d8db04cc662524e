# Serves a directory on 127.0.0.1 from nginx and lighttpd, started as the
# tests start them (tests/testthat/helper-http.R), each behind a delaying
# proxy (bench/delay-proxy.py) that adds DELAY_MS each way, and keeps them
# until the file STATE/stop appears (or LIFETIME seconds pass).
#   Rscript bench/ops-servers.R WWW STATE DELAY_MS [LIFETIME]
# Run from the root of the source tree. Writes STATE/servers.txt once they
# answer, one line "NAME URL" per server (nginx, lighttpd; a server that
# cannot be started is left out, with the reason in STATE/servers.log),
# STATE/round-trips.txt, one line "NAME FIRST AGAIN" per server: the
# seconds a request through its proxy took on a new connection (two round
# trips expected) and, the median of five, on that open connection (one),
# then STATE/ready.
args <- commandArgs(TRUE)
if (length(args) < 3L) stop("usage: Rscript bench/ops-servers.R WWW STATE DELAY_MS [LIFETIME]")
www <- normalizePath(args[1])
state <- args[2]
delay_ms <- as.numeric(args[3])
lifetime <- if (length(args) >= 4L) as.numeric(args[4]) else 6 * 3600
dir.create(state, showWarnings = FALSE, recursive = TRUE)
suppressPackageStartupMessages(library(testthat))
source("tests/testthat/helper-http.R")
# The test helpers stop their servers after ten minutes; a run of the bench
# at full size takes longer.
server_lifetime <- lifetime
query_servers$www <- www
log_file <- file.path(state, "servers.log")
note <- function(...) cat(..., "\n", sep = "", file = log_file, append = TRUE)

# Starts a delaying proxy in front of `url` (http://127.0.0.1:PORT/); its
# URL and process id.
start_proxy <- function(url) {
  port <- as.integer(sub("^http://127\\.0\\.0\\.1:([0-9]+)/$", "\\1", url))
  port_file <- file.path(state, paste0("proxy-", port))
  system2("timeout", c(lifetime, "python3", "bench/delay-proxy.py", "127.0.0.1", port, delay_ms, port_file),
          wait = FALSE, stdout = paste0(port_file, ".log"), stderr = paste0(port_file, ".log"))
  for (i in 1:200) if (!file.exists(port_file)) Sys.sleep(0.05)
  if (!file.exists(port_file)) {
    stop("the delaying proxy did not start: ", paste(readLines(paste0(port_file, ".log"), warn = FALSE), collapse = " "))
  }
  fields <- scan(port_file, quiet = TRUE)
  proxy <- list(url = sprintf("http://127.0.0.1:%d/", fields[1]), pid = fields[2])
  at_end_of_tests(function() stop_pid(proxy$pid))
  proxy
}

# What a request through the proxy takes, as a check of the delay.
round_trips <- function(url) {
  handle <- curl::new_handle()
  fetch <- function() system.time(curl::curl_fetch_memory(url, handle = handle))[["elapsed"]]
  first <- fetch()
  c(first, median(vapply(1:5, function(i) fetch(), 0)))
}

starters <- list(nginx = function() nginx_url(), lighttpd = function() lighttpd_server()$url)
lines <- character(0)
trips <- character(0)
for (name in names(starters)) {
  url <- tryCatch(starters[[name]](), error = function(e) e, skip = function(e) e)
  if (inherits(url, "condition")) {
    note(name, " not started: ", conditionMessage(url))
    next
  }
  proxy <- tryCatch(start_proxy(url), error = function(e) e)
  if (inherits(proxy, "condition")) {
    note(name, ": ", conditionMessage(proxy))
    next
  }
  lines <- c(lines, paste(name, proxy$url))
  trips <- c(trips, paste(name, paste(round_trips(proxy$url), collapse = " ")))
}
writeLines(lines, file.path(state, "servers.txt"))
writeLines(trips, file.path(state, "round-trips.txt"))
file.create(file.path(state, "ready"))

deadline <- Sys.time() + lifetime
while (!file.exists(file.path(state, "stop")) && Sys.time() < deadline) Sys.sleep(0.2)
stop_query_servers()
