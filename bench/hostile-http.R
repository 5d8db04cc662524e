# What hostile HTTP replies cost before their error: time, CPU, memory above
# the R process's baseline and temporary space, for open_database() and
# validate_database_files() against the scripted server of the tests
# (tests/testthat/range-server.py) serving the example database.
#
#   Rscript bench/hostile-http.R [LIBRARY]
#
# LIBRARY is where tarvo is installed (default: the one tools/dev-test
# builds, build/dev-test/lib). Each case runs in an R process of its own,
# with a temporary folder of its own that is measured every 20 ms while it
# runs. The bounds these figures are held to: 5 seconds, 200 MB of memory
# above the baseline and 100 MB of temporary space.

args <- commandArgs(TRUE)
lib <- if (length(args)) args[1] else file.path("build", "dev-test", "lib")
server_script <- file.path("tests", "testthat", "range-server.py")
stopifnot(file.exists(server_script), dir.exists(file.path(lib, "tarvo")))

work <- tempfile("tarvo-hostile-bench")
dir.create(file.path(work, "www"), recursive = TRUE)
example <- file.path(lib, "tarvo", "extdata", "example")
dir.create(file.path(work, "www", "example"))
file.copy(list.files(example, full.names = TRUE), file.path(work, "www", "example"))
port_file <- file.path(work, "port")
system2("timeout", c(600, "python3", server_script, file.path(work, "www"), port_file, file.path(work, "requests.log"), 590),
        wait = FALSE, stdout = FALSE, stderr = FALSE)
for (i in 1:200) if (!file.exists(port_file)) Sys.sleep(0.05)
fields <- scan(port_file, quiet = TRUE)
base <- sprintf("http://127.0.0.1:%d/", fields[1])
on.exit(tools::pskill(fields[2]), add = TRUE)

child <- function(mode, what, out) {
  sprintf('
    .libPaths(c(%s, .libPaths()))
    suppressPackageStartupMessages(library(tarvo))
    options(tarvo.progress = FALSE, tarvo.timeout = 5)
    kb <- function(field) as.numeric(gsub("[^0-9]", "", grep(paste0("^", field), readLines("/proc/self/status"), value = TRUE)))
    invisible(open_database(%s))
    invisible(gc())
    baseline <- kb("VmRSS")
    t0 <- proc.time()
    e <- tryCatch({%s; NULL}, error = identity)
    t <- proc.time() - t0
    writeLines(c(sprintf("%%.2f", t[["elapsed"]]), sprintf("%%.2f", t[["user.self"]] + t[["sys.self"]]),
                 sprintf("%%.0f", (kb("VmHWM") - baseline) / 1024),
                 if (is.null(e)) "no error" else paste(class(e)[1], conditionMessage(e))), %s)',
    deparse(normalizePath(lib)), deparse(paste0(base, "multi/example/")),
    if (what == "open") sprintf("open_database(%s, refresh = TRUE)", deparse(paste0(base, mode, "/example/")))
    else sprintf("validate_database_files(%s, 50, progress = FALSE)", deparse(paste0(base, mode, "/example/"))),
    deparse(out))
}

run_case <- function(mode, what) {
  tmp <- file.path(work, paste0("tmp-", mode, "-", what))
  dir.create(tmp)
  out <- file.path(work, paste0(mode, "-", what, ".out"))
  script <- file.path(work, paste0(mode, "-", what, ".R"))
  writeLines(child(mode, what, out), script)
  done <- paste0(out, ".done")
  system2("sh", c("-c", shQuote(sprintf("TMPDIR=%s Rscript %s; touch %s", tmp, script, done))), wait = FALSE)
  peak <- 0
  while (!file.exists(done)) {
    files <- list.files(tmp, recursive = TRUE, full.names = TRUE, all.files = TRUE)
    peak <- max(peak, sum(file.size(files), na.rm = TRUE))
    Sys.sleep(0.02)
  }
  r <- readLines(out)
  data.frame(mode = mode, call = what, seconds = as.numeric(r[1]), cpu = as.numeric(r[2]),
             memory_mb = as.numeric(r[3]), temp_mb = round(peak / 2^20, 1), error = substr(r[4], 1, 70))
}

cases <- c("encodedbomb", "bomb", "headers", "chunked", "endless")
results <- do.call(rbind, lapply(cases, function(mode) rbind(run_case(mode, "open"), run_case(mode, "validate"))))
results$error <- substr(results$error, 1, 40)
options(width = 200)
print(results, right = FALSE, row.names = FALSE)
unlink(work, recursive = TRUE)
