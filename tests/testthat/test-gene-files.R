# Gene-name files: the versioned and listed layouts, the version and types
# files, the checks of each gene-name file, and the conversion of arguments.

# Writes bytes exactly as given (no newline added) gzip-compressed.
write_gz <- function(path, text) {
  con <- gzfile(path, "wb")
  on.exit(close(con))
  writeBin(charToRaw(text), con)
  invisible(path)
}

write_plain <- function(path, text) {
  writeBin(charToRaw(text), path)
  invisible(path)
}

# A fresh empty directory under its real path; callers remove it on exit.
fresh_dir <- function() {
  dir <- tempfile("genes")
  dir.create(dir)
  normalizePath(dir)
}

# Versioned layout under prefix: the version text, the types file text and one
# gzip file per named element of genes.
write_versioned <- function(prefix, version, types, genes) {
  write_plain(paste0(prefix, "gene-version.tsv"), version)
  write_plain(paste0(prefix, "gene-types.tsv"), types)
  for (type in names(genes)) {
    write_gz(paste0(prefix, "gene-type-", type, ".tsv.gz"), genes[[type]])
  }
}

error_of <- function(expr) {
  tryCatch({
    expr
    NULL
  }, error = function(e) e)
}

expect_message_text <- function(expr, text) {
  e <- error_of(expr)
  expect_false(is.null(e), label = paste("an error with", text))
  if (!is.null(e)) expect_identical(conditionMessage(e), text)
}

test_that("version strings choose the layout or fail with the file's path", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  prefix <- file.path(dir, "db_")
  # The versioned layout finds 2 genes; the listed one also takes L.tsv.gz,
  # whose repeated name tells that it was chosen.
  write_plain(paste0(prefix, "gene-types.tsv"), "A\n")
  write_gz(paste0(prefix, "gene-type-A.tsv.gz"), "a\nb\n")
  write_gz(paste0(prefix, "L.tsv.gz"), "x\tx\n")
  listed <- paste0("duplicated names detected in '", prefix, "L.tsv.gz'  (line 1)")
  version_path <- paste0(prefix, "gene-version.tsv")
  msg <- function(text) paste0(text, " the version string at '", version_path, "'")
  premature <- msg("premature termination of")
  zeros <- msg("leading zeros detected in")
  non_digit <- msg("non-digit characters detected in")
  empty <- msg("empty field in")
  extra <- paste0("additional characters after the version string at '", version_path, "'")
  large <- msg("number too large for a 32-bit integer in")
  cases <- list(
    list("0.2.0\n", 2L), list("1.0.0\n", 2L), list("0.10.0\n", 2L),
    list("2147483647.2147483647.2147483647\n", 2L),
    list("0.1.9\n", listed), list("0.0.0\n", listed), list("0.1.2147483647\n", listed),
    list("", premature), list("1", premature), list("0", premature),
    list("1.2.3", premature), list("1.2.", premature),
    list("1.2.3\n\n", extra), list("1.2.3\nx", extra),
    list("01.2.3\n", zeros), list("0x.1.1\n", zeros), list("1.2.0.\n", zeros),
    list("1..2\n", empty), list(".1.2\n", empty), list("1.2.\n", empty),
    list("1.2\n", non_digit), list("1.2.3.\n", non_digit), list(" 1.2.3\n", non_digit),
    list("v1.2.3\n", non_digit), list("1.2.3\r\n", non_digit),
    list("2147483648.0.0\n", large), list("0.4294967296.0\n", large),
    list("0.2.99999999999999999999\n", large)
  )
  for (case in cases) {
    write_plain(version_path, case[[1]])
    if (is.integer(case[[2]])) {
      expect_identical(validate_gene_files(prefix), case[[2]], label = deparse(case[[1]]))
    } else {
      expect_message_text(validate_gene_files(prefix), case[[2]])
    }
  }
  # Any entry at the version path counts, a directory too.
  unlink(version_path)
  dir.create(version_path)
  expect_message_text(validate_gene_files(prefix), paste0("failed to open file at '", version_path, "'"))
})

