# The published interface: the four routines that code outside the package
# calls through .Call, by these names with these numbers of arguments. They
# never change; what the package needs besides has routines of its own.
published_routines <- c(`_tarvo_extract_sorted_byte_ranges` = 5L, `_tarvo_parse_multipart_ranges` = 2L,
                        `_tarvo_validate_database_files` = 2L, `_tarvo_validate_gene_files` = 2L)

test_that("the library registers exactly its .Call routines, the four published ones as they always were", {
  routines <- getDLLRegisteredRoutines("tarvo")
  arity <- vapply(routines$.Call, function(r) r$numParameters, integer(1))
  expect_identical(arity[names(published_routines)], published_routines)
  expect_identical(
    arity,
    c(`_tarvo_arrange_set_genes` = 3L, `_tarvo_check_local_file` = 1L, `_tarvo_count_range_lines` = 3L,
      `_tarvo_database_files` = 0L, `_tarvo_decode_first_names` = 3L,
      `_tarvo_decode_gene_names` = 3L, `_tarvo_decode_index_lines` = 4L, `_tarvo_decode_range_file` = 4L,
      `_tarvo_decode_table` = 5L, `_tarvo_extract_sorted_byte_ranges` = 5L, `_tarvo_file_identities` = 1L,
      `_tarvo_find_query_words` = 1L,
      `_tarvo_index_set_words` = 1L, `_tarvo_name_gene_lists` = 2L, `_tarvo_parse_gene_types` = 2L,
      `_tarvo_parse_multipart_ranges` = 2L,
      `_tarvo_read_file_ranges` = 3L, `_tarvo_read_gmt_files` = 3L, `_tarvo_read_whole_file` = 1L,
      `_tarvo_sync_directory` = 2L, `_tarvo_validate_database_bounded` = 3L,
      `_tarvo_validate_database_files` = 2L, `_tarvo_validate_gene_files` = 2L,
      `_tarvo_validate_genes_bounded` = 3L, `_tarvo_write_database_files` = 11L, `_tarvo_write_lines_file` = 5L)
  )
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_error(.Call("R_init_tarvo", PACKAGE = "tarvo"), "not available")

  # R itself refuses any other number of arguments, before the library runs.
  for (routine in names(published_routines)) {
    n <- published_routines[[routine]]
    for (given in c(n - 1L, n + 1L)) {
      args <- c(list(get(routine, envir = asNamespace("tarvo"))), rep(list(NULL), given))
      err <- tryCatch(do.call(.Call, args), error = identity)
      expect_match(conditionMessage(err), sprintf("Incorrect number of arguments (%d), expecting %d", given, n),
                   fixed = TRUE, label = paste(routine, given))
    }
  }
})

# What evaluating a routine call gives back: "converted" when every argument
# converted (the call returned, or failed later inside the library), otherwise
# the message of the conversion error.
conversion_outcome <- function(call, env) {
  tryCatch({
    eval(call, env)
    "converted"
  }, error = function(e) {
    if (inherits(e, "Rcpp::not_compatible") || !inherits(e, "C++Error")) conditionMessage(e) else "converted"
  })
}

# One row of a conversion table: the call, unevaluated, and its outcome.
conversion_case <- function(call, outcome) list(call = substitute(call), outcome = outcome)

