# Queries over HTTP against nginx on 127.0.0.1, compared with the same
# database read from disk; request counts come from nginx's access log.

local_qdb <- function() open_database(file.path(query_www(), "qdb", ""))

test_that("every query gives the local results over HTTP, whatever ranges nginx serves", {
  base <- nginx_url()
  for (db_name in c("example", "qdb")) {
    local <- all_query_results(open_database(file.path(query_www(), db_name, "")))
    for (location in c("", "one/", "zero/")) {
      url <- paste0(base, location, db_name, "/")
      seen <- nginx_requests(all_query_results(open_database(url, refresh = TRUE)))
      expect_identical(seen$value, local, info = url)
      # Every request asked for identity encoding.
      expect_true(all(seen$log$encoding == "identity"), info = url)
    }
  }
})

test_that("the lines asked for take one multi-range request once the range file is known", {
  url <- paste0(nginx_url(), "qdb/")
  db <- open_database(url, refresh = TRUE)
  local <- local_qdb()
  sets <- c(3L, 17L, 40L, 41L, 42L, 77L, 150L, 151L, 260L, 399L)
  first <- nginx_requests(fetch_set_genes(db, sets, type = "number"))
  expect_identical(first$value, fetch_set_genes(local, sets, type = "number"))
  # The range files (the gene count, from the gene-to-set one, bounds the
  # genes read) and a trial of several ranges of set2gene.tsv go together;
  # the lines follow in one request.
  expect_setequal(first$log$uri[1:3], c("/qdb/set2gene.tsv.ranges.gz", "/qdb/gene2set.tsv.ranges.gz", "/qdb/set2gene.tsv"))
  expect_identical(sort(first$log$status[1:3]), c(200L, 200L, 206L))
  expect_identical(first$log$uri[4], "/qdb/set2gene.tsv")
  expect_identical(first$log$status[4], 206L)
  expect_identical(nrow(first$log), 4L)
  again <- nginx_requests(fetch_set_genes(db, rev(sets), type = "number"))
  expect_identical(again$log$uri, "/qdb/set2gene.tsv")
  # Sets 40 to 42 are neighbours: one range for them.
  expect_identical(lengths(regmatches(again$log$range, gregexpr("-", again$log$range))), 7L)
  # Opening the database again in the session reads nothing.
  expect_identical(nrow(nginx_requests(open_database(url))$log), 0L)
})

test_that("a first query takes two rounds of requests: the whole files it needs, then its lines", {
  url <- paste0(nginx_url(), "qdb/")
  local <- local_qdb()
  sets <- c(3L, 17L, 40L, 150L, 399L)
  db <- open_database(url, refresh = TRUE)
  src <- db$state$src
  rounds <- src$rounds
  seen <- nginx_requests(fetch_set_genes(db, sets))
  expect_identical(seen$value, fetch_set_genes(local, sets))
  expect_identical(src$rounds - rounds, 2)
  # The gene-name file went with the range files and the trial.
  expect_true("/qdb/gene-type-symbol.tsv.gz" %in% seen$log$uri[1:4])
  expect_identical(seen$log$uri[5], "/qdb/set2gene.tsv")
  # Search: the set texts that open read are searched, nothing is asked.
  db <- open_database(url, refresh = TRUE)
  src <- db$state$src
  rounds <- src$rounds
  for (q in c("apopt* signaling", "p53", "dna-rep*", "zzz")) {
    seen <- nginx_requests(search_sets(db, q))
    expect_identical(seen$value, search_sets(local, q), info = q)
    expect_identical(nrow(seen$log), 0L, info = q)
  }
  expect_identical(src$rounds - rounds, 0)
  # A line file first read once the server has answered several ranges of
  # another: its requests go at once, without a trial.
  db <- open_database(url, refresh = TRUE)
  fetch_set_genes(db, sets, type = "number")
  rounds <- db$state$src$rounds
  seen <- nginx_requests(fetch_gene_sets(db, gene_numbers(c(2L, 500L, 900L))))
  expect_identical(seen$value, fetch_gene_sets(local, gene_numbers(c(2L, 500L, 900L))))
  expect_identical(db$state$src$rounds - rounds, 1)
  expect_identical(seen$log$uri, "/qdb/gene2set.tsv")
})

