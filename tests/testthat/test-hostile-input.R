# Hostile input to the byte-range helpers: seeded random and mutated
# multipart bodies, and random block and request positions, must either end in
# an R error raised by the package or give a well-formed result.

# Why a result is not a well-formed list of parts, or "" when it is: an
# unnamed list without attributes whose elements are raw vectors, each
# attribute of which is a character(1) that is not NA under a non-empty name.
malformed_parts <- function(result) {
  if (!is.list(result) || !is.null(attributes(result))) return("not a plain list")
  for (part in result) {
    if (!is.raw(part)) return("a part is not a raw vector")
    a <- attributes(part)
    if (is.null(a)) next
    if (any(!nzchar(names(a)))) return("an attribute without a name")
    ok <- vapply(a, function(v) is.character(v) && length(v) == 1L && !is.na(v) && is.null(attributes(v)), TRUE)
    if (!all(ok)) return("an attribute that is not character(1)")
  }
  ""
}

# The outcome of one call: "" for a well-formed result or an error raised by
# the package with one of the allowed classes, otherwise what went wrong.
# A package error is a tarvo error: the native library's own (which keeps
# its C++ classes) or one raised in R before the call.
judge <- function(expr, check) {
  tryCatch(check(expr), error = function(e) {
    native <- inherits(e, "std::runtime_error") && inherits(e, "C++Error")
    if (inherits(e, "tarvo_error") && (native || inherits(e, "tarvo_argument_error")) &&
        nzchar(conditionMessage(e))) "" else
      paste("unexpected error:", paste(class(e), collapse = "/"), conditionMessage(e))
  })
}

multipart_bases <- list(
  "preamble\r\n--B\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-3/20\r\n\r\n0123\r\n--B \r\n\r\n\r\n--B\r\nA: b\r\n\r\na\r\nb\r\n--B--",
  "--B\r\nk:  a: b\r\ne: \r\nX: 1\r\nX: 2\r\n\r\nz\r\n--B\r\nClass: c\r\n\r\n\r\n--B--\r\nepilogue",
  "\r\n--B\r\ncontent-range: bytes 100-102/1270\r\n\r\nxyz--B\r\n--C\r\n--B--\r\n"
)
# Bytes that matter to the parser, and a few that R treats specially.
multipart_alphabet <- c(charToRaw("\r\n-: B"), charToRaw("\r\n--B"), as.raw(c(0, 0x80, 0xff)),
                        charToRaw("namesdimclass"))

mutate_body <- function(body) {
  n <- length(body)
  switch(sample(5L, 1L),
    { # replace a few bytes
      k <- sample(n, min(n, sample(4L, 1L)))
      body[k] <- sample(multipart_alphabet, length(k), replace = TRUE)
      body
    },
    { # delete a run
      from <- sample(n, 1L)
      body[-(from:min(n, from + sample(0:8, 1L)))]
    },
    { # insert a delimiter line or a header-like run
      at <- sample(0:n, 1L)
      insert <- charToRaw(sample(c("\r\n--B\r\n", "\r\n\r\n", ": ", "\r\n--B--", "names: x\r\n", ":\r\n"), 1L))
      c(body[seq_len(at)], insert, body[seq_len(n - at) + at])
    },
    body[seq_len(sample(0:n, 1L))], # truncate
    { # duplicate a run
      from <- sample(n, 1L)
      run <- body[from:min(n, from + sample(0:20, 1L))]
      at <- sample(0:n, 1L)
      c(body[seq_len(at)], run, body[seq_len(n - at) + at])
    }
  )
}

test_that("mutated and random multipart bodies give parts or a package error", {
  set.seed(20240611)
  problems <- character(0)
  for (i in seq_len(3000)) {
    if (i %% 4 == 0) {
      body <- sample(multipart_alphabet, sample(0:120, 1L), replace = TRUE)
      boundary <- sample(c("B", "", "-", " ", "\r\n"), 1L)
    } else {
      body <- charToRaw(multipart_bases[[1 + i %% 3]])
      for (m in seq_len(sample(3L, 1L))) body <- mutate_body(body)
      boundary <- "B"
    }
    outcome <- judge(parse_multipart_ranges(body, boundary), malformed_parts)
    if (nzchar(outcome)) problems <- c(problems, paste(i, outcome))
  }
  expect_identical(problems, character(0))
})

