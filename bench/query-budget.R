# Requests and bytes that fetch_set_genes() takes for the genes of 100
# random sets of a database, once the range files (those of set2gene.tsv
# and gene2set.tsv) are known, from three servers on 127.0.0.1 (the first
# draw is the first read of the line file, when what the server does is
# learned):
#   nginx      answers every range asked (multipart);
#   lighttpd   answers the first 10 ranges of a request (its built-in limit),
#              which tarvo learns from its first reply;
#   whole      nginx with `max_ranges 0`, which sends the whole file to every
#              request: one transfer is cut off, then the file is read once.
# Needed bytes are the lines asked for, newlines included; sent bytes are
# what the server logged as sent (reply and part headers included; a
# transfer cut off by tarvo may be logged with more than reached it).
#   Rscript bench/query-budget.R DIR [SEEDS]
# DIR holds the database as db/ (bench/generate.R writes it); SEEDS is the
# number of random draws (default 5). Needs nginx, and lighttpd for its rows
# (tools/install-deps --test), and testthat, whose query-test helpers start
# and stop the servers.
args <- commandArgs(TRUE)
if (!length(args)) stop("usage: Rscript bench/query-budget.R DIR [SEEDS]")
seeds <- if (length(args) > 1) as.integer(args[2]) else 5L
suppressPackageStartupMessages({
  library(testthat)
  library(tarvo)
})
source("tests/testthat/helper-http.R")
query_servers$www <- normalizePath(args[1])

nginx <- nginx_url()
servers <- list(
  nginx = list(url = paste0(nginx, "db/"), log = function(expr) nginx_requests(expr)$log),
  whole = list(url = paste0(nginx, "zero/db/"), log = function(expr) nginx_requests(expr)$log)
)
if (file.exists("/usr/sbin/lighttpd")) {
  lighttpd <- tryCatch(lighttpd_server(), error = function(e) NULL, skip = function(e) NULL)
  if (!is.null(lighttpd)) {
    servers$lighttpd <- list(url = paste0(lighttpd$url, "db/"), log = function(expr) server_requests(lighttpd, expr)$log)
  }
}

rows <- list()
for (name in names(servers)) {
  s <- servers[[name]]
  db <- open_database(s$url, refresh = TRUE)
  offsets <- tarvo:::db_offsets(db$state, "set2gene.tsv")
  num_sets <- length(offsets$lengths)
  # The gene count (from gene2set.tsv.ranges.gz) bounds the genes read: it
  # is a range file too, known before the draws.
  tarvo:::db_num_genes(db$state)
  for (seed in seq_len(seeds)) {
    set.seed(seed)
    sets <- sample(num_sets, 100L)
    log <- s$log(fetch_set_genes(db, sets))
    needed <- sum(offsets$lengths[sets] + 1)
    sent <- sum(log$bytes)
    rows[[length(rows) + 1L]] <- data.frame(
      server = name, seed = seed, requests = nrow(log), max_ranges = max(c(0L, range_counts(log$range))),
      needed_bytes = needed, sent_bytes = sent, ratio = round(sent / needed, 2))
  }
}
result <- do.call(rbind, rows)
cat(sprintf("%d sets; genes of 100 random sets per draw, range files known\n\n", num_sets))
print(result, row.names = FALSE)
cat("\n")
for (name in unique(result$server)) {
  r <- result[result$server == name, ]
  cat(sprintf("%-9s at most %d request(s) per draw, at most %.2fx the needed bytes\n", name,
              max(r$requests), max(r$ratio)))
}
stop_query_servers()
