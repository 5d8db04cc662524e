# Messages below use "<P>" for the database prefix. Driver messages name
# bare files; checker messages name full paths. Messages that end in a line
# number carry two blanks before "(line" where the line text is appended to
# a literal ending in a blank, and one blank in the index-list messages.

example_prefix <- function() file.path(system.file("extdata", "example", package = "tarvo"), "")

run_cases <- function(cases, db = small_db(), num_genes = db$num_genes) {
  for (case in cases) {
    prefix <- make_fixture_db(db, edit = case$edit)
    expect_validation_error(prefix, if (is.null(case$num_genes)) num_genes else case$num_genes,
                            case$message)
  }
}

case <- function(edit, message, num_genes = NULL) list(edit = edit, message = message, num_genes = num_genes)

# Applies several edits in turn.
edits <- function(...) {
  fs <- list(...)
  function(files) Reduce(function(acc, f) f(acc), fs, files)
}

test_that("the example database and built databases are accepted", {
  # The example's number of genes, counted without the package: one line each.
  example_genes <- length(readLines(paste0(example_prefix(), "gene-type-symbol.tsv.gz")))
  expect_invisible(res <- validate_database_files(example_prefix(), example_genes))
  expect_true(res)
  expect_true(validate_database_files(make_fixture_db(), 7L))
  expect_true(validate_database_files(make_fixture_db(), 7))
  expect_true(validate_database_files(make_fixture_db(empty_db()), 0L))
  expect_true(validate_database_files(make_fixture_db(empty_db(2)), 2L))

  # gzip copies may carry anything after their last matching line
  trailing <- edits(
    edit_file("collections.tsv.gz", "c2\t2\n", "c2\t2\nextra\tline\n"),
    edit_file("sets.tsv.gz", "Alpha beta\t\t2\n", "Alpha beta\t\t2\nnot\ta set\tline\n"),
    function(files) {
      files[["set2gene.tsv.gz"]] <- paste0(files[["set2gene.tsv.gz"]], "x\ty\n")
      files[["gene2set.tsv.gz"]] <- paste0(files[["gene2set.tsv.gz"]], "\t\t\n")
      files
    }
  )
  expect_true(validate_database_files(make_fixture_db(edit = trailing), 7L))

  # a gene that no set lists, at the end of the gene range
  db <- small_db()
  db$num_genes <- 9
  expect_true(validate_database_files(make_fixture_db(db), 9L))
})

test_that("the prefix is a start of file names, with no separator inserted", {
  prefix <- make_fixture_db(start = "x_")
  expect_true(file.exists(paste0(prefix, "collections.tsv")))
  expect_true(validate_database_files(prefix, 7L))
  dir <- sub("x_$", "", prefix)
  # A directory, or a wrong start, is told the prefixes that are there.
  expect_validation_error(dir, 7L, paste0("failed to open file at '<P>collections.tsv.ranges.gz'; a prefix that ",
                                          "has it is '", prefix, "'"))
  err <- validation_failure(sub("/$", "", dir), 7L)
  expect_match(conditionMessage(err), paste0("^failed to open file at '", sub("/$", "", dir),
                                             "collections.tsv.ranges.gz'; prefixes that have it are '", prefix, "'"))
  expect_s3_class(err, "tarvo_validation_error")
  expect_error(open_database(dir), paste0("cannot find '", dir, "collections.tsv.gz'; a prefix that has it is '",
                                          prefix, "'"), fixed = TRUE, class = "tarvo_validation_error")

  # the driver's own messages still name bare files, the checkers full paths
  bad_total <- make_fixture_db(start = "x_", edit = set_file("sets.tsv.ranges.gz", "58\t3\n"))
  expect_validation_error(bad_total, 7L,
    "total number of sets in 'sets.tsv' does not match with the reported number from 'collections.tsv.ranges.gz'")
  bad_bytes <- make_fixture_db(start = "x_", edit = edit_file("sets.tsv.ranges.gz", "46\t2", "47\t2"))
  expect_validation_error(bad_bytes, 7L, paste0(
    "number of bytes per line in '<P>sets.tsv' is not the same as that expected from the '*.ranges.gz' file  (line 2)"))
})