test_that("each argument type is accepted, coerced or rejected as documented", {
  missing_dir <- file.path(tempfile("tarvo-none"), "")
  db <- function(prefix = missing_dir, num_genes = 1L) {
    .Call(tarvo:::`_tarvo_validate_database_files`, prefix, num_genes)
  }
  genes <- function(prefix = missing_dir, types = NULL) {
    .Call(tarvo:::`_tarvo_validate_gene_files`, prefix, types)
  }
  block <- charToRaw("0123456789")
  cut <- function(blocks = list(block), block_starts = 0L, block_ends = 10L,
                  request_starts = 2L, request_ends = 4L) {
    .Call(tarvo:::`_tarvo_extract_sorted_byte_ranges`, blocks, block_starts, block_ends,
          request_starts, request_ends)
  }
  split <- function(body = charToRaw("--B--"), boundary = "B") {
    .Call(tarvo:::`_tarvo_parse_multipart_ranges`, body, boundary)
  }
  not_int <- function(type) sprintf("Not compatible with requested type: [type=%s; target=integer].", type)
  not_raw <- function(type) sprintf("Not compatible with requested type: [type=%s; target=raw].", type)
  not_string <- function(type, extent) {
    sprintf("Expecting a single string value: [type=%s; extent=%i].", type, extent)
  }
  cases <- list(
    # std::string: prefix and boundary
    conversion_case(db(prefix = "db/"), "converted"),
    conversion_case(db(prefix = NA_character_), "converted"),
    conversion_case(genes(prefix = "db/"), "converted"),
    conversion_case(split(boundary = NA_character_), "converted"),
    conversion_case(db(prefix = c("a", "b")), not_string("character", 2L)),
    conversion_case(db(prefix = NULL), not_string("NULL", 0L)),
    conversion_case(db(prefix = character(0)), not_string("character", 0L)),
    conversion_case(genes(prefix = 1), not_string("double", 1L)),
    conversion_case(genes(prefix = quote(db)), not_string("symbol", 1L)),
    conversion_case(split(boundary = factor("B")), not_string("integer", 1L)),
    conversion_case(split(boundary = list("B")), not_string("list", 1L)),
    # int: num_genes
    conversion_case(db(num_genes = 20000L), "converted"),
    conversion_case(db(num_genes = NA_integer_), "converted"),
    conversion_case(db(num_genes = 2.9), "converted"),
    conversion_case(db(num_genes = TRUE), "converted"),
    conversion_case(db(num_genes = 1 + 0i), "converted"),
    conversion_case(db(num_genes = as.raw(3)), "converted"),
    conversion_case(db(num_genes = integer(0)), "Expecting a single value: [extent=0]."),
    conversion_case(db(num_genes = 1:2), "Expecting a single value: [extent=2]."),
    conversion_case(db(num_genes = NULL), "Expecting a single value: [extent=0]."),
    conversion_case(db(num_genes = c("a", "b")), "Expecting a single value: [extent=2]."),
    conversion_case(db(num_genes = "5"), not_int("character")),
    conversion_case(db(num_genes = list(5L)), not_int("list")),
    # Nullable<CharacterVector>: types, NULL or converted by as.character
    conversion_case(genes(types = character(0)), "converted"),
    conversion_case(genes(types = c("symbol", NA)), "converted"),
    conversion_case(genes(types = quote(symbol)), "converted"),
    conversion_case(genes(types = 1:2), "converted"),
    conversion_case(genes(types = TRUE), "converted"),
    conversion_case(genes(types = as.raw(1)), "converted"),
    conversion_case(genes(types = list("symbol")), "Not compatible with STRSXP: [type=list]."),
    conversion_case(genes(types = sum), "Not compatible with STRSXP: [type=builtin]."),
    # Rcpp::IntegerVector: the four position vectors
    conversion_case(cut(request_ends = integer(0), request_starts = integer(0)), "converted"),
    conversion_case(cut(request_starts = 2.9), "converted"),
    conversion_case(cut(request_starts = TRUE), "converted"),
    conversion_case(cut(request_starts = 1 + 0i), "converted"),
    conversion_case(cut(block_ends = as.raw(10)), "converted"),
    conversion_case(cut(request_ends = "4"), not_int("character")),
    conversion_case(cut(request_starts = list(2L)), not_int("list")),
    conversion_case(cut(block_ends = NULL), not_int("NULL")),
    conversion_case(cut(block_starts = quote(x)), not_int("symbol")),
    # Rcpp::RawVector: body
    conversion_case(split(body = as.integer(charToRaw("--B--"))), "converted"),
    conversion_case(split(body = as.double(charToRaw("--B--"))), "converted"),
    conversion_case(split(body = as.complex(charToRaw("--B--"))), "converted"),
    conversion_case(split(body = c(TRUE, FALSE)), "converted"),
    conversion_case(split(body = "--B--"), not_raw("character")),
    conversion_case(split(body = NULL), not_raw("NULL")),
    conversion_case(split(body = list(as.raw(1))), not_raw("list")),
    # Rcpp::List: blocks, and each block by the raw rule
    conversion_case(cut(blocks = NULL, block_starts = integer(0), block_ends = integer(0),
                        request_starts = integer(0), request_ends = integer(0)), "converted"),
    conversion_case(cut(blocks = block, block_starts = 0:9, block_ends = 1:10, request_starts = 3L), "converted"),
    conversion_case(cut(blocks = list(1:10)), "converted"),
    conversion_case(cut(blocks = new("externalptr")), "cannot coerce type 'externalptr' to vector of type 'list'"),
    conversion_case(cut(blocks = list("0123456789")), not_raw("character")),
    conversion_case(cut(blocks = list(block, NULL)), not_raw("NULL")),
    # last to first: the error names the last unusable argument
    conversion_case(db(prefix = NULL, num_genes = "x"), not_int("character")),
    conversion_case(genes(prefix = 1, types = list()), not_string("double", 1L)),
    conversion_case(split(body = "x", boundary = 1), not_string("double", 1L)),
    conversion_case(cut(blocks = "x", block_starts = "x", block_ends = "x", request_starts = "x",
                        request_ends = list()), not_int("list")),
    conversion_case(cut(blocks = "x", block_starts = "x", block_ends = "x", request_starts = NULL), not_int("NULL")),
    conversion_case(cut(blocks = "x", block_starts = list(), block_ends = "x"), not_int("character")),
    conversion_case(cut(blocks = new("externalptr"), block_starts = list()), not_int("list")),
    conversion_case(cut(blocks = list("x"), block_starts = 1:2), not_raw("character"))
  )
  for (case in cases) {
    expect_identical(conversion_outcome(case$call, environment()), case$outcome, label = deparse1(case$call))
  }
})

