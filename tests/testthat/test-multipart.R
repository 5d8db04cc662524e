# Bodies are written with "\r\n" spelled out; body() turns text into bytes.
body <- function(...) charToRaw(paste0(...))
premature <- "premature termination of multipart body"

# A part as the parser returns it: the content's bytes with header attributes.
part <- function(content, ...) {
  x <- charToRaw(content)
  headers <- list(...)
  for (name in names(headers)) attr(x, name) <- headers[[name]]
  x
}

parse_outcome <- function(bytes, boundary = "B") {
  tryCatch(parse_multipart_ranges(bytes, boundary), error = function(e) {
    expect_s3_class(e, "std::runtime_error")
    conditionMessage(e)
  })
}

test_that("bodies in the accepted syntax split into parts with their headers", {
  cases <- list(
    list("closing delimiter only", "--B--", list()),
    list("epilogue ignored", "--B--\r\nnot looked at\n--B\r\n", list()),
    list("preamble lines skipped", "pre\r\n--A\r\nx--B\r\n--B--", list()),
    list("one part with headers",
         "--B\r\nContent-Type: text/plain\r\nContent-Range: bytes 0-2/10\r\n\r\nabc\r\n--B--",
         list(part("abc", `Content-Type` = "text/plain", `Content-Range` = "bytes 0-2/10"))),
    list("no headers, spaces after delimiters", "--B  \r\n\r\nx\r\n--B \r\n\r\ny\r\n--B--",
         list(part("x"), part("y"))),
    list("empty content", "--B\r\nk: v\r\n\r\n\r\n--B--", list(part("", k = "v"))),
    list("content with CR LF and an unanchored delimiter", "--B\r\n\r\na\r\nb--B\r\n--C\r\n--B--",
         list(part("a\r\nb--B\r\n--C"))),
    list("value keeps a second space, colons and may be empty", "--B\r\nk:  a: b\r\ne: \r\n\r\nz\r\n--B--",
         list(part("z", k = " a: b", e = ""))),
    list("repeated name keeps the later value", "--B\r\nX: 1\r\nX: 2\r\n\r\nz\r\n--B--", list(part("z", X = "2"))),
    list("names that only differ in case from special ones", "--B\r\nClass: c\r\nNames: n\r\n\r\nz\r\n--B--",
         list(part("z", Class = "c", Names = "n")))
  )
  for (case in cases) {
    expect_identical(parse_outcome(body(case[[2]])), case[[3]], label = case[[1]])
  }
})

test_that("violations give their message and 0-based position", {
  at <- function(text, position) paste0(text, " at position ", position)
  crlf_after_boundary <- "boundary marker should be followed by a CRLF"
  cases <- list(
    list("empty body", "", premature),
    list("no line starts with the delimiter", "x--B--", premature),
    list("LF-only preamble", "pre\n--B--", premature),
    list("ends right after a delimiter", "--B", premature),
    list("ends within spaces", "--B   ", premature),
    list("LF-only line ends", "--B\n\n--B--", at(crlf_after_boundary, 3)),
    list("tab after the delimiter", "--B \t\r\n", at(crlf_after_boundary, 4)),
    list("single hyphen", "--B-\r\n", at(crlf_after_boundary, 3)),
    list("no space after the colon", "--B\r\nk:v\r\n\r\nz\r\n--B--",
         at("each header name should be followed by a space", 7)),
    list("CR then another byte after a value", "--B\r\nk: v\rx\r\n\r\nz\r\n--B--",
         at("header lines should be followed by a CRLF", 10)),
    list("CR then another byte as the empty line", "--B\r\n\rx\r\nz\r\n--B--",
         at("end of header lines should be marked by an empty line", 6)),
    list("last part never closed", "--B\r\n\r\nabc", premature),
    list("closed by a delimiter that is not at a CR LF", "--B\r\n\r\nabc--B--", premature)
  )
  for (case in cases) {
    expect_identical(parse_outcome(body(case[[2]])), case[[3]], label = case[[1]])
  }
})

test_that("every proper prefix of a valid body fails as premature termination", {
  valid <- body(
    "preamble\r\n--XY\r\nContent-Range: bytes 0-3/20\r\n\r\n0123\r\n",
    "--XY \r\n\r\n\r\n--XY\r\nA: b\r\n\r\na\r\nb\r\n--XY--"
  )
  expect_length(parse_multipart_ranges(valid, "XY"), 3)
  outcomes <- vapply(seq_along(valid) - 1L, function(n) parse_outcome(valid[seq_len(n)], "XY"), "")
  expect_identical(unique(outcomes), premature)
})