test_that("prefix hints never point into what a writer keeps beside a database", {
  prefix <- make_fixture_db(start = "x_")
  dir <- sub("x_$", "", prefix)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # A lock folder and a temporary folder holding files of a database, as a
  # write under way (or killed) may leave them, and a temporary file.
  for (place in c(".tarvo-lock", "x_.tarvo-lock", ".tarvo-tmp-1234-abc")) {
    dir.create(file.path(dir, place))
    file.copy(paste0(prefix, c("collections.tsv", "collections.tsv.gz", "collections.tsv.ranges.gz")),
              file.path(dir, place))
  }
  file.copy(paste0(prefix, "collections.tsv.gz"), paste0(dir, "y_.tarvo-tmp-1234-abc-collections.tsv.gz"))
  hint <- paste0("; a prefix that has it is '", prefix, "'")
  expect_validation_error(dir, 7L, paste0("failed to open file at '<P>collections.tsv.ranges.gz'", hint))
  expect_error(open_database(dir), paste0("cannot find '", dir, "collections.tsv.gz'", hint), fixed = TRUE,
               class = "tarvo_validation_error")
  # With only the writer's entries there, no hint at all.
  unlink(paste0(prefix, "collections.tsv", c("", ".gz", ".ranges.gz")))
  expect_validation_error(dir, 7L, "failed to open file at '<P>collections.tsv.ranges.gz'")
})

test_that("a leading tilde of the prefix is expanded", {
  skip_on_os("windows")
  prefix <- make_fixture_db(start = "x_")
  home <- Sys.getenv("HOME")
  on.exit(Sys.setenv(HOME = home))
  Sys.setenv(HOME = dirname(dirname(prefix)))
  expect_true(validate_database_files(paste0("~/", basename(dirname(prefix)), "/x_"), 7L))
})

test_that("an unusable gene count is refused before anything is read", {
  missing <- file.path(tempfile(), "")
  for (n in list(-1L, NA_integer_, NA, -2147483647L, -0.5 - 1, 2.5, "7", 1:2, 3e9, list(7))) {
    err <- validation_failure(missing, n)
    expect_s3_class(err, "tarvo_argument_error")
    expect_s3_class(err, "tarvo_error")
    expect_identical(err$arg, "num_genes")
    expect_match(conditionMessage(err), "^'num_genes' should be a single whole number")
  }
  # The library's own guard, behind the R one.
  err <- tryCatch(.Call(tarvo:::`_tarvo_validate_database_bounded`, missing, -1L, 2^26), error = identity)
  expect_identical(conditionMessage(err), "expected 'num_genes' to be non-negative")
  expect_validation_error(missing, 0L, "failed to open file at '<P>collections.tsv.ranges.gz'")
  expect_validation_error(missing, 7, "failed to open file at '<P>collections.tsv.ranges.gz'")
})

test_that("the gene count defaults to that of the gene-name files at the prefix", {
  prefix <- make_fixture_db()
  err <- validation_failure(prefix, NULL)
  expect_s3_class(err, "tarvo_argument_error")
  expect_match(conditionMessage(err), "no gene-name files", fixed = TRUE)
  writeLines("0.2.0", paste0(prefix, "gene-version.tsv"))
  writeLines("symbol", paste0(prefix, "gene-types.tsv"))
  write_symbols <- function(n) {
    con <- gzfile(paste0(prefix, "gene-type-symbol.tsv.gz"), "wb")
    writeLines(paste0("G", seq_len(n)), con)
    close(con)
  }
  write_symbols(7)
  expect_true(validate_database_files(prefix))
  write_symbols(6)
  expect_validation_error(prefix, NULL, "number of lines in 'gene2set.tsv.ranges.gz' does not match the total number of genes")
})

