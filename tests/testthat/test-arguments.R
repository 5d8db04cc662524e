# What the table of hostile arguments cannot see from a call's outcome
# alone: that a refused write leaves nothing behind (no folder named
# "http:", no file whose name R made up for bytes it could not translate),
# and that a string marked as bytes names the same file as the UTF-8 one.

small_tables <- function() {
  list(collections = data.frame(title = "T", description = "", species = 9606, maintainer = "", source = ""),
       sets = data.frame(name = c("S1", "S2"), description = "", collection = 1),
       set_genes = list(1:2, 3L))
}

test_that("writers refuse URLs and paths that are not text, and leave nothing behind", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE)
  x <- small_tables()
  cases <- list(
    list("http://example.org/db/",
         "'prefix' is the URL \"http://example.org/db/\", but files are written only to local paths"),
    list("s3://bucket/db/", "'prefix' is the URL \"s3://bucket/db/\""),
    list(paste0("file://", dir, "db%20one/"), paste0("give the path itself, \"", dir, "db one/\"")),
    list("db\xff/", "'prefix' should be a single string, but holds bytes that are not UTF-8 text"),
    list(strrep("d", 5000), "'prefix' is a string of 5000 bytes, longer than a path can be")
  )
  for (case in cases) {
    err <- expect_error(write_database(case[[1]], x$collections, x$sets, x$set_genes, num_genes = 3),
                        case[[2]], fixed = TRUE, class = "tarvo_argument_error")
    expect_identical(err$arg, "prefix")
    expect_error(write_gene_files(case[[1]], list(symbol = c("A", "B", "C"))), class = "tarvo_argument_error")
  }
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), character(0))
  # Readers take http(s) URLs, and say what to give for other ones.
  expect_error(open_database("ftp://example.org/db/"), "read from local paths and from http:// and https:// URLs only",
               class = "tarvo_argument_error")
  expect_error(validate_database_files(paste0("file://", dir)), paste0("give the path itself, \"", dir, "\""),
               fixed = TRUE, class = "tarvo_argument_error")
})

test_that("a path marked as bytes names the file its UTF-8 text names", {
  # Elsewhere the name cannot be written in the session's encoding, and is refused.
  skip_if_not(isTRUE(l10n_info()[["UTF-8"]]), "not a UTF-8 session")
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE))
  prefix <- paste0(dir, "\u00e9t\u00e9/")
  bytes <- prefix
  Encoding(bytes) <- "bytes"
  x <- small_tables()
  write_database(bytes, x$collections, x$sets, x$set_genes, num_genes = 3)
  expect_true(validate_database_files(prefix, 3))
  expect_identical(fetch_sets(open_database(bytes))$name, c("S1", "S2"))
  name <- "S2\u00e9"
  Encoding(name) <- "bytes"
  expect_error(fetch_sets(open_database(prefix), name), "'sets' names 'S2\u00e9', which is no set", fixed = TRUE,
               class = "tarvo_argument_error")
})

test_that("the genes a writer takes are bounded by what readers inflate, and the option moves the bound", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE))
  x <- small_tables()
  err <- expect_error(write_database(dir, x$collections, x$sets, x$set_genes, num_genes = 2^31 - 1),
                      "more genes than a database read within the option tarvo.max_inflated_bytes (33554432 bytes)",
                      fixed = TRUE, class = "tarvo_argument_error")
  expect_identical(err$arg, "num_genes")
  expect_identical(list.files(dir), character(0))
  with_tarvo_options(list(tarvo.max_inflated_bytes = 20), {
    expect_error(write_database(dir, x$collections, x$sets, x$set_genes, num_genes = 11), "at most 10", fixed = TRUE,
                 class = "tarvo_argument_error")
    write_database(dir, x$collections, x$sets, x$set_genes, num_genes = 10)
  })
  expect_true(validate_database_files(dir, 10))
})

test_that("objects given a class of the package by hand are refused, not taken for empty ones", {
  db <- genesets_db()
  forged <- list(structure(list(), class = "tarvo_database"),
                 structure(list(location = "x", state = new.env()), class = "tarvo_database"))
  for (f in forged) {
    for (call in list(function() fetch_collections(f), function() fetch_sets(f), function() print(f),
                      function() close(f))) {
      err <- expect_error(call(), "is not a database that open_database() made", fixed = TRUE,
                          class = "tarvo_argument_error")
    }
  }
  # Gene numbers marked by hand are checked again wherever they are taken.
  expect_error(fetch_gene_sets(db, structure(c(2L, NA), class = "tarvo_gene_numbers")),
               "'genes' should hold gene numbers", fixed = TRUE, class = "tarvo_argument_error")
  expect_error(gene_numbers(1:3)[4], "'i' selects positions that the 3 gene numbers do not have", fixed = TRUE,
               class = "tarvo_argument_error")
  expect_identical(unclass(gene_numbers(1:3)[-1]), 2:3)
})