test_that("a faulty types file is reported with its path", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  prefix <- file.path(dir, "v_")
  types_path <- paste0(prefix, "gene-types.tsv")
  write_plain(paste0(prefix, "gene-version.tsv"), "0.2.0\n")
  write_gz(paste0(prefix, "gene-type-A.tsv.gz"), "a\n")
  at <- function(text) paste0(text, " in '", types_path, "'")
  expect_message_text(validate_gene_files(prefix), paste0("failed to open file at '", types_path, "'"))
  cases <- list(
    list("", at("expected at least one gene identifier type")),
    list("\n", at("empty gene identifier type")),
    list("A\n\nA\n", at("empty gene identifier type")),
    list("A\r\n", at("gene identifier type should only contain alphanumeric characters")),
    list("A-B\n", at("gene identifier type should only contain alphanumeric characters")),
    list("A\tB\n", at("gene identifier type should only contain alphanumeric characters")),
    list("A\nB", at("premature termination of gene identifier type")),
    list("A", at("premature termination of gene identifier type"))
  )
  for (case in cases) {
    write_plain(types_path, case[[1]])
    expect_message_text(validate_gene_files(prefix), case[[2]])
  }
  # A repeated type is refused, naming it and its line; a non-ASCII letter
  # is not alphanumeric.
  write_plain(types_path, "A\nA\n")
  expect_message_text(validate_gene_files(prefix),
                      paste0("duplicated gene identifier type 'A' detected in '", types_path, "'  (line 2)"))
  writeBin(c(charToRaw("G"), as.raw(0xc3), as.raw(0xa9), as.raw(0x0a)), types_path)
  expect_message_text(validate_gene_files(prefix),
                      at("gene identifier type should only contain alphanumeric characters"))
})

test_that("the versioned layout checks every type in the types file's order", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  prefix <- file.path(dir, "db_")
  write_versioned(prefix, "0.2.0\n", "X1\nX2\n",
                  list(X1 = "a\tb\n\nc\n", X2 = "1\n2\n3\n", X3 = "1\n2\n3\n4\n"))
  expect_identical(validate_gene_files(prefix), 3L)
  write_plain(paste0(prefix, "gene-types.tsv"), "X1\nX2\nX3\n")
  expect_message_text(validate_gene_files(prefix),
                      "inconsistent number of genes between types (3 for X1, 4 for X3)")
  write_plain(paste0(prefix, "gene-types.tsv"), "X3\nX1\n")
  expect_message_text(validate_gene_files(prefix),
                      "inconsistent number of genes between types (4 for X3, 3 for X1)")
  write_plain(paste0(prefix, "gene-types.tsv"), "X1\nX4\n")
  missing <- paste0(prefix, "gene-type-X4.tsv.gz")
  expect_message_text(validate_gene_files(prefix), paste0("failed to open file at '", missing, "'"))
  # Given types, the version and types files are not read at all.
  write_plain(paste0(prefix, "gene-version.tsv"), "garbage")
  expect_identical(validate_gene_files(paste0(prefix, "gene-type-"), c("X2", "X1")), 3L)
})

test_that("the listed layout takes every entry named <name part><type>.tsv.gz", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  prefix <- file.path(dir, "db_")
  write_gz(file.path(dir, "db_alpha.tsv.gz"), "a\nb\n")
  write_gz(file.path(dir, "db_.tsv.gz"), "c\nd\n")
  write_plain(file.path(dir, "db_notes.tsv"), "not gzip\n")
  write_gz(file.path(dir, "other.tsv.gz"), "x\n")
  write_gz(file.path(dir, "db.tsv.gz"), "x\n")
  expect_identical(validate_gene_files(prefix), 2L)
  # A version below 0.2.0 changes nothing; a trailing separator names the
  # whole directory.
  write_plain(paste0(prefix, "gene-version.tsv"), "0.1.9\n")
  expect_identical(validate_gene_files(prefix), 2L)
  write_gz(file.path(dir, "db_.tsv.gz"), "c\nd\ne\n")
  e <- error_of(validate_gene_files(prefix))
  expect_true(conditionMessage(e) %in% c(
    "inconsistent number of genes between types (2 for alpha, 3 for )",
    "inconsistent number of genes between types (3 for , 2 for alpha)"
  ))
  e <- error_of(validate_gene_files(paste0(dir, "/")))
  expect_match(conditionMessage(e), "^inconsistent number of genes between types")

  # Whatever its kind or content, a qualifying entry is taken as a gene file.
  unlink(file.path(dir, "db_.tsv.gz"))
  dir.create(file.path(dir, "db_sub.tsv.gz"))
  expect_message_text(validate_gene_files(prefix),
                      paste0("failed to open file at '", prefix, "sub.tsv.gz'"))
  # Given types, nothing is listed.
  expect_identical(validate_gene_files(prefix, "alpha"), 2L)

  empty <- fresh_dir()
  on.exit(unlink(empty, recursive = TRUE), add = TRUE)
  write_gz(file.path(empty, "other.tsv.gz"), "x\n")
  expect_message_text(validate_gene_files(file.path(empty, "db_")),
                      "at least one gene name type should be present")
})

