# Hostile arguments to every exported function: the table of
# hostile-calls.R, run in a child R process under a memory limit, so that a
# crash, an allocation of gigabytes or a hang fails the test (naming the
# call) instead of ending the run.

hostile_table <- function() {
  table <- new.env()
  sys.source(test_path("hostile-calls.R"), envir = table)
  table
}

test_that("every exported function and S3 method has a row in the table of hostile arguments", {
  s3 <- getNamespaceInfo(asNamespace("tarvo"), "S3methods")
  exported <- c(getNamespaceExports("tarvo"), paste(s3[, 1], s3[, 2], sep = "."))
  rows <- names(hostile_table()$hostile_rows)
  expect_identical(setdiff(exported, rows), character(0), label = "exported functions without a row")
  expect_identical(setdiff(rows, exported), character(0), label = "rows of no exported function")
})

test_that("hostile arguments end in a tarvo_error or a documented answer, in every exported function", {
  dir <- tempfile("tarvo-hostile-run-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  at <- function(name) normalizePath(file.path(dir, name), mustWork = FALSE)
  quoted <- function(x) paste(deparse(x), collapse = "")
  writeLines(c(
    sprintf(".libPaths(%s)", quoted(.libPaths())),
    "suppressPackageStartupMessages(library(tarvo))",
    "options(tarvo.retries = 0, tarvo.timeout = 5, tarvo.progress = FALSE)",
    sprintf("sys.source(%s, envir = globalenv())", quoted(normalizePath(test_path("hostile-calls.R")))),
    sprintf("fx <- hostile_fixtures(%s)", quoted(normalizePath(test_path(".")))),
    "sink(nullfile())",
    sprintf("problems <- run_hostile_rows(fx, %s)", quoted(at("progress"))),
    "sink()",
    "setwd(tempdir())",
    "unlink(fx$root, recursive = TRUE)",
    sprintf("saveRDS(problems, %s)", quoted(at("problems.rds")))
  ), at("run.R"))
  rscript <- shQuote(file.path(R.home("bin"), "Rscript"))
  # The child's user cache directory is a temporary one (cache = TRUE must
  # not touch the real one). Under R CMD check, R_TESTS names a startup
  # file relative to the tests' folder, which the child would fail to find.
  env <- c(R_USER_CACHE_DIR = at("user-cache"), R_TESTS = "")
  saved <- Sys.getenv(names(env), NA, names = TRUE)
  do.call(Sys.setenv, as.list(env))
  on.exit({
    Sys.unsetenv(names(saved)[is.na(saved)])
    if (any(!is.na(saved))) do.call(Sys.setenv, as.list(saved[!is.na(saved)]))
  }, add = TRUE)
  # 2 GB of address space is far more than the calls need, and far less than
  # what a count taken at its word allocates.
  command <- sprintf("ulimit -v 2000000 2>/dev/null; exec %s --vanilla %s", rscript, shQuote(at("run.R")))
  status <- if (.Platform$OS.type == "windows") {
    system2(rscript, c("--vanilla", shQuote(at("run.R"))), stdout = at("log"), stderr = at("log"), timeout = 900)
  } else {
    system2("sh", c("-c", shQuote(command)), stdout = at("log"), stderr = at("log"), timeout = 900)
  }
  last <- if (file.exists(at("progress"))) readLines(at("progress")) else "(before the first call)"
  log <- if (file.exists(at("log"))) utils::tail(readLines(at("log")), 20) else ""
  if (status != 0L || !file.exists(at("problems.rds"))) {
    fail(paste0("the child process ended with status ", status, " at the call ", last, ":\n",
                paste(log, collapse = "\n")))
    return()
  }
  problems <- readRDS(at("problems.rds"))
  expect_identical(sprintf("%s(%s = <%s>): %s", problems$fun, problems$arg, problems$value, problems$what),
                   character(0))
})