test_that("collection faults are reported with their messages", {
  run_cases(list(
    case(edit_file("collections.tsv", "c2\n", "c2\nX\tY\t1\tZ\tW\n"),
         "number of lines in '<P>collections.tsv' exceeds that expected from its '*.ranges.gz' file  (line 3)"),
    case(edit_file("collections.tsv", "c2\n", "c2\nX\tY\tz\tZ\tW\n"),
         "non-digit character detected in '<P>collections.tsv'  (line 3)"),
    case(edit_file("collections.tsv.ranges.gz", "78\t2", "79\t2"),
         "number of bytes per line in '<P>collections.tsv' is not the same as that expected from the '*.ranges.gz' file  (line 2)"),
    case(edit_file("collections.tsv.ranges.gz", "78\t2", "77\t2"),
         "number of bytes per line in '<P>collections.tsv' is not the same as that expected from the '*.ranges.gz' file  (line 2)"),
    case(edit_file("collections.tsv.gz", "Curated pathways\tCanonical pathways, v2\t10090\ttarvo-dev\thttps://example.org/c2\t2\n", ""),
         "early termination of the Gzipped version of '<P>collections.tsv'"),
    case(edit_file("collections.tsv.gz", "Hallmark\t", "Hallmark \t"),
         "different title in '<P>collections.tsv' compared to its Gzipped version  (line 1)"),
    case(edit_file("collections.tsv.gz", "pathways, v2", "pathways, v3"),
         "different description in '<P>collections.tsv' compared to its Gzipped version  (line 2)"),
    case(edit_file("collections.tsv.gz", "10090", "10091"),
         "different species in '<P>collections.tsv' compared to its Gzipped version  (line 2)"),
    case(edit_file("collections.tsv.gz", "tarvo-dev", "tarvo_dev"),
         "different maintainer in '<P>collections.tsv' compared to its Gzipped version  (line 2)"),
    case(edit_file("collections.tsv.gz", "org/h\t", "org/H\t"),
         "different source in '<P>collections.tsv' compared to its Gzipped version  (line 1)"),
    case(edit_file("collections.tsv.gz", "c2\t2\n", "c2\t3\n"),
         "different number in '<P>collections.tsv.gz' compared to its '*.ranges.gz' file  (line 2)"),
    case(edit_file("collections.tsv", "Curated pathways\tCanonical pathways, v2\t10090\ttarvo-dev\thttps://example.org/c2\n", ""),
         "number of lines in '<P>collections.tsv' is less than that expected from its '*.ranges.gz' file  (line 2)"),
    case(set_file("collections.tsv", ""),
         "number of lines in '<P>collections.tsv' is less than that expected from its '*.ranges.gz' file  (line 1)"),
    # parse errors in the gzip copy name the plain file
    case(edit_file("collections.tsv.gz", "\t9606\t", "\t09606\t"),
         "leading zero detected in '<P>collections.tsv'  (line 1)"),
    case(edit_file("collections.tsv.gz", "org/h\t2\n", "org/h\n"),
         "string containing a newline or tab in '<P>collections.tsv'  (line 1)"),
    case(edit_file("collections.tsv", "org/h\n", "org/h\t2\n"),
         "string containing a newline or tab in '<P>collections.tsv'  (line 1)"),
    case(edit_file("collections.tsv", "org/c2\n", "org/c2"),
         "no terminating newline in '<P>collections.tsv'  (line 2)"),
    # both files are opened before the plain one is read
    case(edits(edit_file("collections.tsv", "9606", "96x6"), set_file("collections.tsv.gz", NULL)),
         "failed to open file at '<P>collections.tsv.gz'"),
    case(set_file("collections.tsv.ranges.gz", "61\t2\n78\t2"),
         "no terminating newline in '<P>collections.tsv.ranges.gz'  (line 2)"),
    # a plain fault is reported before a gzip fault of the same line
    case(edits(edit_file("collections.tsv.ranges.gz", "61\t2", "62\t2"), edit_file("collections.tsv.gz", "Hallmark\t", "H\t")),
         "number of bytes per line in '<P>collections.tsv' is not the same as that expected from the '*.ranges.gz' file  (line 1)")
  ))
})

test_that("the number of sets must add up, before the sets files are read", {
  huge <- edits(
    set_file("collections.tsv.ranges.gz", "61\t18446744073709551615\n78\t1\n"),
    edit_file("collections.tsv.gz", "org/h\t2\n", "org/h\t18446744073709551615\n"),
    edit_file("collections.tsv.gz", "c2\t2\n", "c2\t1\n"),
    set_file("sets.tsv.ranges.gz", NULL)
  )
  five <- edits(
    set_file("collections.tsv.ranges.gz", "61\t2\n78\t3\n"),
    edit_file("collections.tsv.gz", "c2\t2\n", "c2\t3\n"),
    set_file("sets.tsv", NULL)
  )
  run_cases(list(
    case(huge, "64-bit unsigned integer overflow for the sum of the number of sets in 'collections.tsv.ranges.gz'"),
    case(five, "total number of sets in 'sets.tsv' does not match with the reported number from 'collections.tsv.ranges.gz'")
  ))
})

