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
  # The gene count (from the gene-to-set range file) bounds the genes read.
  expect_identical(first$log$uri, c("/qdb/set2gene.tsv.ranges.gz", "/qdb/set2gene.tsv", "/qdb/gene2set.tsv.ranges.gz"))
  expect_identical(first$log$status, c(200L, 206L, 200L))
  again <- nginx_requests(fetch_set_genes(db, rev(sets), type = "number"))
  expect_identical(again$log$uri, "/qdb/set2gene.tsv")
  # Sets 40 to 42 are neighbours: one range for them.
  expect_identical(lengths(regmatches(again$log$range, gregexpr("-", again$log$range))), 7L)
  # Opening the database again in the session reads nothing.
  expect_identical(nrow(nginx_requests(open_database(url))$log), 0L)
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

test_that("servers that serve one range or none are read with concurrent single ranges or whole", {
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
  blocks <- lengths(regmatches(seen$log$range[1], gregexpr(",", seen$log$range[1]))) + 1L
  expect_gt(blocks, 1L)
  expect_identical(seen$log$status, c(200L, rep(206L, blocks)))
  expect_false(db$state$src$multi)
  seen <- nginx_requests(fetch_set_genes(db, c(1L, 300L), type = "number"))
  expect_identical(seen$log$status, c(206L, 206L))
  expect_identical(seen$value, fetch_set_genes(local, c(1L, 300L), type = "number"))
  # max_ranges 0: no ranges at all; the file is read whole once.
  db <- open_database(paste0(base, "zero/qdb/"), refresh = TRUE)
  invisible(tarvo:::db_offsets(db$state, "set2gene.tsv"))
  invisible(tarvo:::db_num_genes(db$state))
  seen <- nginx_requests(fetch_set_genes(db, sets, type = "number"))
  expect_identical(seen$value, fetch_set_genes(local, sets, type = "number"))
  expect_identical(sum(seen$log$range == "-" & seen$log$status == 200L), 1L)
  expect_identical(nrow(nginx_requests(fetch_set_genes(db, c(1L, 300L), type = "number"))$log), 0L)
})

test_that("the disk cache is used only after the server confirms the file", {
  www <- query_www()
  dir.create(file.path(www, "cached"))
  prefix <- file.path(www, "cached", "")
  write_query_db(prefix, num_sets = 200L)
  url <- paste0(nginx_url(), "cached/")
  cache <- tempfile("cache")
  first <- nginx_requests(fetch_sets(open_database(url, cache = cache, refresh = TRUE)))
  expect_true(all(first$log$status == 200L))
  expect_length(list.files(cache, pattern = "[.]data$"), 4L)
  again <- nginx_requests(fetch_sets(open_database(url, cache = cache, refresh = TRUE)))
  expect_identical(again$value, first$value)
  expect_true(all(again$log$status == 304L))
  # A changed file is read anew, never served from the cache.
  write_query_db(prefix, num_sets = 220L)
  Sys.setFileTime(list.files(prefix, full.names = TRUE), Sys.time() + 10)
  changed <- nginx_requests(open_database(url, cache = cache, refresh = TRUE))
  expect_identical(nrow(fetch_sets(changed$value)), 220L)
  expect_identical(fetch_sets(changed$value), fetch_sets(open_database(prefix)))
  expect_true(all(changed$log$status[changed$log$uri == "/cached/sets.tsv.gz"] == 200L))
  # A damaged cache entry is fetched again.
  for (f in list.files(cache, pattern = "[.]data$", full.names = TRUE)) writeBin(as.raw(1:3), f)
  damaged <- nginx_requests(fetch_sets(open_database(url, cache = cache, refresh = TRUE)))
  expect_identical(damaged$value, fetch_sets(open_database(prefix)))
})

test_that("a remote file changed after its range file was read is an error until reopened", {
  www <- query_www()
  dir.create(file.path(www, "changing"))
  prefix <- file.path(www, "changing", "")
  write_query_db(prefix)
  url <- paste0(nginx_url(), "changing/")
  db <- open_database(url)
  expect_identical(fetch_set_genes(db, 5, type = "number"), fetch_set_genes(open_database(prefix), 5, type = "number"))
  write_query_db(prefix, shift = 3L)
  expect_error(fetch_set_genes(db, c(5, 300), type = "number"), "has changed since the database was opened", class = "tarvo_error")
  expect_identical(fetch_set_genes(open_database(url), c(5, 300), type = "number"), fetch_set_genes(open_database(prefix), c(5, 300), type = "number"))
})

test_that("missing files and unreachable servers are clear errors", {
  base <- nginx_url()
  expect_error(open_database(paste0(base, "nothing-here/")), "nothing-here/collections.tsv.gz' was not found \\(HTTP 404\\)",
               class = "tarvo_error")
  expect_error(open_database(paste0(base, "example/"), genes = paste0(base, "nothing-here/")),
               "remote gene-name files need the versioned layout", class = "tarvo_error")
  dead <- sprintf("http://127.0.0.1:%d/db/", free_port())
  expect_error(open_database(dead), "cannot reach 'http://127.0.0.1:[0-9]+/db/collections.tsv.gz'",
               class = "tarvo_error")
})
