# Network faults, servers that stop answering, and files that change on the
# server, against the scripted server (range-server.py): each fault is one
# of its modes.

local_qdb <- function() open_database(file.path(query_www(), "qdb", ""))

test_that("resets, 503, 429 and replies cut short are tried again and give the local results", {
  base <- scripted_url()
  local <- local_qdb()
  sets <- c(2L, 30L, 31L, 150L, 398L)
  for (fault in c("once503", "once429", "oncereset", "oncecut")) {
    url <- paste0(base, fault, "-", fresh_token(), "/qdb/")
    started <- Sys.time()
    seen <- scripted_requests({
      db <- open_database(url)
      list(sets = fetch_sets(db), genes = fetch_set_genes(db, sets, type = "number"), search = search_sets(db, "apoptosis"))
    })
    took <- as.numeric(difftime(Sys.time(), started, units = "secs"))
    expect_identical(seen$value, list(sets = fetch_sets(local), genes = fetch_set_genes(local, sets, type = "number"),
                                      search = search_sets(local, "apoptosis")), info = fault)
    log <- seen$log
    failed <- switch(fault, once503 = 503L, once429 = 429L, oncereset = 0L, oncecut = NA)
    if (is.na(failed)) {
      # Each file's first reply was cut off half way; what was missing came
      # with a range request from where it stopped.
      whole <- log[log$path == paste0("/", strsplit(url, "/")[[1]][4], "/qdb/collections.tsv.gz"), ]
      expect_identical(whole$status, c(200L, 206L), info = fault)
      expect_match(whole$range[2], "^bytes=[0-9]+-$")
    } else {
      # Each request failed once, and its second try succeeded.
      tries <- table(paste(log$path, log$range))
      expect_true(all(tries == 2L), info = fault)
      expect_identical(sum(log$status == failed), length(tries), info = fault)
    }
    # Retry-After: 1 is waited for.
    if (fault == "once429") expect_gte(took, 1)
  }
})

test_that("validating a database on a server tries failures again as queries do, continuing replies cut short on disk", {
  base <- scripted_url()
  for (fault in c("once503", "oncereset", "oncecut")) {
    token <- paste0(fault, "-", fresh_token())
    seen <- scripted_requests(expect_true(validate_database_files(paste0(base, token, "/qdb/"), progress = FALSE)))
    sets <- seen$log[seen$log$path == paste0("/", token, "/qdb/sets.tsv"), ]
    expect_identical(nrow(sets), 2L, info = fault)
    if (fault == "oncecut") {
      # The second request asked for the rest of the file only.
      expect_identical(sets$status, c(200L, 206L))
      expect_match(sets$range[2], "^bytes=[0-9]+-$")
    }
  }
  expect_identical(list.files(tempdir(), "^tarvo-validate-"), character(0))
})

test_that("failures that do not pass are errors once the tries are used up, or at once when they cannot pass", {
  base <- scripted_url()
  local_tarvo_options(tarvo.retries = 1)
  seen <- scripted_requests(expect_error(open_database(paste0(base, "always503/qdb/")),
                                         "answered with HTTP status 503 \\(the server is unavailable\\), also when tried again 1 times",
                                         class = "tarvo_remote_error"))
  expect_identical(sum(grepl("collections.tsv.gz", seen$log$path)), 2L)
  local_tarvo_options(tarvo.retries = 0)
  expect_error(open_database(paste0(base, "once503-", fresh_token(), "/qdb/")), "HTTP status 503",
               class = "tarvo_remote_error")
  # Always cut short: continued as long as the tries last, then incomplete.
  local_tarvo_options(tarvo.retries = 2)
  db <- open_database(paste0(base, "truncate/qdb/"), refresh = TRUE)
  invisible(tarvo:::db_offsets(db$state, "set2gene.tsv"))
  invisible(tarvo:::db_num_genes(db$state))
  seen <- scripted_requests(expect_error(fetch_set_genes(db, 5, type = "number"), "is incomplete", class = "tarvo_remote_error"))
  expect_identical(nrow(seen$log), 3L)
  # A refused connection is not tried again.
  dead <- sprintf("http://127.0.0.1:%d/db/", free_port())
  local_tarvo_options(tarvo.retries = 3)
  took <- system.time(expect_error(open_database(dead), "cannot reach", class = "tarvo_remote_error"))[["elapsed"]]
  expect_lt(took, 2)
})