# What a published routine gave: its value, or the classes, fields and
# message of its error.
routine_outcome <- function(call, env) {
  tryCatch(list(value = eval(call, env)), error = function(e) {
    list(class = class(e), fields = names(unclass(e)), message = conditionMessage(e))
  })
}

runtime_error <- function(message) {
  list(class = c("std::runtime_error", "C++Error", "error", "condition"),
       fields = c("message", "call", "cppstack"), message = message)
}

test_that("the published validation routines answer their two arguments with the format's values and messages", {
  db <- function(prefix, num_genes) .Call(tarvo:::`_tarvo_validate_database_files`, prefix, num_genes)
  genes <- function(prefix, types) .Call(tarvo:::`_tarvo_validate_gene_files`, prefix, types)
  valid <- make_fixture_db(start = "x_")
  missing <- file.path(tempfile("tarvo-none"), "")
  huge_sum <- make_fixture_db(edit = set_file("collections.tsv.ranges.gz", "18446744073709551615\t4\n"))
  listed <- paste0(tempfile("tarvo-genes-"), "/")
  dir.create(listed)
  write_fixture_files(list(symbol.tsv.gz = "TP53\nBRCA1\tRNF53\nMYC\n", entrez.tsv.gz = "7157\n672\n4609\n",
                           repeated.tsv.gz = "TP53\nBRCA1\tBRCA1\nMYC\n"), listed)
  versioned <- paste0(tempfile("tarvo-genes-"), "/v_")
  dir.create(dirname(versioned))
  write_fixture_files(list(`gene-version.tsv` = "0.2.0\n", `gene-types.tsv` = "symbol\n",
                           `gene-type-symbol.tsv.gz` = "TP53\nBRCA1\tRNF53\n"), versioned)
  on.exit(unlink(c(dirname(valid), huge_sum, listed, dirname(versioned)), recursive = TRUE), add = TRUE)
  not_compatible <- function(message) {
    list(class = c("Rcpp::not_compatible", "C++Error", "error", "condition"),
         fields = c("message", "call", "cppstack"), message = message)
  }
  cases <- list(
    # A valid database is NULL; num_genes is coerced as R coerces (7.9 is 7).
    list(quote(db(valid, 7L)), list(value = NULL)),
    list(quote(db(valid, 7.9)), list(value = NULL)),
    # The driver's messages name bare files whatever the prefix.
    list(quote(db(valid, 6.9)),
         runtime_error("number of lines in 'gene2set.tsv.ranges.gz' does not match the total number of genes")),
    list(quote(db(valid, TRUE)), runtime_error(paste0("out-of-range index in '", valid, "set2gene.tsv' (line 1)"))),
    list(quote(db(missing, 1L)), runtime_error(paste0("failed to open file at '", missing, "collections.tsv.ranges.gz'"))),
    list(quote(db(huge_sum, 7L)), runtime_error("cumulative sum of bytes should fit in a 64-bit integer")),
    # A negative count, NA included, before anything is read; zero is a count.
    list(quote(db(missing, -1L)), runtime_error("expected 'num_genes' to be non-negative")),
    list(quote(db(missing, NA_integer_)), runtime_error("expected 'num_genes' to be non-negative")),
    list(quote(db(missing, 0L)), runtime_error(paste0("failed to open file at '", missing, "collections.tsv.ranges.gz'"))),
    list(quote(db(NULL, "x")), not_compatible("Not compatible with requested type: [type=character; target=integer].")),
    # Gene-name files: the count as one integer; types NULL finds the layout.
    list(quote(genes(versioned, NULL)), list(value = 2L)),
    list(quote(genes(listed, "symbol")), list(value = 3L)),
    list(quote(genes(listed, c("symbol", "entrez"))), list(value = 3L)),
    list(quote(genes(listed, quote(symbol))), list(value = 3L)),
    list(quote(genes(listed, factor("entrez"))), list(value = 3L)),
    list(quote(genes(listed, 1)), runtime_error(paste0("failed to open file at '", listed, "1.tsv.gz'"))),
    list(quote(genes(listed, NA_character_)), runtime_error(paste0("failed to open file at '", listed, "NA.tsv.gz'"))),
    list(quote(genes(listed, character(0))), runtime_error("at least one gene name type should be present")),
    list(quote(genes(paste0(listed, "none_"), NULL)), runtime_error("at least one gene name type should be present")),
    list(quote(genes(listed, c("symbol", "repeated"))),
         runtime_error(paste0("duplicated names detected in '", listed, "repeated.tsv.gz'  (line 2)"))),
    list(quote(genes(listed, list("symbol"))), not_compatible("Not compatible with STRSXP: [type=list].")),
    list(quote(genes(NULL, list())), not_compatible("Expecting a single string value: [type=NULL; extent=0]."))
  )
  for (case in cases) {
    expect_identical(routine_outcome(case[[1]], environment()), case[[2]], label = deparse1(case[[1]]))
  }

})