test_that("set faults are reported with their messages", {
  run_cases(list(
    case(function(f) { f[["sets.tsv"]] <- paste0(f[["sets.tsv"]], "X\tY\n"); f },
         "number of lines in '<P>sets.tsv' exceeds that expected from its '*.ranges.gz' file  (line 5)"),
    case(function(f) { f[["sets.tsv"]] <- paste0(f[["sets.tsv"]], "X\n"); f },
         "string containing a newline or tab in '<P>sets.tsv'  (line 5)"),
    case(edit_file("sets.tsv.ranges.gz", "46\t2", "47\t2"),
         "number of bytes per line in '<P>sets.tsv' is not the same as that expected from the '*.ranges.gz' file  (line 2)"),
    case(edit_file("sets.tsv.gz", "Alpha beta\t\t2\n", ""),
         "early termination of the Gzipped version of '<P>sets.tsv' (line 4)"),
    case(edit_file("sets.tsv.gz", "Alpha beta", "Alpha Beta"),
         "different name in '<P>sets.tsv' compared to its Gzipped version  (line 4)"),
    case(edit_file("sets.tsv.gz", "up-regulated\t", "up-regulated \t"),
         "different description in '<P>sets.tsv' compared to its Gzipped version  (line 2)"),
    case(edit_file("sets.tsv.gz", "G2/M\t0", "G2/M\t1"),
         "different size in '<P>sets.tsv.gz' compared to its '*.ranges.gz' file  (line 3)"),
    case(edit_file("sets.tsv", "Alpha beta\t\n", ""),
         "number of lines in '<P>sets.tsv' is less than that expected from its '*.ranges.gz' file  (line 4)"),
    case(set_file("sets.tsv", ""),
         "number of lines in '<P>sets.tsv' is less than that expected from its '*.ranges.gz' file  (line 1)"),
    # parse errors in the gzip copy name the plain file
    case(edit_file("sets.tsv.gz", "G2/M\t0", "G2/M\tx"),
         "non-digit character detected in '<P>sets.tsv'  (line 3)"),
    case(edit_file("sets.tsv.gz", "up-regulated\t2", "up-regulated\t02"),
         "leading zero detected in '<P>sets.tsv'  (line 2)"),
    case(edit_file("sets.tsv.gz", "Alpha beta\t\t2", "Alpha beta\t2"),
         "string containing a newline or tab in '<P>sets.tsv'  (line 4)"),
    case(edit_file("sets.tsv", "Alpha beta\t\n", "Alpha beta\n"),
         "string containing a newline or tab in '<P>sets.tsv'  (line 4)"),
    case(set_file("sets.tsv.gz", NULL), "failed to open file at '<P>sets.tsv.gz'"),
    # the line count and length come before the gzip copy's fields
    case(edits(edit_file("sets.tsv.ranges.gz", "58\t3", "59\t3"), edit_file("sets.tsv.gz", "HALLMARK_APOPTOSIS", "X")),
         "number of bytes per line in '<P>sets.tsv' is not the same as that expected from the '*.ranges.gz' file  (line 1)")
  ))
})