# Blocks are cut out of one file of 200 random bytes, so every request that
# succeeds must come back as exactly its bytes of that file.
test_that("random and damaged block and request positions give the requested bytes or a package error", {
  set.seed(7)
  file <- as.raw(sample(0:255, 200, replace = TRUE))
  slice <- function(start, end) file[seq_len(end - start) + start]
  damage <- list(NA_integer_, -5L, .Machine$integer.max, -.Machine$integer.max)
  problems <- character(0)
  for (i in seq_len(2000)) {
    num_blocks <- sample(0:4, 1L)
    cuts <- sort(sample(0:200, 2 * num_blocks, replace = TRUE))
    block_starts <- cuts[seq_len(num_blocks) * 2 - 1]
    block_ends <- cuts[seq_len(num_blocks) * 2]
    blocks <- Map(slice, block_starts, block_ends)
    if (num_blocks > 0 && runif(1) < 0.7) {
      # Requests inside blocks, in block order.
      inside <- sort(sample(num_blocks, sample(0:6, 1L), replace = TRUE))
      ends <- lapply(inside, function(k) sort(block_starts[k] + floor(runif(2) * (block_ends[k] - block_starts[k] + 1))))
      request_starts <- vapply(ends, `[`, 0, 1)
      request_ends <- vapply(ends, `[`, 0, 2)
    } else {
      request_starts <- sort(sample(0:200, sample(0:6, 1L), replace = TRUE))
      request_ends <- pmin(200L, request_starts + sample(0:30, length(request_starts), replace = TRUE))
    }
    # Damage: a wrong position, a reversed range, a block of the wrong size,
    # vectors of the wrong length, a block that is not raw.
    what <- if (runif(1) < 0.5) 0L else sample(7L, 1L)
    if (what == 1 && num_blocks > 0) block_ends[sample(num_blocks, 1L)] <- sample(damage, 1L)[[1]]
    if (what == 2 && length(request_starts) > 0) request_starts[1] <- sample(damage, 1L)[[1]]
    if (what == 3 && length(request_ends) > 0) request_ends[1] <- request_starts[1] - 1L
    if (what == 4 && num_blocks > 0) blocks[[1]] <- c(blocks[[1]], as.raw(0))
    if (what == 5) request_ends <- request_ends[-1]
    if (what == 6) block_starts <- c(block_starts, 0L)
    if (what == 7 && num_blocks > 0) blocks[[1]] <- as.character(blocks[[1]])
    check <- function(result) {
      if (!is.list(result) || !is.null(attributes(result)) || length(result) != length(request_starts))
        return("not an unnamed list with one element per request")
      expected <- Map(slice, request_starts, request_ends)
      if (!identical(result, expected)) return("bytes other than the requested ones")
      ""
    }
    outcome <- judge(extract_sorted_byte_ranges(blocks, as.integer(block_starts), as.integer(block_ends),
                                                as.integer(request_starts), as.integer(request_ends)),
                     check)
    if (nzchar(outcome)) problems <- c(problems, paste(i, what, outcome))
  }
  expect_identical(problems, character(0))
})

# Hostile local files under the reader: each must end in a tarvo error naming
# the file, soon, without reading endlessly, blocking or inflating a bomb
# whole, and never be taken for a missing or empty file.
hostile_db <- function() {
  prefix <- paste0(tempfile("tarvo-hostile-"), "/")
  dir.create(prefix)
  texts <- fixture_texts(small_db())
  texts[["gene-version.tsv"]] <- "0.2.0\n"
  texts[["gene-types.tsv"]] <- "symbol\n"
  texts[["gene-type-symbol.tsv.gz"]] <- as_text(c("TP53", "BRCA1\tRNF53", "MYC", "", "ATM", "BAX", "MDM2"))
  write_fixture_files(texts, prefix)
}