test_that("a server's round trip and sending rate are learned from its replies, and forgotten on refresh", {
  prefix <- "http://127.0.0.1:9/db/"
  url <- paste0(prefix, "set2gene.tsv")
  on.exit(tarvo:::session_drop(prefix))
  note <- function(pretransfer, starttransfer, total, bytes, redirect = 0, status = 206L, error = NULL) {
    times <- c(redirect = redirect, namelookup = 0, connect = 0, pretransfer = pretransfer,
               starttransfer = starttransfer, total = total)
    tarvo:::note_link(url, list(status = status, error = error, body = raw(bytes), times = times))
  }
  worth <- function() tarvo:::host_round_bytes(url)
  expect_identical(worth(), 0)
  # A wait, but a body too small to time the link by.
  note(0.01, 0.06, 0.061, 1000)
  expect_identical(worth(), 0)
  # A large body at 100 MB/s, after a longer wait (a new connection): the
  # shortest wait counts.
  note(0, 0.1, 0.11, 1e6)
  expect_equal(worth(), 0.05 * 1e8)
  # Replies after a redirect, and failed ones, teach nothing.
  note(0, 0.001, 0.002, 1e6, redirect = 0.001)
  note(0, 0.001, 0.002, 1e6, status = 0L, error = "Connection reset")
  expect_equal(worth(), 0.05 * 1e8)
  tarvo:::session_drop(prefix)
  expect_identical(worth(), 0)
})

test_that("the genes of 100 random sets take one request and at most twice their bytes", {
  url <- paste0(nginx_url(), "qdb/")
  db <- open_database(url, refresh = TRUE)
  fetch_set_genes(db, 1, type = "number")
  offsets <- tarvo:::db_offsets(db$state, "set2gene.tsv")
  for (seed in 1:3) {
    set.seed(seed)
    sets <- sample(400L, 100L)
    seen <- nginx_requests(fetch_set_genes(db, sets, type = "number"))
    expect_identical(nrow(seen$log), 1L)
    needed <- sum(offsets$lengths[sets] + 1)
    ranges <- lengths(regmatches(seen$log$range, gregexpr("-", seen$log$range)))
    # nginx's part headers take about 90 bytes, its reply headers about 250.
    expect_lte(seen$log$bytes, 2 * needed + 120 * ranges + 400)
    expect_identical(seen$value, fetch_set_genes(local_qdb(), sets, type = "number"))
  }
})

test_that("servers that serve one range or none are read with single ranges or whole, cut off once at most", {
  base <- nginx_url()
  local <- local_qdb()
  sets <- c(10L, 12L, 200L)
  # max_ranges 1: the multi-range request gets the whole file, which is cut
  # off before its body; then one request per block, and from then on
  # single ranges straight away.
  db <- open_database(paste0(base, "one/qdb/"), refresh = TRUE)
  fetch_sets(db)
  invisible(tarvo:::db_offsets(db$state, "set2gene.tsv"))
  invisible(tarvo:::db_num_genes(db$state))
  seen <- nginx_requests(fetch_set_genes(db, sets, type = "number"))
  expect_identical(seen$value, fetch_set_genes(local, sets, type = "number"))
  expect_identical(seen$log$status[1], 200L)
  expect_gt(range_counts(seen$log$range[1]), 1L)
  expect_true(all(seen$log$status[-1] == 206L))
  expect_true(all(range_counts(seen$log$range[-1]) == 1L))
  seen <- nginx_requests(fetch_set_genes(db, c(1L, 300L), type = "number"))
  expect_identical(seen$log$status, c(206L, 206L))
  expect_identical(seen$value, fetch_set_genes(local, c(1L, 300L), type = "number"))
  # max_ranges 0: no ranges at all. The whole-file reply to the first
  # request is cut off (it is larger than the ranges asked for); the next
  # request, for one range, takes the whole file, and it is kept.
  db <- open_database(paste0(base, "zero/qdb/"), refresh = TRUE)
  invisible(tarvo:::db_offsets(db$state, "set2gene.tsv"))
  invisible(tarvo:::db_num_genes(db$state))
  seen <- nginx_requests(fetch_set_genes(db, sets, type = "number"))
  expect_identical(seen$value, fetch_set_genes(local, sets, type = "number"))
  expect_identical(seen$log$status, c(200L, 200L))
  expect_gt(range_counts(seen$log$range[1]), 1L)
  expect_identical(range_counts(seen$log$range[2]), 1L)
  expect_identical(nrow(nginx_requests(fetch_set_genes(db, c(1L, 300L), type = "number"))$log), 0L)
})

