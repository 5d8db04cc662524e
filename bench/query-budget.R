# Requests and bytes that fetch_set_genes() takes for the genes of 100
# random sets of a database served by nginx on 127.0.0.1, once the range
# files are known (read by a first query). Needed bytes are the lines asked
# for, newlines included; sent bytes are nginx's $bytes_sent (reply and part
# headers included).
#   Rscript bench/query-budget.R DIR [SEEDS]
# DIR holds the database as db/ (bench/generate.R writes it); SEEDS is the
# number of random draws (default 5). Needs nginx (tools/install-deps --test)
# and testthat, whose query-test helpers start and stop the server.
args <- commandArgs(TRUE)
if (!length(args)) stop("usage: Rscript bench/query-budget.R DIR [SEEDS]")
seeds <- if (length(args) > 1) as.integer(args[2]) else 5L
suppressPackageStartupMessages({
  library(testthat)
  library(tarvo)
})
source("tests/testthat/helper-http.R")
query_servers$www <- normalizePath(args[1])

db <- open_database(paste0(nginx_url(), "db/"))
invisible(fetch_set_genes(db, 1L))
offsets <- tarvo:::db_offsets(db$state, "set2gene.tsv")
num_sets <- length(offsets$lengths)
rows <- lapply(seq_len(seeds), function(seed) {
  set.seed(seed)
  sets <- sample(num_sets, 100L)
  seen <- nginx_requests(fetch_set_genes(db, sets))
  needed <- sum(offsets$lengths[sets] + 1)
  sent <- sum(seen$log$bytes)
  data.frame(seed = seed, requests = nrow(seen$log), needed_bytes = needed, sent_bytes = sent,
             ratio = round(sent / needed, 2))
})
result <- do.call(rbind, rows)
cat(sprintf("%d sets; genes of 100 random sets per draw, range files known\n\n", num_sets))
print(result, row.names = FALSE)
cat(sprintf("\nat most %d request(s) per draw, at most %.2fx the needed bytes\n",
            max(result$requests), max(result$ratio)))
stop_query_servers()
