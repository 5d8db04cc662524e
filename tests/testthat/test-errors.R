# One handler catches every failure: each exported function, given what a
# user can get wrong, raises a tarvo_error of the family that says why.

test_that("every exported function fails with a tarvo error of the right family", {
  dir <- paste0(tempfile("tarvo-err-"), "/")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  db_prefix <- make_fixture_db()
  on.exit(unlink(db_prefix, recursive = TRUE), add = TRUE)
  write_gene_files(db_prefix, list(symbol = paste0("G", 1:7)))
  db <- open_database(db_prefix)
  broken <- make_fixture_db(edit = edit_file("set2gene.tsv", "1\t1\n", "1\t9\n"))
  on.exit(unlink(broken, recursive = TRUE), add = TRUE)
  gmt <- file.path(dir, "x.gmt")
  writeLines("A\tdesc\tG1\tG2", gmt)
  import_gmt(gmt, paste0(dir, "db/"))

  cases <- list(
    # Arguments.
    list(quote(open_database(42)), "argument"),
    list(quote(open_database(db_prefix, cache = "")), "argument"),
    list(quote(fetch_sets(db, 99)), "argument"),
    list(quote(fetch_sets("not a database")), "argument"),
    list(quote(fetch_set_genes(db, "NO_SUCH_SET")), "argument"),
    list(quote(fetch_gene_sets(db, 1:2)), "argument"),
    list(quote(fetch_gene_names(db, gene_numbers(99))), "argument"),
    list(quote(find_genes(db, 7157)), "argument"),
    list(quote(search_sets(db, NA_character_)), "argument"),
    list(quote(search_sets(db, "apoptosis", fields = "titles")), "argument"),
    list(quote(overlap_sets(db, "G1", universe = -3)), "argument"),
    list(quote(overlap_sets(db, "G1", min_size = "big")), "argument"),
    list(quote(as_gene_set_list(db, type = "uniprot")), "argument"),
    list(quote(as_term_to_gene(db, sets = 0)), "argument"),
    list(quote(write_gmt(db, file = NA_character_)), "argument"),
    list(quote(read_gmt(file.path(dir, "none.gmt"))), "argument"),
    list(quote(gene_numbers("a")), "argument"),
    list(quote(cache_info(cache = 3)), "argument"),
    list(quote(cache_clear(3)), "argument"),
    list(quote(write_database(dir, data.frame(), data.frame(), list(), -1)), "argument"),
    list(quote(write_gene_files(dir, list(`a b` = "x"))), "argument"),
    list(quote(validate_database_files(db_prefix, "7")), "argument"),
    list(quote(validate_gene_files(db_prefix, list(1))), "argument"),
    list(quote(extract_sorted_byte_ranges("x", 0L, 1L, 0L, 1L)), "argument"),
    list(quote(parse_multipart_ranges("x", "B")), "argument"),
    # Files that break the format.
    list(quote(validate_database_files(broken, 7L)), "validation"),
    list(quote(fetch_set_genes(open_database(broken), 2, type = "number")), "validation"),
    list(quote(open_database(file.path(dir, "nothing", ""))), "validation"),
    list(quote(validate_gene_files(paste0(dir, "none_"))), "validation"),
    list(quote(parse_multipart_ranges(charToRaw("--B"), "B")), "validation"),
    # Writes.
    list(quote(import_gmt(gmt, paste0(dir, "db/"))), "write"),
    list(quote(write_gene_files(paste0(dir, "db/"), list(symbol = c("G1", "G2")))), "write"),
    # Servers.
    list(quote(open_database("http://127.0.0.1:9/db/")), "remote")
  )
  for (case in cases) {
    label <- deparse(case[[1]], width.cutoff = 500L)
    e <- tryCatch(suppressWarnings(suppressMessages(eval(case[[1]]))), tarvo_error = identity,
                  error = function(e) structure(list(message = conditionMessage(e)), class = "other"))
    expect_true(inherits(e, "tarvo_error"), label = paste(label, "raises a tarvo_error, not", class(e)[1]))
    expect_true(inherits(e, paste0("tarvo_", case[[2]], "_error")), label = paste(label, "is of family", case[[2]]))
    expect_null(conditionCall(e), label = label)
  }
})

test_that("faults found in a file say which file and line, and keep their classes", {
  dir <- paste0(tempfile("tarvo-where-"), "/")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  field <- make_fixture_db(edit = edit_file("collections.tsv", "10090", "10a90"))
  missing <- make_fixture_db(edit = set_file("set2gene.tsv.gz", NULL))
  broken <- make_fixture_db(edit = edit_file("set2gene.tsv", "1\t1\n", "1\t9\n"))
  huge <- make_fixture_db(edit = set_file("sets.tsv.ranges.gz", "58\t3\n18446744073709551614\t2\n39\t0\n11\t2\n"))
  on.exit(unlink(c(field, missing, broken, huge), recursive = TRUE), add = TRUE)
  genes <- gzfile(paste0(dir, "x_symbol.tsv.gz"), "wb")
  writeLines(c("TP53", "MDM2\tMDM2"), genes)
  close(genes)
  writeLines(c("A\tdesc\tG1", "no tab here"), paste0(dir, "x.gmt"))

  native <- c("std::runtime_error", "C++Error", "tarvo_validation_error", "tarvo_error", "error", "condition")
  own <- c("tarvo_validation_error", "tarvo_error", "error", "condition")
  cases <- list(
    list(call = quote(validate_database_files(field, 7L)), classes = native,
         message = paste0("non-digit character detected in '", field, "collections.tsv'  (line 2)"),
         file = paste0(field, "collections.tsv"), line = 2),
    list(call = quote(validate_database_files(missing, 7L)), classes = native,
         message = paste0("failed to open file at '", missing, "set2gene.tsv.gz'"),
         file = paste0(missing, "set2gene.tsv.gz"), line = NA_real_),
    # The format's text names no file; the field does.
    list(call = quote(validate_database_files(huge, 7L)), classes = native,
         message = "cumulative sum of bytes should fit in a 64-bit integer",
         file = paste0(huge, "sets.tsv.ranges.gz"), line = NA_real_),
    list(call = quote(validate_gene_files(paste0(dir, "x_"), "symbol")), classes = native,
         message = paste0("duplicated names detected in '", dir, "x_symbol.tsv.gz'  (line 2)"),
         file = paste0(dir, "x_symbol.tsv.gz"), line = 2),
    list(call = quote(read_gmt(paste0(dir, "x.gmt"))), classes = own,
         message = paste0("line 2 of '", dir, "x.gmt' has no tab: a GMT line holds a set name, a description ",
                          "and gene identifiers, separated by tabs"),
         file = paste0(dir, "x.gmt"), line = 2),
    list(call = quote(fetch_set_genes(open_database(broken), 2, type = "number")), classes = own,
         message = paste0("out-of-range index in '", broken, "set2gene.tsv' (line 2)"),
         file = paste0(broken, "set2gene.tsv"), line = 2)
  )
  for (case in cases) {
    label <- deparse(case$call, width.cutoff = 500L)
    e <- tryCatch(eval(case$call), error = identity)
    expect_identical(class(e), case$classes, label = label)
    expect_identical(conditionMessage(e), case$message, label = label)
    expect_identical(e$file, case$file, label = label)
    expect_identical(e$line, case$line, label = label)
  }
})