test_that("the disk cache is used only after the server confirms the same version", {
  www <- query_www()
  prefix <- file.path(www, "cached", "")
  write_query_db(prefix, num_sets = 200L)
  url <- paste0(nginx_url(), "cached/")
  cache <- tempfile("cache")
  first <- nginx_requests(fetch_sets(open_database(url, cache = cache, refresh = TRUE)))
  expect_true(all(first$log$status == 200L))
  expect_length(list.files(cache, pattern = "[.]data$"), 6L)
  # Confirmed by requests conditional on the stored ETag: nginx answers 304.
  again <- nginx_requests(fetch_sets(open_database(url, cache = cache, refresh = TRUE)))
  expect_identical(again$value, first$value)
  expect_true(all(again$log$status == 304L))
  expect_true(all(again$log$bytes < 1000))
  # A server without ETags: one-byte range requests conditional on the
  # stored Last-Modified date, whose replies show the length too.
  noetag <- paste0(nginx_url(), "noetag/cached/")
  fetch_sets(open_database(noetag, cache = cache, refresh = TRUE))
  again <- nginx_requests(fetch_sets(open_database(noetag, cache = cache, refresh = TRUE)))
  expect_identical(again$value, first$value)
  expect_true(all(again$log$status == 206L))
  expect_true(all(again$log$range == "bytes=0-0"))
  # A changed file is read anew, never served from the cache.
  write_query_db(prefix, num_sets = 220L)
  Sys.setFileTime(list.files(prefix, full.names = TRUE), Sys.time() + 10)
  changed <- nginx_requests(open_database(url, cache = cache, refresh = TRUE))
  expect_identical(fetch_sets(changed$value), fetch_sets(open_database(prefix)))
  expect_identical(changed$log$status[changed$log$uri == "/cached/sets.tsv.gz"], 200L)
  # A damaged cache entry is fetched again: cut short, or one byte changed.
  data_of <- function(name) file.path(cache, paste0(tarvo:::disk_key(paste0(url, name)), ".data"))
  writeBin(as.raw(1:3), data_of("collections.tsv.gz"))
  bytes <- readBin(data_of("sets.tsv.gz"), raw(), file.size(data_of("sets.tsv.gz")))
  bytes[100] <- xor(bytes[100], as.raw(1))
  writeBin(bytes, data_of("sets.tsv.gz"))
  damaged <- nginx_requests(fetch_sets(open_database(url, cache = cache, refresh = TRUE)))
  expect_identical(damaged$value, fetch_sets(open_database(prefix)))
})

test_that("a file rolled back to an older version is not taken from the disk cache, without ETags", {
  prefix <- file.path(query_www(), "rollback", "")
  write_query_db(prefix, num_sets = 220L)
  Sys.setFileTime(list.files(prefix, full.names = TRUE), Sys.time() - 1000)
  url <- paste0(nginx_url(), "noetag/rollback/")
  cache <- tempfile("cache")
  newer <- fetch_sets(open_database(url, cache = cache, refresh = TRUE))
  expect_true(all(is.na(cache_info(cache)$etag)))
  # The release before, with its older dates, goes back on the server: an
  # If-Modified-Since check would call the stored copy current.
  write_query_db(prefix, num_sets = 200L)
  Sys.setFileTime(list.files(prefix, full.names = TRUE), Sys.time() - 5000)
  seen <- nginx_requests(open_database(url, cache = cache, refresh = TRUE))
  expect_identical(fetch_sets(seen$value), fetch_sets(open_database(prefix)))
  expect_identical(nrow(fetch_sets(seen$value)), 200L)
  expect_true(all(seen$log$status[seen$log$uri != "/noetag/rollback/gene-version.tsv"] == 200L))
})