test_that("token range files are checked for empty, foreign, unsorted and missing tokens", {
  names_r <- "tokens-names.tsv.ranges.gz"
  # name tokens: alpha apoptosis beta cell cycle hallmark kegg p53 pathway
  run_cases(list(
    case(edit_file(names_r, "beta\t1", "\t1"),
         "token should not be an empty string in 'tokens-names.tsv.ranges.gz'  (line 3)"),
    case(edit_file(names_r, "alpha\t", "Alpha\t"),
         "tokens should only contain lower-case alphabetical characters, digits or a dash in 'tokens-names.tsv.ranges.gz'  (line 1)"),
    case(edit_file(names_r, "alpha\t", "alpha_x\t"),
         "tokens should only contain lower-case alphabetical characters, digits or a dash in 'tokens-names.tsv.ranges.gz'  (line 1)"),
    case(edit_file(names_r, "alpha\t1\napoptosis\t1\n", "apoptosis\t1\nalpha\t1\n"),
         "tokens should be unique and lexicographically sorted in 'tokens-names.tsv.ranges.gz'  (line 2)"),
    case(edit_file(names_r, "apoptosis\t1\n", "alpha\t1\n"),
         "tokens should be unique and lexicographically sorted in 'tokens-names.tsv.ranges.gz'  (line 2)"),
    # the syntax of a token comes before its order
    case(edit_file(names_r, "beta\t", "Zeta\t"),
         "tokens should only contain lower-case alphabetical characters, digits or a dash in 'tokens-names.tsv.ranges.gz'  (line 3)"),
    case(edits(edit_file(names_r, "kegg\t1\n", ""), edit_file("tokens-names.tsv", "3\n2\n2\n0\t1\n2\n", "3\n2\n2\n0\t1\n")),
         "different number of tokens from names between 'tokens-names.tsv.ranges.gz' and 'sets.tsv'"),
    case(edit_file(names_r, "kegg\t", "kegh\t"),
         "token 'kegh' in 'tokens-names.tsv.ranges.gz' is not present in names in 'sets.tsv'"),
    case(edit_file("tokens-names.tsv", "3\n2\n2\n", "3\n1\n2\n"),
         "sets for token 'cell' in 'tokens-names.tsv' are inconsistent with names in 'sets.tsv'"),
    case(edit_file("tokens-names.tsv", "0\t1\n", "0\t2\n"),
         "sets for token 'hallmark' in 'tokens-names.tsv' are inconsistent with names in 'sets.tsv'"),
    case(edit_file("tokens-names.tsv", "0\t1\n", "0\t4\n"),
         "out-of-range index in '<P>tokens-names.tsv' (line 6)"),
    case(edit_file("tokens-names.tsv.ranges.gz", "pathway\t1\n", "pathway\t1\nzeta\t1\n"),
         "different number of tokens from names between 'tokens-names.tsv.ranges.gz' and 'sets.tsv'"),
    case(edit_file("tokens-descriptions.tsv.ranges.gz", "up-regulated\t1\n", ""),
         "different number of tokens from descriptions between 'tokens-descriptions.tsv.ranges.gz' and 'sets.tsv'"),
    case(edit_file("tokens-descriptions.tsv.ranges.gz", "genes\t", "gene\t"),
         "token 'gene' in 'tokens-descriptions.tsv.ranges.gz' is not present in descriptions in 'sets.tsv'"),
    case(edit_file("tokens-descriptions.tsv", "0\n2\n0\n", "0\n1\n0\n"),
         "sets for token 'cell' in 'tokens-descriptions.tsv' are inconsistent with descriptions in 'sets.tsv'"),
    # a fault in an earlier line of a token file comes first, whatever it is
    case(edits(edit_file("tokens-descriptions.tsv", "0\n2\n0\n", "0\n1\n0\n"),
               edit_file("tokens-descriptions.tsv", "1\n1\n", "1\nx\n")),
         "sets for token 'cell' in 'tokens-descriptions.tsv' are inconsistent with descriptions in 'sets.tsv'"),
    case(edits(edit_file("tokens-descriptions.tsv", "0\n2\n", "x\n2\n"),
               edit_file("tokens-descriptions.tsv.ranges.gz", "up-regulated\t", "up-regulatee\t")),
         "non-digit character detected in '<P>tokens-descriptions.tsv'  (line 1)"),
    # the number of tokens comes before the token file
    case(edits(edit_file("tokens-descriptions.tsv.ranges.gz", "up-regulated\t1\n", ""),
               edit_file("tokens-descriptions.tsv", "0\n2\n", "x\n2\n")),
         "different number of tokens from descriptions between 'tokens-descriptions.tsv.ranges.gz' and 'sets.tsv'"),
    # names are checked before descriptions
    case(edits(edit_file("tokens-descriptions.tsv.ranges.gz", "genes\t", "Genes\t"), edit_file(names_r, "kegg\t", "kegh\t")),
         "token 'kegh' in 'tokens-names.tsv.ranges.gz' is not present in names in 'sets.tsv'"),
    # the token files have no gzip copy to open
    case(set_file("tokens-names.tsv", NULL), "failed to open file at '<P>tokens-names.tsv'")
  ))
})

# Replaces the name-token files by the given tokens (named list of 0-based
# set numbers), written in the order given.
with_name_tokens <- function(tokens) {
  function(files) {
    lines <- vapply(tokens, delta_line, "")
    files[["tokens-names.tsv"]] <- as_text(lines)
    files[["tokens-names.tsv.ranges.gz"]] <- as_text(paste(names(tokens), line_bytes(lines), sep = "\t"))
    files
  }
}

