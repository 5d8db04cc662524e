# Queries against a scripted server that answers multi-range requests in
# each of the ways servers do (see range-server.py), compared with the same
# database read from disk.

test_that("every way of answering several ranges gives the local results", {
  base <- scripted_url()
  local <- open_database(file.path(query_www(), "qdb", ""))
  sets <- c(2L, 3L, 4L, 30L, 31L, 33L, 150L, 299L, 300L, 398L)
  expected <- fetch_set_genes(local, sets, type = "number")
  expected_search <- search_sets(local, "apopt* signaling")
  # The statuses of the first query once the range file is known, given
  # the number of blocks asked for in the first request.
  cases <- list(
    multi = function(n) 206L,
    first = function(n) rep(206L, n),
    merged = function(n) 206L,
    reversed = function(n) 206L,
    refuse = function(n) c(416L, rep(206L, n)),
    whole = function(n) 200L
  )
  for (mode in names(cases)) {
    db <- open_database(paste0(base, mode, "/qdb/"), refresh = TRUE)
    invisible(tarvo:::db_offsets(db$state, "set2gene.tsv"))
    invisible(tarvo:::db_num_genes(db$state))
    seen <- scripted_requests(fetch_set_genes(db, sets, type = "number"))
    expect_identical(seen$value, expected, info = mode)
    blocks <- lengths(regmatches(seen$log$range[1], gregexpr(",", seen$log$range[1]))) + 1L
    expect_identical(sort(seen$log$status), sort(cases[[mode]](blocks)), info = mode)
    expect_true(all(seen$log$encoding == "identity"), info = mode)
    expect_identical(search_sets(db, "apopt* signaling"), expected_search, info = mode)
    expect_identical(suppressMessages(overlap_sets(db, gene_numbers(1:40))),
                     suppressMessages(overlap_sets(local, gene_numbers(1:40))), info = mode)
  }
})

test_that("after a partial reply the missing ranges are asked one by one, and so from then on", {
  db <- open_database(paste0(scripted_url(), "first/qdb/"), refresh = TRUE)
  invisible(tarvo:::db_offsets(db$state, "set2gene.tsv"))
  invisible(tarvo:::db_num_genes(db$state))
  seen <- scripted_requests(fetch_set_genes(db, c(1L, 100L, 200L), type = "number"))
  expect_identical(lengths(regmatches(seen$log$range, gregexpr(",", seen$log$range))), c(2L, 0L, 0L))
  expect_false(db$state$src$multi)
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