test_that("a line file changed on the server is a changed error naming it, until reopened", {
  prefix <- file.path(query_www(), "changing", "")
  write_query_db(prefix)
  url <- paste0(nginx_url(), "changing/")
  db <- open_database(url, refresh = TRUE)
  expect_identical(fetch_set_genes(db, 5, type = "number"), fetch_set_genes(open_database(prefix), 5, type = "number"))
  # Another length.
  write_query_db(prefix, shift = 3L)
  err <- expect_error(fetch_set_genes(db, c(5, 300), type = "number"), class = "tarvo_changed_error")
  expect_s3_class(err, "tarvo_remote_error")
  expect_identical(err$url, paste0(url, "set2gene.tsv"))
  expect_match(conditionMessage(err), "set2gene.tsv' has changed on the server.*refresh = TRUE")
  expect_identical(fetch_set_genes(open_database(url, refresh = TRUE), c(5, 300), type = "number"),
                   fetch_set_genes(open_database(prefix), c(5, 300), type = "number"))
  # The same length: one digit of a line of gene2set.tsv, a second later
  # (nginx's ETag is made of the time and the length).
  db <- open_database(url, refresh = TRUE)
  expect_identical(fetch_gene_sets(db, gene_numbers(5:6)), fetch_gene_sets(open_database(prefix), gene_numbers(5:6)))
  k <- edit_digit(file.path(prefix, "gene2set.tsv"), 100, Sys.time() + 20)
  seen <- nginx_requests(expect_error(fetch_gene_sets(db, gene_numbers(c(5, k))), "gene2set.tsv' has changed on the server",
                                      class = "tarvo_changed_error"))
  # The request named the version it wanted; the server sent the new one whole instead.
  expect_identical(seen$log$status, 200L)
  # A database opened again in the session without `refresh` is also held
  # to the version its copies come from: the error dropped them.
  expect_identical(fetch_gene_sets(open_database(url), gene_numbers(c(5, k))), fetch_gene_sets(open_database(prefix), gene_numbers(c(5, k))))
})

test_that("missing files and unreachable servers are clear errors", {
  base <- nginx_url()
  expect_error(open_database(paste0(base, "nothing-here/")), "nothing-here/collections.tsv.gz' was not found \\(HTTP 404\\)",
               class = "tarvo_remote_error")
  expect_error(open_database(paste0(base, "example/"), genes = paste0(base, "nothing-here/")),
               "remote gene-name files need the versioned layout", class = "tarvo_error")
  dead <- sprintf("http://127.0.0.1:%d/db/", free_port())
  expect_error(open_database(dead), "cannot reach 'http://127.0.0.1:[0-9]+/db/collections.tsv.gz'",
               class = "tarvo_remote_error")
  # A prefix without its trailing slash.
  err <- expect_error(open_database(paste0(base, "qdb")), class = "tarvo_remote_error")
  expect_match(conditionMessage(err), paste0("'", base, "qdbcollections.tsv.gz' was not found"), fixed = TRUE)
  expect_match(conditionMessage(err), paste0("did you mean the prefix '", base, "qdb/'"), fixed = TRUE)
  expect_no_match(conditionMessage(expect_error(open_database(paste0(base, "nothing")))), "did you mean")
})

test_that("a prefix that redirects gives the local results", {
  url <- paste0(nginx_url(), "moved/qdb/")
  seen <- nginx_requests(all_query_results(open_database(url, refresh = TRUE)))
  expect_identical(seen$value, all_query_results(local_qdb()))
  expect_true(all(seen$log$status[startsWith(seen$log$uri, "/moved/")] == 301L))
  expect_true(any(seen$log$status == 206L))
})
