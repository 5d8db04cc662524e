# The same queries against more real servers, started on 127.0.0.1 by the
# tests (helper-http.R): lighttpd, Apache, Caddy, Varnish in front of nginx,
# nginx over HTTPS, and the S3-compatible store s3rver. Each must give the
# results of local reading; request counts come from each server's log.

local_results <- function() {
  if (is.null(query_servers$local_results)) {
    query_servers$local_results <- all_query_results(open_database(file.path(query_www(), "qdb", "")))
  }
  query_servers$local_results
}

# All queries of the suite against `server`, with the requests it logged.
server_results <- function(server, path = "qdb/") {
  server_requests(server, all_query_results(open_database(paste0(server$url, path), refresh = TRUE)))
}

test_that("lighttpd gives the local results, asked 10 ranges a request after its first reply", {
  server <- lighttpd_server()
  seen <- server_results(server)
  expect_identical(seen$value, local_results())
  expect_identical(tarvo:::host_range_limit(server$url), 10L)
  expect_lte(sum(range_counts(seen$log$range) > 10L), 1L)
  # A session of queries takes at most 3 times the requests nginx takes.
  base <- nginx_url()
  nginx <- nginx_requests(session_queries(open_database(paste0(base, "qdb/"), refresh = TRUE)))
  seen <- server_requests(server, session_queries(open_database(paste0(server$url, "qdb/"), refresh = TRUE)))
  expect_identical(seen$value, nginx$value)
  expect_lte(nrow(seen$log), 3 * nrow(nginx$log))
  # refresh = TRUE made the limit be learned again, from one request.
  expect_identical(sum(range_counts(seen$log$range) > 10L), 1L)
})

test_that("lighttpd's first query of many sets takes two rounds: its trial shows the 10 ranges it answers", {
  server <- lighttpd_server()
  set.seed(5)
  sets <- sample(400L, 100L)
  db <- open_database(paste0(server$url, "qdb/"), refresh = TRUE)
  rounds <- db$state$src$rounds
  seen <- server_requests(server, fetch_set_genes(db, sets, type = "number"))
  expect_identical(seen$value, fetch_set_genes(open_database(file.path(query_www(), "qdb", "")), sets, type = "number"))
  expect_identical(db$state$src$rounds - rounds, 2)
  expect_identical(tarvo:::host_range_limit(server$url), 10L)
  counts <- range_counts(seen$log$range)
  expect_identical(sum(counts > 10L), 1L)
  expect_gt(sum(counts == 10L), 1L)
})

test_that("lighttpd is asked fewer, larger blocks when a round trip is worth more than the bytes they add", {
  server <- lighttpd_server()
  url <- paste0(server$url, "qdb/")
  local <- open_database(file.path(query_www(), "qdb", ""))
  # Every fourth set: more blocks than 4 requests of 10 ranges carry.
  sets <- seq(2L, 400L, by = 4L)
  lines_read <- function(link) {
    db <- open_database(url, refresh = TRUE)
    fetch_set_genes(db, seq(1L, 400L, by = 20L), type = "number")
    expect_identical(tarvo:::host_range_limit(url), 10L)
    # A link that sends a lot in a round trip (measured on 127.0.0.1 it
    # keeps its rate; its wait only gets shorter).
    if (link) assign(tarvo:::url_origin(url), list(wait = 0.05, rates = 1e12), envir = tarvo:::session_links)
    seen <- server_requests(server, fetch_set_genes(db, sets, type = "number"))
    expect_identical(seen$value, fetch_set_genes(local, sets, type = "number"))
    expect_true(all(range_counts(seen$log$range) <= 10L))
    seen$log
  }
  merged <- lines_read(TRUE)
  expect_lte(nrow(merged), tarvo:::http_kept_connections)
  # Never more than the file in all.
  expect_lte(sum(merged$bytes), file.size(file.path(query_www(), "qdb", "set2gene.tsv")) + 2000 * nrow(merged))
  expect_gt(nrow(lines_read(FALSE)), tarvo:::http_kept_connections)
})

