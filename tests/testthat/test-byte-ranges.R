# A file of 30 bytes and three fetched blocks of it: [0, 10), [12, 20) and
# [20, 30); the last two touch.
file_bytes <- charToRaw("abcdefghijKLMNOPQRSTuvwxyz0123")
blocks <- list(file_bytes[1:10], file_bytes[13:20], file_bytes[21:30])
block_starts <- c(0L, 12L, 20L)
block_ends <- c(10L, 20L, 30L)

# The bytes of [start, end) of the file, as the result should hold them.
file_range <- function(start, end) file_bytes[seq_len(end - start) + start]

# The call with the fixture's blocks, and any argument replaced by `...`.
cut_ranges <- function(request_starts, request_ends, ...) {
  args <- list(blocks = blocks, block_starts = block_starts, block_ends = block_ends,
               request_starts = request_starts, request_ends = request_ends)
  replaced <- list(...)
  args[names(replaced)] <- replaced
  do.call(extract_sorted_byte_ranges, args)
}

test_that("requests are cut from the first enclosing block at or after the cursor", {
  cases <- list(
    list("no requests", integer(0), integer(0)),
    list("whole blocks", c(0L, 12L, 20L), c(10L, 20L, 30L)),
    list("several in one block, a block skipped", c(0L, 3L, 9L, 25L), c(2L, 9L, 10L, 30L)),
    list("empty requests", c(5L, 10L, 20L), c(5L, 10L, 20L)),
    list("repeated request", c(13L, 13L), c(15L, 15L)),
    list("request at a shared edge", c(19L, 20L), c(20L, 21L))
  )
  for (case in cases) {
    starts <- case[[2]]
    ends <- case[[3]]
    expected <- Map(file_range, starts, ends)
    expect_identical(cut_ranges(starts, ends), unname(expected), label = case[[1]])
  }
})

test_that("overlapping blocks serve each request from the first that encloses it", {
  starts <- c(0L, 5L, 0L)
  ends <- c(10L, 15L, 30L)
  overlapping <- Map(file_range, starts, ends)
  # [6, 12) is not in block 1, so block 2 serves it; [2, 4) then comes from
  # block 3, as the cursor never goes back to block 1.
  got <- cut_ranges(c(2L, 6L, 2L), c(4L, 12L, 4L), blocks = overlapping, block_starts = starts, block_ends = ends)
  expect_identical(got, list(file_range(2, 4), file_range(6, 12), file_range(2, 4)))
})

test_that("a request with no enclosing block from the cursor onward is an error", {
  not_found <- "failed to find an enclosing byte range for a requested range"
  cases <- list(
    list("one past the block's end", 8L, 11L),
    list("in the gap between blocks", 10L, 12L),
    list("across two touching blocks", 18L, 22L),
    list("past the last block", 29L, 31L),
    list("only an earlier block encloses it", c(12L, 1L), c(13L, 2L)),
    list("empty request in a gap", 11L, 11L)
  )
  for (case in cases) {
    expect_error(cut_ranges(case[[2]], case[[3]]), not_found, fixed = TRUE, class = "std::runtime_error",
                 label = case[[1]])
  }
  expect_error(extract_sorted_byte_ranges(list(), integer(0), integer(0), 0L, 0L), not_found, fixed = TRUE)
})

test_that("inconsistent positions and blocks are errors naming the fault", {
  cases <- list(
    list(list(block_starts = c(0L, 12L)), "block_starts should have one entry per block: length 2, expected 3"),
    list(list(block_ends = c(10L, 20L, 30L, 40L)), "block_ends should have one entry per block: length 4, expected 3"),
    list(list(request_ends = c(2L, 3L)), "request_ends should have one entry per request: length 2, expected 1"),
    list(list(request_starts = integer(0)), "request_ends should have one entry per request: length 1, expected 0"),
    list(list(blocks = list(file_bytes[1:10], file_bytes[13:19], file_bytes[21:30])),
         "block 2 should have length 8 to match its range [12, 20), not 7"),
    list(list(blocks = list(file_bytes[1:11], file_bytes[13:20], file_bytes[21:30])),
         "block 1 should have length 10 to match its range [0, 10), not 11"),
    list(list(block_starts = c(0L, 12L, 31L), block_ends = c(10L, 20L, 30L)),
         "block 3 should not end before it starts: [31, 30)"),
    list(list(request_starts = 5L, request_ends = 4L), "request 1 should not end before it starts: [5, 4)"),
    list(list(block_starts = c(0L, NA, 20L)), "missing value in block_starts for block 2"),
    list(list(block_ends = c(10, 20, NA)), "missing value in block_ends for block 3"),
    list(list(request_starts = c(0L, NA), request_ends = c(1L, 2L)), "missing value in request_starts for request 2"),
    list(list(request_ends = NA_integer_), "missing value in request_ends for request 1"),
    # Checked before any request is searched for.
    list(list(request_starts = c(10L, 0L), request_ends = c(12L, NA)), "missing value in request_ends for request 2")
  )
  for (case in cases) {
    call <- function(request_starts = 0L, request_ends = 1L, ...) cut_ranges(request_starts, request_ends, ...)
    expect_error(do.call(call, case[[1]]), case[[2]], fixed = TRUE, class = "std::runtime_error")
  }
})

test_that("positions beyond the integer range are refused before R would make them missing values", {
  err <- expect_error(cut_ranges(0, 3e9), "'request_ends' should hold byte positions within R's integers",
                      fixed = TRUE, class = "tarvo_argument_error")
  expect_identical(err$arg, "request_ends")
  # The routine itself takes them as R converts them: missing.
  expect_warning(expect_error(.Call(tarvo:::`_tarvo_extract_sorted_byte_ranges`, blocks, block_starts, block_ends,
                                    0L, 3e9), "missing value in request_ends for request 1", fixed = TRUE),
                 "NAs introduced")
})