test_that("a gene count past R's integers is an overflow error, and the published routine has no bound to stop it first", {
  skip_on_cran()  # inflates and counts 4 GiB of lines: about half a minute
  dir <- tempfile("tarvo-genes-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # 2^31 one-letter genes: 64 gzip members of 2^25 lines each, one after the
  # other, as a gzip file may hold them.
  member <- file.path(dir, "member.gz")
  con <- gzfile(member, "wb", compression = 9)
  writeBin(rep(charToRaw("a\n"), 2^25), con)
  close(con)
  bytes <- readBin(member, raw(), file.size(member))
  con <- file(file.path(dir, "g_symbol.tsv.gz"), "wb")
  for (k in 1:64) writeBin(bytes, con)
  close(con)
  prefix <- file.path(dir, "g_")

  expect_identical(
    routine_outcome(quote(.Call(tarvo:::`_tarvo_validate_gene_files`, prefix, "symbol")), environment()),
    list(class = c("std::overflow_error", "C++Error", "error", "condition"), fields = c("message", "call", "cppstack"),
         message = "overflow detected when casting size-like values in castguard")
  )
  # The package's functions stop at the option tarvo.max_inflated_bytes.
  err <- tryCatch(validate_gene_files(prefix, "symbol"), error = identity)
  expect_s3_class(err, "tarvo_validation_error")
  expect_match(conditionMessage(err), "is larger than expected (more than 33554432 bytes)", fixed = TRUE)
})

test_that("converted values reach the library as R coerces them", {
  block <- charToRaw("0123456789")
  cut <- function(...) .Call(tarvo:::`_tarvo_extract_sorted_byte_ranges`, ...)
  # 1.9 and 3.9 truncate to 1 and 3; TRUE is 1.
  expect_identical(cut(list(block), 0, 10L, c(1.9, TRUE), c(3.9, 2)), list(block[2:3], block[2]))
  expect_identical(cut(list(1:3), 5L, 8L, 5L, 8L), list(as.raw(1:3)))
  # A raw vector as blocks goes through as.list: one single-byte block per byte.
  expect_identical(cut(block[1:3], 0:2, 1:3, c(0L, 2L), c(1L, 3L)), list(block[1], block[3]))
})

test_that("library and conversion failures are R errors with the C++ classes", {
  runtime <- tryCatch(.Call(tarvo:::`_tarvo_extract_sorted_byte_ranges`, list(), integer(0), integer(0), 0L, 1L),
                      error = identity)
  expect_identical(class(runtime), c("std::runtime_error", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(runtime), "failed to find an enclosing byte range for a requested range")
  expect_named(unclass(runtime), c("message", "call", "cppstack"))

  conversion <- tryCatch(.Call(tarvo:::`_tarvo_parse_multipart_ranges`, "--B--", "B"), error = identity)
  expect_identical(class(conversion), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(conversion), "Not compatible with requested type: [type=character; target=raw].")
  expect_named(unclass(conversion), c("message", "call", "cppstack"))
})

test_that("the exported functions raise tarvo errors that keep the library's classes and fields", {
  missing <- file.path(tempfile("tarvo-none"), "")
  native <- list(
    list(quote(extract_sorted_byte_ranges(list(), integer(0), integer(0), 0L, 1L)),
         c("std::runtime_error", "C++Error", "tarvo_argument_error")),
    list(quote(parse_multipart_ranges(charToRaw("--B"), "B")),
         c("std::runtime_error", "C++Error", "tarvo_validation_error")),
    list(quote(validate_database_files(missing, 1L)),
         c("std::runtime_error", "C++Error", "tarvo_validation_error")),
    list(quote(validate_gene_files(file.path(tempdir(), "tarvo-no-genes_"))),
         c("std::runtime_error", "C++Error", "tarvo_validation_error"))
  )
  for (case in native) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_identical(class(e), c(case[[2]], "tarvo_error", "error", "condition"), label = deparse(case[[1]]))
    expect_true(nzchar(conditionMessage(e)))
    expect_null(conditionCall(e))
    expect_true("cppstack" %in% names(unclass(e)))
  }

  # Arguments of a kind the library cannot take are refused in R, by name.
  arguments <- list(
    list(quote(parse_multipart_ranges("--B--", "B")), "body"),
    list(quote(parse_multipart_ranges(raw(0), c("A", "B"))), "boundary"),
    list(quote(parse_multipart_ranges(raw(0), NA_character_)), "boundary"),
    list(quote(extract_sorted_byte_ranges(list("abc"), 0L, 3L, 0L, 1L)), "blocks"),
    list(quote(extract_sorted_byte_ranges(list(raw(3)), "0", 3L, 0L, 1L)), "block_starts"),
    list(quote(extract_sorted_byte_ranges(list(raw(3)), 0L, 3L, 0L, list(1L))), "request_ends"),
    list(quote(validate_database_files(c(missing, missing), 1L)), "prefix"),
    list(quote(validate_database_files(missing, "1")), "num_genes"),
    list(quote(validate_gene_files(NA_character_)), "prefix"),
    list(quote(validate_gene_files(missing, list("a"))), "types"),
    list(quote(validate_gene_files(missing, sum)), "types")
  )
  for (case in arguments) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(e, "tarvo_argument_error")
    expect_s3_class(e, "tarvo_error")
    expect_identical(e$arg, case[[2]], label = deparse(case[[1]]))
    expect_true(startsWith(conditionMessage(e), paste0("'", case[[2]], "'")), label = conditionMessage(e))
  }
})