# What opening the database and looking a gene up gives: NULL, or the error.
open_and_look_up <- function(prefix) {
  tryCatch({
    find_genes(open_database(prefix), "TP53")
    NULL
  }, error = identity)
}

test_that("endless, blocking and looping local files end in an error naming them", {
  skip_on_os("windows")
  cases <- list(
    list(file = "collections.tsv.gz", make = function(path) file.symlink("/dev/zero", path)),
    list(file = "sets.tsv.gz", make = function(path) file.symlink("/dev/zero", path)),
    list(file = "collections.tsv", make = function(path) file.symlink("/dev/zero", path)),
    list(file = "sets.tsv", make = function(path) system2("mkfifo", path)),
    list(file = "gene-type-symbol.tsv.gz", make = function(path) file.symlink("/dev/zero", path)),
    list(file = "collections.tsv.gz", make = function(path) system2("mkfifo", path)),
    list(file = "sets.tsv.gz", make = function(path) system2("mkfifo", path)),
    list(file = "gene-type-symbol.tsv.gz", make = function(path) system2("mkfifo", path)),
    # A link to itself: unreadable, yet not missing.
    list(file = "collections.tsv.gz", make = function(path) file.symlink(path, path)),
    list(file = "collections.tsv.ranges.gz", make = function(path) file.symlink(path, path)),
    list(file = "gene-version.tsv", make = function(path) file.symlink(path, path))
  )
  for (case in cases) {
    prefix <- hostile_db()
    path <- paste0(prefix, case$file)
    unlink(path)
    case$make(path)
    err <- open_and_look_up(prefix)
    label <- paste(case$file, Sys.readlink(path))
    expect_s3_class(err, "tarvo_validation_error")
    expect_match(conditionMessage(err), paste0("'", path, "'"), fixed = TRUE, label = label)
    unlink(prefix, recursive = TRUE)
  }
})

# The URL at which nginx serves the database at `prefix`: a reader fetches
# its collections and sets from the gzip copies.
served_prefix <- function(prefix) {
  url <- nginx_url()
  name <- basename(prefix)
  if (!file.symlink(sub("/$", "", prefix), file.path(query_www(), name))) skip("cannot link into the served directory")
  paste0(url, name, "/")
}

test_that("a gzip bomb in sets.tsv.gz fails without being inflated whole, and content past the declared lines is ignored", {
  prefix <- hostile_db()
  on.exit(unlink(prefix, recursive = TRUE))
  good <- readBin(paste0(prefix, "sets.tsv.gz"), raw(), 1e6)
  good_collections <- readBin(paste0(prefix, "collections.tsv.gz"), raw(), 1e6)
  names <- vapply(small_db()$sets, `[[`, "", "name")
  # 64 MiB of zeros; the declared lines take a few hundred bytes.
  bomb <- function(path, before = raw(0)) {
    con <- gzfile(path, "wb")
    writeBin(before, con)
    zeros <- raw(1048576)
    for (i in 1:64) writeBin(zeros, con)
    close(con)
  }
  bomb(paste0(prefix, "sets.tsv.gz"))
  # On disk the plain files are read, and the copy not at all.
  expect_identical(fetch_sets(open_database(prefix))$name, names)
  # A server's copy is inflated no further than the declared lines reach.
  url <- served_prefix(prefix)
  err <- tryCatch(open_database(url), error = identity)
  expect_s3_class(err, "tarvo_validation_error")
  expect_match(conditionMessage(err), paste0("'", url, "sets.tsv.gz'"), fixed = TRUE)
  # After the declared lines, a bomb (or anything else) is never read: the
  # reader takes what validation checks.
  sets <- memDecompress(good, "gzip")
  bomb(paste0(prefix, "sets.tsv.gz"), before = sets)
  expect_identical(fetch_sets(open_database(url, refresh = TRUE))$name, names)
  # A collections.tsv.gz with one more line than its range file opens with
  # the declared collections.
  writeBin(good, paste0(prefix, "sets.tsv.gz"))
  lines <- c(rawToChar(memDecompress(good_collections, "gzip")), "Extra\tx\t1\tx\tx\t0\n")
  con <- gzfile(paste0(prefix, "collections.tsv.gz"), "wb")
  writeBin(charToRaw(paste(lines, collapse = "")), con)
  close(con)
  expect_true(validate_database_files(prefix))
  expect_identical(nrow(fetch_collections(open_database(url, refresh = TRUE))), 2L)
})

