# The layout of R/: files call only downward (no circle of files calling
# one another), and CONTRIBUTING.md's map names every file. Both read the
# source tree, which a built package leaves out (tools/ and CONTRIBUTING.md
# are not in it): they run in the dev loop and tools/run-tests.

source_root <- function() {
  root <- normalizePath(test_path("..", ".."), mustWork = FALSE)
  if (!file.exists(file.path(root, "tools", "r-call-graph.R")) || !dir.exists(file.path(root, "R"))) {
    skip("not in the source tree")
  }
  root
}

test_that("no file of R/ is in a call circle with another", {
  root <- source_root()
  tool <- new.env()
  sys.source(file.path(root, "tools", "r-call-graph.R"), envir = tool)
  graph <- tool$r_call_graph(file.path(root, "R"))
  expect_gt(nrow(graph$edges), 100L) # the graph was read, not empty
  cycles <- vapply(tool$r_call_cycles(graph), paste, "", collapse = " ")
  expect_identical(cycles, character(0))

  # The finder itself: a circle of three files, a file calling itself, and
  # a file above them that calls into the circle but is not part of it.
  dir <- tempfile("graph-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  writeLines(c("a1 <- function() b1()", "a2 <- function(x) a1()"), file.path(dir, "a.R"))
  writeLines("b1 <- function() lapply(1, c1)", file.path(dir, "b.R"))
  writeLines(c("c1 <- function(x) a2(x)", "c_state <- new.env()"), file.path(dir, "c.R"))
  writeLines("d1 <- function() { c_state$n <- 1; a1() }", file.path(dir, "d.R"))
  toy <- tool$r_call_graph(dir)
  expect_identical(tool$r_call_cycles(toy), list(c("a.R", "b.R", "c.R")))
  expect_setequal(toy$edges$to[toy$edges$from == "d.R"], c("a.R", "c.R"))

  writeLines("a1 <- function() 1", file.path(dir, "d.R"))
  expect_error(tool$r_call_graph(dir), "more than one file of R/: a1")
})

test_that("CONTRIBUTING.md's map names every file of R/, and no other", {
  root <- source_root()
  map <- readLines(file.path(root, "CONTRIBUTING.md"), encoding = "UTF-8")
  named <- unique(unlist(regmatches(map, gregexpr("`R/[^`]+[.]R`", map))))
  named <- sub("^`R/", "", sub("`$", "", named))
  present <- list.files(file.path(root, "R"), pattern = "[.]R$")
  expect_identical(setdiff(present, named), character(0), label = "files of R/ missing from the map")
  expect_identical(setdiff(named, present), character(0), label = "files in the map that R/ lacks")
})
