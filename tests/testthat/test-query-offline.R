# The disk cache: what it lists and removes, and opening a database from it
# while the server cannot be reached (a scripted server of its own, stopped
# half way).

local_qdb <- function() open_database(file.path(query_www(), "qdb", ""))

# Waits until nothing answers at `url` any more.
wait_until_down <- function(url) {
  for (i in 1:100) {
    up <- tryCatch({
      curl::curl_fetch_memory(url, handle = curl::new_handle(connecttimeout = 1))
      TRUE
    }, error = function(e) FALSE)
    if (!up) return(invisible(TRUE))
    Sys.sleep(0.05)
  }
  stop("the server did not stop")
}

test_that("with a disk cache, a database opens while its server is down, and line reads say they need it", {
  server <- start_scripted()
  url <- paste0(server$url, "multi/qdb/")
  # The example database without its gene-name files.
  plain <- file.path(query_www(), "plain")
  dir.create(plain, showWarnings = FALSE)
  example <- list.files(file.path(query_www(), "example"), full.names = TRUE)
  file.copy(example[!grepl("^gene-", basename(example))], plain)
  example_url <- paste0(server$url, "multi/plain/")
  cache <- tempfile("cache")
  local <- local_qdb()
  db <- open_database(url, cache = cache)
  expect_identical(fetch_gene_names(db, gene_numbers(1:5)), fetch_gene_names(local, gene_numbers(1:5)))
  invisible(tarvo:::db_offsets(db$state, "set2gene.tsv"))
  invisible(tarvo:::db_num_genes(db$state))
  # That the server does not have the files of gene names is remembered too.
  example <- fetch_sets(open_database(example_url, cache = cache))
  info <- cache_info(cache)
  files <- c("collections.tsv.gz", "sets.tsv.gz", "collections.tsv.ranges.gz", "sets.tsv.ranges.gz", "gene-version.tsv",
             "gene-types.tsv", "gene-type-symbol.tsv.gz", "gene-type-entrez.tsv.gz", "gene2set.tsv.ranges.gz",
             "set2gene.tsv.ranges.gz")
  expect_identical(info$url, sort(c(paste0(url, files), paste0(example_url, c(files[1:6])))))
  expect_identical(is.na(info$bytes), info$url %in% paste0(example_url, c("gene-version.tsv", "gene-types.tsv")))
  expect_identical(info$bytes[info$url == paste0(url, "sets.tsv.gz")], file.size(file.path(query_www(), "qdb", "sets.tsv.gz")))
  expect_true(all(!is.na(info$etag[!is.na(info$bytes)])))
  expect_s3_class(info$stored, "POSIXct")
  expect_identical(attr(info, "directory"), cache)

  stop_pid(server$pid)
  wait_until_down(server$url)
  expect_message(off <- open_database(url, cache = cache, refresh = TRUE), "cannot reach the server of")
  expect_identical(fetch_sets(off), fetch_sets(local))
  expect_identical(fetch_collections(off), fetch_collections(local))
  expect_identical(fetch_gene_names(off, gene_numbers(1:5)), fetch_gene_names(local, gene_numbers(1:5)))
  expect_match(capture.output(print(off))[1], "opened offline from the disk cache")
  err <- expect_error(fetch_set_genes(off, 1:3, type = "number"), class = "tarvo_remote_error")
  expect_match(conditionMessage(err), "reading lines needs the server")
  expect_identical(err$url, paste0(url, "set2gene.tsv"))
  # A search needs no server: it reads the set texts that were stored.
  expect_identical(search_sets(off, "apopt* signaling"), search_sets(local, "apopt* signaling"))
  expect_message(off <- open_database(example_url, cache = cache, refresh = TRUE), "cannot reach")
  expect_identical(fetch_sets(off), example)
  # A whole file that was never stored.
  expect_error(fetch_set_genes(off, 1L, type = "number"), "the cache holds no copy of this file",
               class = "tarvo_remote_error")
  # Without the cache, or with a file of it removed, opening fails.
  expect_error(open_database(url, refresh = TRUE), "cannot reach", class = "tarvo_remote_error")
  expect_identical(cache_clear(paste0(url, "sets"), cache = cache), 2L)
  expect_error(open_database(url, cache = cache, refresh = TRUE), "sets.tsv.gz.*the disk cache holds no copy of it",
               class = "tarvo_remote_error")
  expect_identical(cache_clear(cache = cache), 14L)
  expect_identical(nrow(cache_info(cache)), 0L)
})

test_that("a 304 confirms a stored copy only when the length it gives is the copy's", {
  url <- paste0(scripted_url(), "lying304/qdb/")
  cache <- tempfile("cache")
  local <- local_qdb()
  expect_identical(fetch_sets(open_database(url, cache = cache, refresh = TRUE)), fetch_sets(local))
  # The server says "not modified" to the stored ETag, with a length one
  # byte more than the copy's: each file is read again.
  seen <- scripted_requests(again <- open_database(url, cache = cache, refresh = TRUE))
  expect_identical(fetch_sets(again), fetch_sets(local))
  for (name in c("collections.tsv.gz", "sets.tsv.gz", "sets.tsv.ranges.gz")) {
    expect_identical(seen$log$status[endsWith(seen$log$path, paste0("/", name))], c(304L, 200L), info = name)
  }
})

test_that("the cache functions reject unusable arguments", {
  cases <- list(
    list(fun = cache_info, args = list(cache = FALSE), arg = "cache"),
    list(fun = cache_info, args = list(cache = NA), arg = "cache"),
    list(fun = cache_clear, args = list(prefix = 1, cache = tempfile()), arg = "prefix"),
    list(fun = cache_clear, args = list(prefix = c("a", "b"), cache = tempfile()), arg = "prefix"),
    list(fun = cache_clear, args = list(cache = 3), arg = "cache")
  )
  for (case in cases) {
    err <- expect_error(do.call(case$fun, case$args), class = "tarvo_argument_error")
    expect_identical(err$arg, case$arg)
  }
  expect_identical(nrow(cache_info(tempfile())), 0L)
})
