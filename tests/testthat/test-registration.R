test_that("the library registers exactly the four .Call routines", {
  routines <- getDLLRegisteredRoutines("tarvo")
  expect_equal(
    names(routines$.Call),
    c("_tarvo_extract_sorted_byte_ranges", "_tarvo_parse_multipart_ranges",
      "_tarvo_validate_database_files", "_tarvo_validate_gene_files")
  )
  expect_equal(
    vapply(routines$.Call, function(r) r$numParameters, integer(1), USE.NAMES = FALSE),
    c(5L, 2L, 2L, 2L)
  )
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_error(.Call("R_init_tarvo", PACKAGE = "tarvo"), "not available")
})
