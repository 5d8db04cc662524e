# Runs the package's testthat suite against the installed package and prints
# one line "testthat: N passed, N failed, N skipped" (counted per test).
results <- testthat::test_dir(
  "tests/testthat",
  package = "tarvo",
  load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE,
  stop_on_warning = FALSE
)
df <- as.data.frame(results)
broken <- df$error | df$failed > 0
skipped <- df$skipped & !broken
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n",
            sum(!broken & !skipped), sum(broken), sum(skipped)))
quit(status = if (any(broken)) 1L else 0L)