test_that("tokens are runs of ASCII letters, digits and dashes, lower-cased and in byte order", {
  db <- small_db()
  db$sets[[1]]$name <- "ABC_def x-1"
  db$sets[[2]]$name <- "a a a -- caf\u00e9-au-lait"
  db$sets[[3]]$name <- "-x 0 a a-b ab b"
  db$sets[[4]]$name <- "\u00c9T\u00c9 \u007f\u20ac\u00ff!"
  expected <- list(`--` = 1, `-au-lait` = 1, `-x` = 2, `0` = 2, a = c(1, 2), `a-b` = 2, ab = 2, abc = 0,
                   b = 2, caf = 1, def = 0, t = 3, `x-1` = 0)
  expect_true(validate_database_files(make_fixture_db(db, edit = with_name_tokens(expected)), 7L))

  # a token kept whole across a non-ASCII character: one token too few
  joined <- c(expected[!names(expected) %in% c("caf", "-au-lait")], list(`caf-au-lait` = 1))
  joined <- joined[sort(names(joined), method = "radix")]
  expect_validation_error(make_fixture_db(db, edit = with_name_tokens(joined)), 7L,
    "different number of tokens from names between 'tokens-names.tsv.ranges.gz' and 'sets.tsv'")
  # digits sorted before dashes, as some locales do
  expect_validation_error(make_fixture_db(db, edit = with_name_tokens(expected[c(1, 2, 4, 3, 5:13)])), 7L,
    "tokens should be unique and lexicographically sorted in 'tokens-names.tsv.ranges.gz'  (line 4)")
  missing_dashes <- expected[names(expected) != "--"]
  expect_validation_error(make_fixture_db(db, edit = with_name_tokens(missing_dashes)), 7L,
    "different number of tokens from names between 'tokens-names.tsv.ranges.gz' and 'sets.tsv'")
  a_once <- expected
  a_once$a <- 1
  expect_validation_error(make_fixture_db(db, edit = with_name_tokens(a_once)), 7L,
    "sets for token 'a' in 'tokens-names.tsv' are inconsistent with names in 'sets.tsv'")
})

test_that("an empty token range file fits only names without tokens", {
  db <- small_db()
  for (k in seq_along(db$sets)) db$sets[[k]]$name <- c("", "_ ~", "!?", "\u00e9")[k]
  expect_true(validate_database_files(make_fixture_db(db), 7L))
  expect_identical(fixture_texts(db)[["tokens-names.tsv.ranges.gz"]], "")
  expect_validation_error(make_fixture_db(db, edit = with_name_tokens(list(x = 0))), 7L,
    "different number of tokens from names between 'tokens-names.tsv.ranges.gz' and 'sets.tsv'")
})