test_that("Apache and Caddy give the local results", {
  for (make in list(apache = apache_server, caddy = caddy_server)) {
    server <- make()
    seen <- server_results(server)
    expect_identical(seen$value, local_results(), info = server$url)
    expect_true(any(seen$log$status == 206L), info = server$url)
    # Both answer many ranges at once: no request after the first asked one range of a line file.
    expect_identical(tarvo:::host_range_limit(server$url), tarvo:::max_ranges_per_request)
  }
})

test_that("Varnish in front of nginx gives the local results", {
  server <- varnish_server()
  seen <- server_results(server)
  expect_identical(seen$value, local_results())
  expect_gt(nrow(seen$log), 0L)
})

test_that("nginx over HTTPS gives the local results once its certificate is trusted, and a TLS error before", {
  server <- nginx_tls_server()
  url <- paste0(server$url, "qdb/")
  untrusted <- function(expr) {
    err <- expect_error(expr, class = "tarvo_tls_error")
    expect_s3_class(err, "tarvo_remote_error")
    expect_match(conditionMessage(err), "cannot verify the certificate of the server of 'https://127.0.0.1")
    expect_match(conditionMessage(err), "self[- ]signed certificate")
    expect_match(conditionMessage(err), "tarvo.curl_options = list(cainfo = ", fixed = TRUE)
  }
  untrusted(open_database(url, refresh = TRUE))
  untrusted(validate_database_files(url, progress = FALSE))
  cache <- tempfile("cache")
  with_tarvo_options(list(tarvo.curl_options = server$curl_options), {
    seen <- server_results(server)
    expect_identical(seen$value, local_results())
    expect_true(any(seen$log$status == 206L))
    expect_identical(fetch_sets(open_database(url, cache = cache, refresh = TRUE)), local_results()$sets)
    expect_true(validate_database_files(url, progress = FALSE))
  })
  # A warm disk cache is no way round a certificate that is not trusted.
  expect_no_message(untrusted(open_database(url, cache = cache, refresh = TRUE)))
})

test_that("an S3-compatible store gives the local results", {
  server <- s3_server()
  seen <- server_results(server)
  expect_identical(seen$value, local_results())
  expect_true(any(seen$log$status == 206L))
  # s3rver answers several ranges with one range from the first of them to
  # the end of the file: cut off when that is too large, and the file is
  # then asked one range a request.
  url <- paste0(server$url, "qdb/")
  db <- open_database(url, refresh = TRUE)
  invisible(tarvo:::db_offsets(db$state, "set2gene.tsv"))
  invisible(tarvo:::db_num_genes(db$state))
  sets <- c(1L, 5L, 9L)
  seen <- server_requests(server, fetch_set_genes(db, sets, type = "number"))
  expect_identical(seen$value, fetch_set_genes(open_database(file.path(query_www(), "qdb", "")), sets, type = "number"))
  expect_identical(seen$log$status, rep(206L, 4L))
  expect_true(tarvo:::file_state(db$state$src, paste0(url, "set2gene.tsv"))$single)
  # A same-size edit put into the bucket: s3rver ignores If-Range, so the
  # new ETag of its reply tells.
  edited <- tempfile()
  file.copy(file.path(query_www(), "qdb", "set2gene.tsv"), edited)
  k <- edit_digit(edited, 50)
  h <- curl::new_handle(customrequest = "PUT", copypostfields = readBin(edited, raw(), file.size(edited)))
  expect_identical(curl::curl_fetch_memory(paste0(url, "set2gene.tsv"), handle = h)$status_code, 200L)
  err <- expect_error(fetch_set_genes(db, c(1L, k), type = "number"), class = "tarvo_changed_error")
  expect_identical(err$url, paste0(url, "set2gene.tsv"))
  original <- file.path(query_www(), "qdb", "set2gene.tsv")
  h <- curl::new_handle(customrequest = "PUT", copypostfields = readBin(original, raw(), file.size(original)))
  expect_identical(curl::curl_fetch_memory(paste0(url, "set2gene.tsv"), handle = h)$status_code, 200L)
})