test_that("a server that stops answering fails within tarvo.timeout, saying so", {
  base <- scripted_url()
  local_tarvo_options(tarvo.timeout = 2)
  db <- open_database(paste0(base, "stallrange/qdb/"), refresh = TRUE)
  cases <- list(
    # Accepts the connection and sends nothing.
    function() open_database(paste0(base, "stall/qdb/"), refresh = TRUE),
    # Sends half a reply, then nothing.
    function() open_database(paste0(base, "stallbody/qdb/"), refresh = TRUE),
    # Sends nothing to a range request.
    function() fetch_set_genes(db, c(5, 100), type = "number")
  )
  for (k in seq_along(cases)) {
    took <- system.time(err <- expect_error(cases[[k]](), class = "tarvo_remote_error"))[["elapsed"]]
    expect_match(conditionMessage(err), "stopped answering: nothing came for 2 seconds", info = k)
    expect_match(conditionMessage(err), "tarvo.timeout", info = k)
    expect_gte(took, 1.9)
    expect_lt(took, 5)
  }
})

test_that("unusable network options are argument errors", {
  url <- paste0(scripted_url(), "multi/qdb/")
  cases <- list(
    list(tarvo.timeout = 0), list(tarvo.timeout = "fast"), list(tarvo.timeout = c(1, 2)),
    list(tarvo.retries = -1), list(tarvo.retries = 1.5), list(tarvo.retries = NA),
    list(tarvo.curl_options = "insecure"), list(tarvo.curl_options = list(no_such_option = 1)),
    list(tarvo.deadline = 0), list(tarvo.deadline = Inf), list(tarvo.max_inflated_bytes = -1),
    list(tarvo.max_inflated_bytes = 1.5)
  )
  for (case in cases) {
    err <- with_tarvo_options(case, expect_error(open_database(url, refresh = TRUE), class = "tarvo_argument_error"))
    expect_identical(err$arg, names(case))
  }
})

test_that("a same-size edit of a line file is a changed error, also for a database opened again without refresh", {
  prefix <- file.path(query_www(), "edited", "")
  write_query_db(prefix)
  url <- paste0(scripted_url(), "multi/edited/")
  local <- function(sets) fetch_set_genes(open_database(prefix), sets, type = "number")
  db <- open_database(url, refresh = TRUE)
  expect_identical(fetch_set_genes(db, 5, type = "number"), local(5))
  # One digit of set 200's line, same size and (to the second) same time;
  # the server's ETag comes from the content.
  k <- edit_digit(file.path(prefix, "set2gene.tsv"), 200)
  again <- open_database(url)
  for (d in list(db, again)) {
    err <- expect_error(fetch_set_genes(d, c(5, k), type = "number"), class = "tarvo_changed_error")
    expect_identical(err$url, paste0(url, "set2gene.tsv"))
    expect_match(conditionMessage(err), "refresh = TRUE", fixed = TRUE)
  }
  expect_identical(fetch_set_genes(open_database(url, refresh = TRUE), c(5, k), type = "number"), local(c(5, k)))
})