test_that("in the listed layout the type never overlaps the .tsv.gz suffix", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # Name part "x.tsv": "x.tsv.gz" ends in the suffix only by sharing ".tsv"
  # with the name part, so it is no gene file; "x.tsv.tsv.gz" has the empty
  # type and "x.tsvA.tsv.gz" the type A.
  write_gz(file.path(dir, "x.tsv.gz"), "not\ncounted\nat all\n")
  write_gz(file.path(dir, "x.tsv.tsv.gz"), "a\n")
  expect_identical(validate_gene_files(file.path(dir, "x.tsv")), 1L)
  write_gz(file.path(dir, "x.tsvA.tsv.gz"), "a\nb\n")
  e <- error_of(validate_gene_files(file.path(dir, "x.tsv")))
  expect_true(conditionMessage(e) %in% c(
    "inconsistent number of genes between types (1 for , 2 for A)",
    "inconsistent number of genes between types (2 for A, 1 for )"
  ))
  unlink(file.path(dir, c("x.tsv.tsv.gz", "x.tsvA.tsv.gz")))
  expect_message_text(validate_gene_files(file.path(dir, "x.tsv")),
                      "at least one gene name type should be present")
})

test_that("a prefix without a directory part lists the working directory", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  old <- setwd(dir)
  on.exit(setwd(old), add = TRUE, after = FALSE)
  write_gz("genes_a.tsv.gz", "1\n2\n")
  write_gz("genes_b.tsv.gz", "3\n4\n")
  write_gz("other_c.tsv.gz", "5\n")
  expect_identical(validate_gene_files("genes_"), 2L)
  expect_identical(validate_gene_files("genes_", "b"), 2L)
  # The empty prefix takes every *.tsv.gz of the working directory.
  expect_match(conditionMessage(error_of(validate_gene_files(""))),
               "^inconsistent number of genes between types")
  # A directory named without its trailing separator is the start of file
  # names beside it, as it is for the versioned layout and for given types.
  dir.create("set")
  write_gz(file.path("set", "a.tsv.gz"), "1\n")
  write_gz("setX.tsv.gz", "1\n2\n3\n")
  expect_identical(validate_gene_files("set"), 3L)
  expect_identical(validate_gene_files("set/"), 1L)
})

test_that("a directory that cannot be listed is a clear error", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  missing <- file.path(dir, "absent", "db_")
  e <- error_of(validate_gene_files(missing))
  expect_s3_class(e, "C++Error")
  expect_match(class(e)[1], "filesystem_error")
  expect_match(conditionMessage(e), file.path(dir, "absent"), fixed = TRUE)
})

