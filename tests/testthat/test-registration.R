test_that("the library registers exactly its .Call routines", {
  routines <- getDLLRegisteredRoutines("tarvo")
  expect_equal(
    names(routines$.Call),
    c("_tarvo_arrange_set_genes", "_tarvo_check_local_file", "_tarvo_decode_first_names", "_tarvo_decode_gene_names", "_tarvo_decode_index_lines", "_tarvo_decode_range_file",
      "_tarvo_decode_table", "_tarvo_extract_sorted_byte_ranges", "_tarvo_file_identities", "_tarvo_find_query_words",
      "_tarvo_name_gene_lists", "_tarvo_parse_gene_types", "_tarvo_parse_multipart_ranges", "_tarvo_read_file_ranges", "_tarvo_read_gmt_files", "_tarvo_read_whole_file",
      "_tarvo_sync_directory", "_tarvo_validate_database_files", "_tarvo_validate_gene_files",
      "_tarvo_write_database_files", "_tarvo_write_lines_file")
  )
  expect_equal(
    vapply(routines$.Call, function(r) r$numParameters, integer(1), USE.NAMES = FALSE),
    c(3L, 1L, 3L, 3L, 4L, 4L, 5L, 5L, 1L, 1L, 2L, 2L, 2L, 3L, 3L, 1L, 2L, 3L, 3L, 11L, 5L)
  )
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_error(.Call("R_init_tarvo", PACKAGE = "tarvo"), "not available")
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
    .Call(tarvo:::`_tarvo_validate_database_files`, prefix, num_genes, 2^26)
  }
  genes <- function(prefix = missing_dir) {
    .Call(tarvo:::`_tarvo_validate_gene_files`, prefix, NULL, 2^26)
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