test_that("hostile servers end in a remote error naming the file: drip, endless bodies, redirects elsewhere or in a loop", {
  base <- scripted_url()
  local_tarvo_options(tarvo.timeout = 2, tarvo.retries = 0, tarvo.max_inflated_bytes = 2^20)
  cases <- list(
    # One byte every 0.2 seconds is far below the low-speed floor.
    list(mode = "drip", message = "stopped answering: less than 1024 bytes a second came for 2 seconds"),
    # A whole-file reply that never ends: cut off at the bound.
    list(mode = "endless", message = "is larger than expected \\(more than 1048576 bytes"),
    list(mode = "redirftp", message = "redirects to a location that is not http or https"),
    list(mode = "redirloop", message = "redirects in a loop")
  )
  for (case in cases) {
    url <- paste0(base, case$mode, "/qdb/")
    err <- expect_error_naming(open_database(url, refresh = TRUE), paste0(url, "collections.tsv.gz"),
                               "tarvo_remote_error", info = case$mode)
    expect_match(conditionMessage(err), case$message, info = case$mode)
  }
  # A range reply that never ends is cut off at what the ranges asked for,
  # then at the file's whole size.
  db <- open_database(paste0(base, "endlessrange/qdb/"), refresh = TRUE)
  err <- expect_error_naming(fetch_set_genes(db, c(5, 100), type = "number"), "set2gene.tsv", "tarvo_remote_error")
  expect_match(conditionMessage(err), "is larger than expected")
})

test_that("validating a hostile server's files ends in a remote error naming the file, in bounded time and disk", {
  base <- scripted_url()
  local_tarvo_options(tarvo.timeout = 2, tarvo.retries = 0)
  cases <- list(
    list(mode = "drip", message = "stopped answering"),
    # An endless body is cut at what the range files declare (or, for the
    # range files, at tarvo.max_inflated_bytes), not at the whole budget.
    list(mode = "endless", message = "is larger than the database declares"),
    list(mode = "redirftp", message = "redirects to a location that is not http or https"),
    list(mode = "redirloop", message = "redirects in a loop")
  )
  for (case in cases) {
    url <- paste0(base, case$mode, "/qdb/")
    err <- with_tarvo_options(list(tarvo.max_inflated_bytes = 2^20), expect_error_naming(
      validate_database_files(url, 5000, progress = FALSE), url, "tarvo_remote_error", info = case$mode))
    expect_match(conditionMessage(err), case$message, info = case$mode)
  }
})

test_that("a gzip bomb served as a database file ends in an error naming it", {
  base <- scripted_url()
  url <- paste0(base, "bomb/qdb/")
  # Every .gz file is a bomb here; the first that opening inflates is the
  # collections' range file, cut at tarvo.max_inflated_bytes.
  err <- expect_error_naming(open_database(url, refresh = TRUE), paste0(url, "collections.tsv.ranges.gz"),
                             "tarvo_validation_error")
  expect_match(conditionMessage(err), "is larger than")
})

test_that("closing a database closes the connections of its separate gene source too", {
  skip_if_not(dir.exists("/proc/self/fd"))
  sockets <- function() {
    links <- vapply(list.files("/proc/self/fd", full.names = TRUE), function(f) Sys.readlink(f), "")
    sum(startsWith(links, "socket:"), na.rm = TRUE)
  }
  base <- scripted_url()
  db <- open_database(paste0(base, "multi/qdb/"), genes = paste0(base, "whole/qdb/"), refresh = TRUE)
  set <- fetch_sets(db)$name[1]
  genes <- fetch_set_genes(db, set)
  state <- tarvo:::db_state(db)
  expect_false(identical(state$gene_source, state$src))
  expect_false(is.null(state$src$pool))
  expect_false(is.null(state$gene_source$pool))
  open <- sockets()
  close(db)
  expect_null(state$src$pool)
  expect_null(state$gene_source$pool)
  expect_lte(sockets(), open - 2L)
  # Still usable: a query connects again.
  expect_identical(fetch_set_genes(db, set), genes)
  close(db)
})