test_that("set-to-gene and gene-to-set faults are reported with their messages", {
  # set2gene.tsv: "0\t2\t2", "1\t1", "", "4\t1"; gene2set.tsv: "0", "1", "0\t1", "", "0\t3", "3", ""
  both <- function(name, pattern, replacement) {
    edits(edit_file(name, pattern, replacement), edit_file(paste0(name, ".gz"), pattern, replacement))
  }
  run_cases(list(
    case(both("set2gene.tsv", "4\t1\n", "7\t1\n"), "out-of-range index in '<P>set2gene.tsv' (line 4)"),
    case(both("set2gene.tsv", "4\t1\n", "4\t3\n"), "out-of-range index in '<P>set2gene.tsv' (line 4)"),
    case(both("set2gene.tsv", "4\t1\n", "4\t18446744073709551615\n"), "out-of-range index in '<P>set2gene.tsv' (line 4)"),
    case(both("set2gene.tsv", "0\t2\t2\n", "0\t0\t2\n"), "duplicate index in '<P>set2gene.tsv' (line 1)"),
    case(both("set2gene.tsv", "0\t2\t2\n", "0\t0\t9\n"), "duplicate index in '<P>set2gene.tsv' (line 1)"),
    case(both("set2gene.tsv", "1\t1\n", "1\t1\t\n"), "empty field detected in '<P>set2gene.tsv'  (line 2)"),
    case(both("set2gene.tsv", "1\t1\n", "\t1\n"), "empty field detected in '<P>set2gene.tsv'  (line 2)"),
    case(both("set2gene.tsv", "1\t1\n", "1\t01\n"), "leading zero detected in '<P>set2gene.tsv'  (line 2)"),
    case(both("set2gene.tsv", "4\t1\n", "4\t1\n0\n"),
         "number of lines in '<P>set2gene.tsv' exceeds that expected from its '*.ranges.gz' file (line 5)"),
    case(both("set2gene.tsv", "4\t1\n", "4\t1\nx\n"), "non-digit character detected in '<P>set2gene.tsv'  (line 5)"),
    case(both("set2gene.tsv", "4\t1\n", "4\t1\n9\n"), "out-of-range index in '<P>set2gene.tsv' (line 5)"),
    case(edit_file("set2gene.tsv.ranges.gz", "5\n3\n0\n", "5\n3\n1\n"),
         "number of bytes per line in '<P>set2gene.tsv' is not the same as that expected from the '*.ranges.gz' file (line 3)"),
    case(edit_file("set2gene.tsv.gz", "4\t1\n", ""), "early termination of the Gzipped version of '<P>set2gene.tsv'"),
    case(edit_file("set2gene.tsv.gz", "0\t2\t2\n", "0\t2\t4\n"),
         "different indices between '<P>set2gene.tsv' and its Gzipped version (line 1)"),
    case(edit_file("set2gene.tsv.gz", "1\t1\n\n", "1\t1\n0\n"),
         "different indices between '<P>set2gene.tsv' and its Gzipped version (line 3)"),
    case(edit_file("set2gene.tsv.gz", "0\t2\t2\n", "0\t2\n"),
         "different indices between '<P>set2gene.tsv' and its Gzipped version (line 1)"),
    # parse errors in these gzip copies name the copy
    case(edit_file("set2gene.tsv.gz", "1\t1\n", "1\tx\n"), "non-digit character detected in '<P>set2gene.tsv.gz'  (line 2)"),
    case(edit_file("set2gene.tsv.gz", "4\t1\n", "4\t1"), "no terminating newline in '<P>set2gene.tsv.gz'  (line 4)"),
    case(edit_file("gene2set.tsv.gz", "0\t3\n", "0\t3\t\n"), "empty field detected in '<P>gene2set.tsv.gz'  (line 5)"),
    case(both("set2gene.tsv", "4\t1\n", ""),
         "number of lines in '<P>set2gene.tsv' is less than that expected from its '*.ranges.gz' file (line 4)"),
    case(both("set2gene.tsv", "0\t2\t2\n1\t1\n\n4\t1\n", ""),
         "number of lines in '<P>set2gene.tsv' is less than that expected from its '*.ranges.gz' file (line 1)"),
    case(edits(edit_file("sets.tsv.ranges.gz", "46\t2", "46\t3"), edit_file("sets.tsv.gz", "regulated\t2", "regulated\t3")),
         "size of set 1 from 'sets.tsv.ranges.gz' does not match with that in 'set2gene.tsv'"),
    case(edits(edit_file("set2gene.tsv.ranges.gz", "5\n3\n0\n3\n", "5\n3\n0\n3\n0\n"), set_file("set2gene.tsv", NULL)),
         "number of lines in 'set2gene.tsv.ranges.gz' does not match the total number of sets"),
    case(both("gene2set.tsv", "0\t1\n\n0\t3\n", "0\t1\n\n0\t2\n"),
         "sets for gene 4 in 'gene2set.tsv' are inconsistent with 'set2gene.tsv'"),
    case(both("gene2set.tsv", "0\n1\n0\t1\n", "0\n1\n1\t1\n"),
         "sets for gene 2 in 'gene2set.tsv' are inconsistent with 'set2gene.tsv'"),
    case(both("gene2set.tsv", "0\t3\n3\n", "0\t3\n4\n"), "out-of-range index in '<P>gene2set.tsv' (line 6)"),
    case(edits(edit_file("gene2set.tsv.ranges.gz", "1\n0\n", "1\n0\n0\n"), set_file("gene2set.tsv", NULL)),
         "number of lines in 'gene2set.tsv.ranges.gz' does not match the total number of genes"),
    case(NULL, "number of lines in 'gene2set.tsv.ranges.gz' does not match the total number of genes", num_genes = 8L),
    case(NULL, "out-of-range index in '<P>set2gene.tsv' (line 1)", num_genes = 0L),
    case(NULL, "out-of-range index in '<P>set2gene.tsv' (line 4)", num_genes = 5L),
    # set2gene.tsv is checked completely before gene2set.tsv
    case(edits(set_file("gene2set.tsv", NULL), both("set2gene.tsv", "4\t1\n", "4\t1\n0\n")),
         "number of lines in '<P>set2gene.tsv' exceeds that expected from its '*.ranges.gz' file (line 5)")
  ))
})

test_that("an all-empty database needs empty gene lines for every gene", {
  prefix <- make_fixture_db(empty_db())
  expect_validation_error(prefix, 2L,
    "number of lines in 'gene2set.tsv.ranges.gz' does not match the total number of genes")
  prefix <- make_fixture_db(empty_db(2), edit = set_file("gene2set.tsv.gz", "\n"))
  expect_validation_error(prefix, 2L, "early termination of the Gzipped version of '<P>gene2set.tsv'")
})