test_that("plain files on disk are read no further than their declared lines", {
  skip_on_os("windows")
  prefix <- hostile_db()
  on.exit(unlink(prefix, recursive = TRUE))
  names <- vapply(small_db()$sets, `[[`, "", "name")
  # 8 GiB more (a sparse file), which reading whole would run out of memory on.
  for (name in c("sets.tsv", "collections.tsv")) {
    if (system2("truncate", c("-s", "+8G", shQuote(paste0(prefix, name)))) != 0L) skip("truncate is not available")
  }
  db <- open_database(prefix)
  expect_identical(fetch_sets(db)$name, names)
  expect_identical(nrow(fetch_collections(db)), 2L)
})

test_that("bombs in a gene-name file or a range file are cut at tarvo.max_inflated_bytes under the reader", {
  prefix <- hostile_db()
  on.exit(unlink(prefix, recursive = TRUE))
  for (name in c("gene-type-symbol.tsv.gz", "set2gene.tsv.ranges.gz")) {
    path <- paste0(prefix, name)
    saved <- readBin(path, raw(), file.size(path))
    hostile_gzip_bomb(path, "TP53\n", mib = 16)
    err <- with_tarvo_options(list(tarvo.max_inflated_bytes = 2^20), expect_error_naming({
      db <- open_database(prefix)
      find_genes(db, "TP53")
      fetch_set_genes(db, 1)
    }, path, "tarvo_validation_error", info = name))
    expect_match(conditionMessage(err), "larger than", info = name)
    writeBin(saved, path)
  }
})

test_that("a damaged gzip copy is named once, with zlib's words", {
  prefix <- hostile_db()
  on.exit(unlink(prefix, recursive = TRUE))
  path <- paste0(prefix, "sets.tsv.gz")
  bytes <- readBin(path, raw(), 1e6)
  writeBin(bytes[seq_len(length(bytes) - 12L)], path)
  # The copies are read from a server (on disk, the plain files are).
  served <- served_prefix(prefix)
  url <- paste0(served, "sets.tsv.gz")
  err <- tryCatch(open_database(served), error = identity)
  expect_s3_class(err, "tarvo_validation_error")
  expect_identical(err$file, url)
  expect_identical(conditionMessage(err), paste0("damaged gzip data in '", url, "': unexpected end of file"))
})

test_that("a FIFO or an endless file in place of a database file is refused at once, naming it", {
  prefix <- make_fixture_db()
  names <- names(fixture_texts(small_db()))
  for (name in names) {
    path <- paste0(prefix, name)
    saved <- readBin(path, raw(), file.size(path))
    for (make in list(hostile_fifo, hostile_endless)) {
      make(path)
      err <- expect_error_naming(validate_database_files(prefix, 7), path, "tarvo_validation_error", info = name)
      expect_match(conditionMessage(err), "(not a regular file)", fixed = TRUE)
    }
    unlink(path)
    writeBin(saved, path)
  }
  expect_true(validate_database_files(prefix, 7))
})

test_that("lines longer than their range file says, and bombs, end in an error naming the file", {
  prefix <- make_fixture_db()
  cases <- list(
    # A line of 300 MiB where sets.tsv.ranges.gz records 58 bytes.
    list(file = "sets.tsv", make = function(path) hostile_long_line(path, "HALLMARK_APOPTOSIS\t", 300),
         message = "number of bytes per line in '<F>' is not the same as that expected"),
    # Valid lines, then 256 MiB of zeros inflated from a few hundred KB.
    list(file = "tokens-names.tsv.ranges.gz", make = function(path) hostile_gzip_bomb(path, "alpha\t1\n"),
         message = "decompressed content of '<F>' is larger than expected"),
    list(file = "collections.tsv.gz", make = function(path) hostile_gzip_bomb(path, "Hallmark"),
         message = "Gzipped version of '<P>collections.tsv'"),
    list(file = "set2gene.tsv.ranges.gz", make = function(path) hostile_gzip_bomb(path, "3\n"),
         message = "'<F>'")
  )
  for (case in cases) {
    path <- paste0(prefix, case$file)
    saved <- readBin(path, raw(), file.size(path))
    case$make(path)
    expected <- gsub("<P>", prefix, gsub("<F>", path, case$message, fixed = TRUE), fixed = TRUE)
    expect_error_naming(validate_database_files(prefix, 7), expected, "tarvo_validation_error", info = case$file)
    unlink(path)
    writeBin(saved, path)
  }
})