test_that("encoded bombs, endless chunked bodies and endless headers end in a remote error, and are not tried again", {
  base <- scripted_url()
  local_tarvo_options(tarvo.timeout = 5, tarvo.retries = 3, tarvo.max_inflated_bytes = 2^22)
  folders <- function() list.files(tempdir(), "^tarvo-validate-")
  before <- folders()
  cases <- list(
    # About 256 kB with Content-Encoding: gzip that would inflate to 256 MiB:
    # refused as it comes, never decoded.
    list(mode = "encodedbomb", message = "came with Content-Encoding 'gzip'", validate = "came with Content-Encoding 'gzip'"),
    # An endless chunked body on every file opened together: cut off at the
    # bound they share.
    # Which file passes the bound first, and whether alone or with the
    # others, depends on how the bytes arrive.
    list(mode = "chunked", message = "is larger than expected \\(more than 4194304 bytes",
         validate = "is larger than the database declares \\(more than 4194304 bytes"),
    list(mode = "headers", message = "has headers larger than 256 kB", validate = "has headers larger than 256 kB")
  )
  for (case in cases) {
    url <- paste0(base, case$mode, "/qdb/")
    seen <- scripted_requests(err <- expect_error_naming(open_database(url, refresh = TRUE), url,
                                                         "tarvo_remote_error", info = case$mode))
    expect_match(conditionMessage(err), case$message, info = case$mode)
    # One request per file: nothing of it is transient.
    expect_false(anyDuplicated(seen$log$path) > 0, info = case$mode)
    seen <- scripted_requests(err <- expect_error_naming(validate_database_files(url, 1500, progress = FALSE), url,
                                                         "tarvo_remote_error", info = case$mode))
    expect_match(conditionMessage(err), case$validate, info = case$mode)
    expect_identical(nrow(seen$log), 1L, info = case$mode)
  }
  expect_identical(folders(), before)
})

test_that("files of unknown size fetched together share one bound, and a file of known size keeps its own", {
  base <- scripted_url()
  local_tarvo_options(tarvo.timeout = 5, tarvo.retries = 0, tarvo.max_inflated_bytes = 2^21)
  src <- tarvo:::new_source(base, NULL, FALSE)
  files <- c("collections.tsv.gz", "sets.tsv.gz", "collections.tsv.ranges.gz", "sets.tsv.ranges.gz", "gene-version.tsv",
             "gene-types.tsv")
  endless <- lapply(files, function(name) list(url = paste0(base, "chunked/qdb/", name)))
  replies <- tarvo:::http_run(src, endless)
  expect_true(all(vapply(replies, `[[`, TRUE, "too_large")))
  # What a transfer takes before it is stopped is one read past the bound.
  expect_lt(sum(vapply(replies, `[[`, 0, "received")), 2^21 + 6 * 2^17)
  # Files of known size are not held to what the others took.
  size <- file.size(file.path(query_www(), "qdb", "sets.tsv.gz"))
  replies <- tarvo:::http_run(src, c(endless[1:2], list(list(url = paste0(base, "multi/qdb/sets.tsv.gz"), limit = size))))
  expect_null(replies[[3]]$error)
  expect_identical(replies[[3]]$body, readBin(file.path(query_www(), "qdb", "sets.tsv.gz"), raw(), size))
})

test_that("a database restored with readRDS() connects again", {
  url <- paste0(scripted_url(), "multi/qdb/")
  db <- open_database(url, refresh = TRUE)
  invisible(fetch_set_genes(db, 1, type = "number"))
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(db, path)
  restored <- readRDS(path)
  local <- local_qdb()
  expect_identical(fetch_set_genes(restored, c(5L, 300L), type = "number"), fetch_set_genes(local, c(5L, 300L), type = "number"))
  expect_identical(search_sets(restored, "apoptosis"), search_sets(local, "apoptosis"))
  expect_null(close(restored))
})

test_that("closing remote databases gives their connections back", {
  fds <- function() length(list.files("/proc/self/fd"))
  skip_if_not(dir.exists("/proc/self/fd"))
  url <- paste0(scripted_url(), "multi/qdb/")
  db <- open_database(url, refresh = TRUE)
  close(db)
  before <- fds()
  for (i in 1:200) {
    db <- open_database(url)
    invisible(fetch_sets(db))
    close(db)
  }
  expect_lte(fds(), before)
  # A closed database can still be queried.
  expect_s3_class(fetch_sets(db), "data.frame")
  close(db)
  # Local databases hold no connections.
  expect_null(close(local_qdb()))
})