test_that("headers that cannot be R attributes are rejected, not renamed", {
  with_header <- function(header) c(body("--B\r\nok: 1\r\n"), header, body("\r\n\r\nz\r\n--B--"))
  special <- c("names", "dim", "dimnames", "class", "tsp", "comment", "row.names", "levels",
               "srcref", "srcfile", "wholeSrcref")
  for (name in special) {
    expect_identical(
      parse_outcome(with_header(body(name, ": x"))),
      sprintf("header name '%s' has a special meaning as an R attribute at position 12", name)
    )
  }
  cases <- list(
    list(body(": x"), "header name should not be empty at position 12"),
    list(body(strrep("n", 10001), ": x"), "header name should be at most 10000 bytes long at position 12"),
    list(c(body("a"), as.raw(0), body("b: x")), "header name should not contain a NUL byte at position 13"),
    list(c(body("a: x"), as.raw(0)), "header value should not contain a NUL byte at position 16")
  )
  for (case in cases) {
    expect_identical(parse_outcome(with_header(case[[1]])), case[[2]])
  }
  # Names at the limit and bytes that are not UTF-8 are kept as they are.
  long <- strrep("n", 10000)
  got <- parse_multipart_ranges(with_header(body(long, ": x")), "B")[[1]]
  expect_identical(attr(got, long, exact = TRUE), "x")
  odd <- parse_multipart_ranges(with_header(c(as.raw(0xff), body(": "), as.raw(0xfe))), "B")[[1]]
  expect_identical(charToRaw(attr(odd, rawToChar(as.raw(0xff)), exact = TRUE)), as.raw(0xfe))
  # Well-formedness of the whole body is checked first.
  expect_identical(parse_outcome(body("--B\r\nclass: x\r\n\r\nz\r\n--B\r\nk:v")),
                   "each header name should be followed by a space at position 27")
})

test_that("content bytes are returned whole, NUL bytes included", {
  content <- as.raw(c(0, 13, 10, 255, 45, 45, 66, 0))
  got <- parse_multipart_ranges(c(body("--B\r\n\r\n"), content, body("\r\n--B--")), "B")
  expect_identical(got, list(content))
})

test_that("Apache- and Tomcat-style replies parse", {
  apache <- body(
    "\r\n--4b2f0c1d9e8a7\r\n",
    "Content-type: text/tab-separated-values\r\n",
    "Content-range: bytes 0-4/1000\r\n\r\n",
    "a\tb\tc\r\n--4b2f0c1d9e8a7\r\n",
    "Content-type: text/tab-separated-values\r\n",
    "Content-range: bytes 500-509/1000\r\n\r\n",
    "line\t1\t2\n\r\n--4b2f0c1d9e8a7--\r\n"
  )
  expect_identical(parse_multipart_ranges(apache, "4b2f0c1d9e8a7"), list(
    part("a\tb\tc", `Content-type` = "text/tab-separated-values", `Content-range` = "bytes 0-4/1000"),
    part("line\t1\t2\n", `Content-type` = "text/tab-separated-values", `Content-range` = "bytes 500-509/1000")
  ))

  tomcat <- body(
    "\r\n--CATALINA_MIME_BOUNDARY\r\nContent-Range: bytes 10-14/100\r\n\r\nhello",
    "\r\n--CATALINA_MIME_BOUNDARY\r\nContent-Range: bytes 90-99/100\r\n\r\n0123456789",
    "\r\n--CATALINA_MIME_BOUNDARY--"
  )
  expect_identical(parse_multipart_ranges(tomcat, "CATALINA_MIME_BOUNDARY"), list(
    part("hello", `Content-Range` = "bytes 10-14/100"),
    part("0123456789", `Content-Range` = "bytes 90-99/100")
  ))
})

test_that("the parts of a reply are checked against the file, the first wrong one named", {
  # A 206 multipart reply for a file of 100 bytes, one part per Content-Range
  # value given, each of `lengths` bytes.
  reply <- function(ranges, lengths) {
    parts <- vapply(seq_along(ranges), function(i) {
      paste0("--B\r\nContent-Range: ", ranges[i], "\r\n\r\n", strrep("x", lengths[i]), "\r\n")
    }, "")
    list(status = 206L, headers = list(`content-type` = "multipart/byteranges; boundary=B"),
         body = body(paste(parts, collapse = ""), "--B--\r\n"), error = NULL)
  }
  pieces <- function(ranges, lengths) {
    src <- tarvo:::new_source("http://127.0.0.1:9/db/", NULL, FALSE)
    tarvo:::reply_pieces(src, "http://127.0.0.1:9/db/set2gene.tsv", reply(ranges, lengths), FALSE, 100)
  }
  got <- pieces(c("bytes 0-4/100", "BYTES  10-19/*", "bytes 99-99/100"), c(5, 10, 1))
  expect_identical(got[c("kind", "starts", "ends")], list(kind = "pieces", starts = c(0, 10, 99), ends = c(5, 20, 100)))
  cases <- list(
    list(c("bytes 0-4/100", "bytes x-1/100", "bytes 90-120/100"), c(5, 2, 31), "no valid Content-Range \\('bytes x-1/100'\\)"),
    list(c("bytes 0-4/100", "bytes 90-120/100", "bytes 1-2"), c(5, 31, 2), "Content-Range 'bytes 90-120/100' lies outside"),
    list(c("bytes 0-4/100", "bytes 10-19/100", "bytes 1-2"), c(4, 10, 2), "a part of 4 bytes has Content-Range 'bytes 0-4/100'"),
    list(c("bytes 0-4/100", "bytes 10-19/120", "bytes 1-2"), c(5, 10, 2), "has changed on the server .*it has 120 bytes")
  )
  for (case in cases) {
    expect_error(pieces(case[[1]], case[[2]]), case[[3]], class = "tarvo_remote_error", info = case[[3]])
  }
})