test_that("gene-name files: FIFOs, endless files and bombs are refused, and a repeated type is named", {
  dir <- tempfile("tarvo-genes")
  dir.create(dir)
  prefix <- file.path(dir, "")
  writeLines("0.2.0", paste0(prefix, "gene-version.tsv"))
  writeLines(c("symbol", "entrez"), paste0(prefix, "gene-types.tsv"))
  for (type in c("symbol", "entrez")) {
    con <- gzfile(paste0(prefix, "gene-type-", type, ".tsv.gz"), "wb")
    writeLines(c("A", "B"), con)
    close(con)
  }
  expect_identical(validate_gene_files(prefix), 2L)
  for (name in c("gene-version.tsv", "gene-types.tsv", "gene-type-entrez.tsv.gz")) {
    path <- paste0(prefix, name)
    saved <- readBin(path, raw(), file.size(path))
    for (make in list(hostile_fifo, hostile_endless)) {
      make(path)
      expect_error_naming(validate_gene_files(prefix), path, "tarvo_validation_error", info = name)
    }
    unlink(path)
    writeBin(saved, path)
  }
  path <- paste0(prefix, "gene-type-entrez.tsv.gz")
  hostile_gzip_bomb(path, "1\n2\n", mib = 64)
  err <- expect_error_naming(validate_gene_files(prefix), path, "tarvo_validation_error")
  expect_match(conditionMessage(err), "decompressed content of '.*' is larger than expected \\(more than 33554432 bytes\\)")
  # The bound is the option's: raised past the bomb, the zeros are read and
  # fail as the names they make.
  with_tarvo_options(list(tarvo.max_inflated_bytes = 2^27),
                     expect_error_naming(validate_gene_files(prefix), path, "tarvo_validation_error"))
  with_tarvo_options(list(tarvo.max_inflated_bytes = 0),
                     expect_error(validate_gene_files(prefix), class = "tarvo_argument_error"))

  writeLines(c("symbol", "entrez", "symbol"), paste0(prefix, "gene-types.tsv"))
  expect_error(validate_gene_files(prefix),
               sprintf("duplicated gene identifier type 'symbol' detected in '%sgene-types.tsv'  (line 3)", prefix),
               fixed = TRUE, class = "tarvo_validation_error")
  # 10^5 repeats fail at the second line; as many distinct types are read
  # whole (and fail on the first type's missing file).
  writeLines(rep("entrez", 1e5), paste0(prefix, "gene-types.tsv"))
  expect_error(validate_gene_files(prefix), "(line 2)", fixed = TRUE, class = "tarvo_validation_error")
  writeLines(paste0("T", seq_len(1e5)), paste0(prefix, "gene-types.tsv"))
  expect_error(validate_gene_files(prefix), "gene-type-T1.tsv.gz", fixed = TRUE, class = "tarvo_validation_error")
})

test_that("the reader's routine decodes gene-types.tsv by the validator's rules", {
  parse <- function(text) tarvo:::with_native_errors(.Call(tarvo:::`_tarvo_parse_gene_types`, charToRaw(text), "T"))
  expect_identical(parse("symbol\nentrez\n"), c("symbol", "entrez"))
  expect_error(parse("a\nb\na\n"), "duplicated gene identifier type 'a' detected in 'T'  (line 3)", fixed = TRUE,
               class = "tarvo_validation_error")
  expect_error(parse(""), "expected at least one gene identifier type in 'T'", fixed = TRUE)
  expect_error(parse("a b\n"), "alphanumeric", fixed = TRUE)
})
