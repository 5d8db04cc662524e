# Queries against a scripted server that answers multi-range requests in
# each of the ways servers do (see range-server.py), compared with the same
# database read from disk.

test_that("every way of answering several ranges gives the local results", {
  base <- scripted_url()
  local <- open_database(file.path(query_www(), "qdb", ""))
  sets <- c(2L, 3L, 4L, 30L, 31L, 33L, 150L, 299L, 300L, 398L)
  expected <- fetch_set_genes(local, sets, type = "number")
  expected_search <- search_sets(local, "apopt* signaling")
  # The statuses of the first query once the range file is known, and
  # whether the requests after the first ask one range each.
  cases <- list(
    multi = list(status = 206L),
    first = list(status = 206L, single = TRUE),
    merged = list(status = 206L),
    reversed = list(status = 206L),
    refuse = list(status = c(416L, 206L), single = TRUE),
    whole = list(status = 200L)
  )
  for (mode in names(cases)) {
    db <- open_database(paste0(base, mode, "/qdb/"), refresh = TRUE)
    invisible(tarvo:::db_offsets(db$state, "set2gene.tsv"))
    invisible(tarvo:::db_num_genes(db$state))
    seen <- scripted_requests(fetch_set_genes(db, sets, type = "number"))
    expect_identical(seen$value, expected, info = mode)
    expected_status <- cases[[mode]]$status
    expect_identical(unique(seen$log$status), expected_status, info = mode)
    expect_identical(seen$log$status[1], expected_status[1], info = mode)
    if (isTRUE(cases[[mode]]$single)) {
      expect_gt(range_counts(seen$log$range[1]), 1L)
      expect_true(all(range_counts(seen$log$range[-1]) == 1L), info = mode)
    } else {
      expect_identical(nrow(seen$log), 1L, info = mode)
    }
    expect_true(all(seen$log$encoding == "identity"), info = mode)
    expect_identical(search_sets(db, "apopt* signaling"), expected_search, info = mode)
    expect_identical(without_provenance(overlap_sets(db, gene_numbers(1:40))),
                     without_provenance(overlap_sets(local, gene_numbers(1:40))), info = mode)
  }
})

test_that("a trial sent with the range files teaches each way of answering before the lines are asked", {
  base <- scripted_url()
  local <- open_database(file.path(query_www(), "qdb", ""))
  set.seed(3)
  sets <- sort(sample(400L, 40L))
  expected <- fetch_set_genes(local, sets, type = "number")
  # What is learned, and the most ranges a request for lines then asks.
  cases <- list(
    multi = list(limit = 200L, most = 200L),
    first = list(limit = 1L, most = 1L),
    merged = list(limit = 200L, most = 200L),
    reversed = list(limit = 200L, most = 200L),
    refuse = list(limit = 1L, most = 1L),
    first10 = list(limit = 10L, most = 10L),
    whole = list(limit = 200L, most = 1L)
  )
  for (mode in names(cases)) {
    url <- paste0(base, mode, "/qdb/")
    db <- open_database(url, refresh = TRUE)
    seen <- scripted_requests(fetch_set_genes(db, sets, type = "number"))
    expect_identical(seen$value, expected, info = mode)
    lines <- seen$log[endsWith(seen$log$path, "/qdb/set2gene.tsv"), ]
    expect_identical(tarvo:::host_range_limit(url), cases[[mode]]$limit, info = mode)
    # The first request for the file is the trial, with the range files.
    expect_gt(range_counts(lines$range[1]), 1L)
    expect_gt(nrow(lines), 1L)
    expect_lte(max(range_counts(lines$range[-1])), cases[[mode]]$most)
  }
  # The trial got the whole file, cut off for its size; one request then
  # took it whole, and kept it. A file no larger than a trial's reply may
  # be is kept from the trial itself.
  url <- paste0(base, "whole/qdb/")
  db <- open_database(url, refresh = TRUE)
  seen <- scripted_requests(fetch_set_genes(db, sets, type = "number"))
  expect_identical(seen$log$status[endsWith(seen$log$path, "/qdb/set2gene.tsv")], c(200L, 200L))
  expect_false(is.null(tarvo:::session_get(paste0(url, "set2gene.tsv"))))
  db <- open_database(url, refresh = TRUE)
  sets <- sort(sample(400L, 60L))
  seen <- scripted_requests(fetch_set_genes(db, sets, type = "number"))
  expect_identical(seen$value, fetch_set_genes(local, sets, type = "number"))
  expect_identical(seen$log$status[endsWith(seen$log$path, "/qdb/set2gene.tsv")], 200L)
  expect_false(is.null(tarvo:::session_get(paste0(url, "set2gene.tsv"))))
})

test_that("after a partial reply the missing ranges are asked one by one, and so from then on", {
  url <- paste0(scripted_url(), "first/qdb/")
  db <- open_database(url, refresh = TRUE)
  invisible(tarvo:::db_offsets(db$state, "set2gene.tsv"))
  invisible(tarvo:::db_num_genes(db$state))
  seen <- scripted_requests(fetch_set_genes(db, c(1L, 100L, 200L), type = "number"))
  expect_identical(lengths(regmatches(seen$log$range, gregexpr(",", seen$log$range))), c(2L, 0L, 0L))
  expect_identical(tarvo:::host_range_limit(url), 1L)
  seen <- scripted_requests(fetch_set_genes(db, c(50L, 250L), type = "number"))
  expect_identical(nrow(seen$log), 2L)
  expect_false(any(grepl(",", seen$log$range)))
})

test_that("truncated, malformed, mismatched and failed replies are errors", {
  base <- scripted_url()
  cases <- list(
    truncate = "the reply from '.*/truncate/qdb/set2gene.tsv' is incomplete",
    shifted = "the reply from '.*/shifted/qdb/set2gene.tsv' does not hold the range asked for",
    garbled = "malformed (multipart )?reply from '.*/garbled/qdb/set2gene.tsv'",
    broken = "'.*/broken/qdb/set2gene.tsv' answered with HTTP status 500"
  )
  for (mode in names(cases)) {
    db <- open_database(paste0(base, mode, "/qdb/"), refresh = TRUE)
    expect_error(fetch_set_genes(db, 5, type = "number"), cases[[mode]], class = "tarvo_error", info = mode)
    expect_error(fetch_set_genes(db, c(5, 100, 300), type = "number"), cases[[mode]], class = "tarvo_error", info = mode)
  }
})

test_that("a server that answers only the first 10 ranges is asked 10 at a time, not one", {
  base <- nginx_url()
  nginx <- nginx_requests(session_queries(open_database(paste0(base, "qdb/"), refresh = TRUE)))
  url <- paste0(scripted_url(), "first10/qdb/")
  seen <- scripted_requests(session_queries(open_database(url, refresh = TRUE)))
  expect_identical(seen$value, nginx$value)
  expect_identical(tarvo:::host_range_limit(url), 10L)
  expect_lte(nrow(seen$log), 3 * nrow(nginx$log))
  # Only the first multi-range request of the session asked more than 10
  # ranges; what it did not get came 10 at a time.
  counts <- range_counts(seen$log$range)
  expect_identical(sum(counts > 10L), 1L)
  expect_identical(max(counts[-seq_len(which(counts > 10L))]), 10L)
})