test_that("faults are found in file order when several files are broken", {
  broken <- list(
    collections = edit_file("collections.tsv.gz", "Hallmark\t", "H\t"),
    sets = edit_file("sets.tsv.gz", "Alpha beta", "Alpha Beta"),
    names = edit_file("tokens-names.tsv.ranges.gz", "kegg\t", "kegh\t"),
    descriptions = edit_file("tokens-descriptions.tsv.ranges.gz", "genes\t", "gene\t"),
    set2gene = edit_file("set2gene.tsv.gz", "0\t2\t2\n", "0\t2\t4\n"),
    gene2set = edit_file("gene2set.tsv.gz", "0\t3\n", "0\t2\n")
  )
  messages <- c(
    "different title in '<P>collections.tsv' compared to its Gzipped version  (line 1)",
    "different name in '<P>sets.tsv' compared to its Gzipped version  (line 4)",
    "token 'kegh' in 'tokens-names.tsv.ranges.gz' is not present in names in 'sets.tsv'",
    "token 'gene' in 'tokens-descriptions.tsv.ranges.gz' is not present in descriptions in 'sets.tsv'",
    "different indices between '<P>set2gene.tsv' and its Gzipped version (line 1)",
    "different indices between '<P>gene2set.tsv' and its Gzipped version (line 5)"
  )
  for (k in seq_along(broken)) {
    prefix <- make_fixture_db(edit = do.call(edits, broken[k:length(broken)]))
    expect_validation_error(prefix, 7L, messages[k])
  }
})

test_that("damaged gzip files fail with zlib's message, not a crash", {
  prefix <- make_fixture_db()
  good <- readBin(paste0(prefix, "sets.tsv.gz"), "raw", 1e5)
  prefix <- make_fixture_db(edit = set_file("sets.tsv.gz", good[seq_len(length(good) - 6)]))
  expect_validation_error(prefix, 7L, "<P>sets.tsv.gz: unexpected end of file")
})

test_that("a database on a server is fetched whole into a temporary folder, validated there, and removed", {
  base <- nginx_url()
  folders <- function() list.files(tempdir(), "^tarvo-validate-")
  before <- folders()
  expect_true(validate_database_files(paste0(base, "qdb/"), progress = FALSE))
  expect_message(validate_database_files(paste0(base, "example/"), progress = TRUE), "fetching gene2set.tsv.ranges.gz")

  # A damaged copy: the error names the URL, not the folder it was fetched to.
  name <- paste0("damaged-", fresh_token())
  dir <- file.path(query_www(), name)
  dir.create(dir)
  file.copy(list.files(file.path(query_www(), "qdb"), full.names = TRUE), dir)
  lines <- readLines(file.path(dir, "set2gene.tsv"))
  lines[3] <- sub("^[0-9]", "9", lines[3])
  writeLines(lines, file.path(dir, "set2gene.tsv"))
  url <- paste0(base, name, "/")
  err <- tryCatch(validate_database_files(url, progress = FALSE), tarvo_validation_error = identity)
  expect_s3_class(err, "tarvo_validation_error")
  expect_match(conditionMessage(err), paste0("'", url, "set2gene.tsv"), fixed = TRUE)
  expect_false(grepl("tarvo-validate-", conditionMessage(err), fixed = TRUE))

  # A missing file, and a database larger than the download bound.
  unlink(file.path(dir, "tokens-names.tsv"))
  expect_error(validate_database_files(url, progress = FALSE),
               paste0("'", url, "tokens-names.tsv' was not found (HTTP 404)"), fixed = TRUE, class = "tarvo_remote_error")
  expect_error(validate_database_files(url, 1500, progress = FALSE),
               paste0("'", url, "tokens-names.tsv' was not found (HTTP 404)"), fixed = TRUE, class = "tarvo_remote_error")
  local_tarvo_options(tarvo.max_download = 5000)
  expect_error(validate_database_files(paste0(base, "qdb/"), progress = FALSE),
               "would take the database over .* the most that validation downloads", class = "tarvo_remote_error")
  expect_identical(folders(), before)
})

test_that("gene-name files on a server are validated as served", {
  base <- nginx_url()
  expect_identical(validate_gene_files(paste0(base, "qdb/"), progress = FALSE), 1500L)
  expect_error(validate_gene_files(paste0(base, "nothing-here/"), progress = FALSE),
               paste0("'", base, "nothing-here/gene-version.tsv' was not found (HTTP 404)"), fixed = TRUE,
               class = "tarvo_remote_error")
})