test_that("gene-name files are checked line by line", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  path <- file.path(dir, "g_T.tsv.gz")
  at <- function(text, line) sprintf("%s in '%s'  (line %d)", text, path, line)
  empty <- function(line) at("empty name detected", line)
  dup <- function(line) at("duplicated names detected", line)
  no_newline <- function(line) at("no terminating newline", line)
  cases <- list(
    list("", 0L), list("\n", 1L), list("\n\n\n", 3L),
    list("a\tb\n\nc\n", 3L), list("a\tb\na\tb\n", 2L), list("a b\tc\r\n", 1L),
    list("\ta\n", empty(1)), list("x\na\t\tb\n", empty(2)), list("a\t\n", empty(1)),
    list("\t\n", empty(1)),
    list("x\na\tb\ta\n", dup(2)), list("a\ta\tb\n", dup(1)), list("a\tb\tb\n", dup(1)),
    list("a\tb\ta\t\n", dup(1)),
    list("a", no_newline(1)), list("a\tb", no_newline(1)), list("x\na\t", no_newline(2)),
    list("a\n\nb", no_newline(3))
  )
  for (case in cases) {
    write_gz(path, case[[1]])
    if (is.integer(case[[2]])) {
      expect_identical(validate_gene_files(file.path(dir, "g_")), case[[2]], label = deparse(case[[1]]))
    } else {
      expect_message_text(validate_gene_files(file.path(dir, "g_")), case[[2]])
    }
  }
  # All files empty: zero genes.
  write_gz(path, "")
  write_gz(file.path(dir, "g_U.tsv.gz"), "")
  expect_identical(validate_gene_files(file.path(dir, "g_"), c("T", "U")), 0L)
  # A truncated gzip file fails with zlib's text, as a runtime error.
  write_gz(path, strrep("gene\tname\n", 1000))
  bytes <- readBin(path, "raw", file.size(path))
  writeBin(bytes[seq_len(length(bytes) - 10)], path)
  e <- error_of(validate_gene_files(file.path(dir, "g_"), "T"))
  expect_s3_class(e, "std::runtime_error")
})

test_that("types: NULL discovers, character(0) is empty, others are converted", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  prefix <- file.path(dir, "p_")
  write_gz(paste0(prefix, "NA.tsv.gz"), "a\nb\n")
  write_gz(paste0(prefix, "1.tsv.gz"), "a\nb\n")
  write_gz(paste0(prefix, "2.tsv.gz"), "a\nb\n")
  write_gz(paste0(prefix, "TRUE.tsv.gz"), "a\nb\n")
  write_gz(paste0(prefix, "X.tsv.gz"), "a\nb\nc\n")
  expect_match(conditionMessage(error_of(validate_gene_files(prefix))),
               "^inconsistent number of genes between types")
  expect_message_text(validate_gene_files(prefix, character(0)),
                      "at least one gene name type should be present")
  expect_identical(validate_gene_files(prefix, NA_character_), 2L)
  expect_identical(validate_gene_files(prefix, NA), 2L)
  expect_identical(validate_gene_files(prefix, c(1, 2)), 2L)
  expect_identical(validate_gene_files(prefix, 1:2), 2L)
  expect_identical(validate_gene_files(prefix, TRUE), 2L)
  expect_identical(validate_gene_files(prefix, factor("NA")), 2L)
  expect_message_text(validate_gene_files(prefix, c("1", "X")),
                      "inconsistent number of genes between types (2 for 1, 3 for X)")
  for (types in list(list("1", "2"), sum, quote(X))) {
    e <- error_of(validate_gene_files(prefix, types))
    expect_s3_class(e, "tarvo_argument_error")
    expect_identical(e$arg, "types")
  }
  expect_identical(error_of(validate_gene_files(c(prefix, prefix)))$arg, "prefix")
})

test_that("validation errors carry the C++ runtime error classes", {
  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  e <- error_of(validate_gene_files(file.path(dir, "none_")))
  expect_identical(class(e), c("std::runtime_error", "C++Error", "tarvo_validation_error", "tarvo_error",
                               "error", "condition"))
  expect_identical(conditionMessage(e), "at least one gene name type should be present")
})

test_that("the example database's gene files agree in both layouts", {
  version_file <- system.file("extdata", "example", "gene-version.tsv", package = "tarvo")
  skip_if(version_file == "", "no example database installed")
  example <- paste0(dirname(version_file), "/")
  types <- readLines(paste0(example, "gene-types.tsv"))
  count <- validate_gene_files(example)
  expect_true(is.integer(count) && length(count) == 1L && count > 0L)
  expect_identical(validate_gene_files(paste0(example, "gene-type-"), types), count)

  dir <- fresh_dir()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  prefix <- file.path(dir, "copy_")
  for (type in types) {
    file.copy(paste0(example, "gene-type-", type, ".tsv.gz"), paste0(prefix, type, ".tsv.gz"))
  }
  expect_identical(validate_gene_files(prefix), count)
})
