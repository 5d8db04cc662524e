# Two small GMT files: the first with CR LF line ends, a blank line, a
# repeated identifier, an empty description, an empty identifier, a trailing
# tab, "NA" and "na" descriptions and a set without genes; the second
# gzip-compressed and without a final newline.
write_gmt_files <- function(dir) {
  first <- file.path(dir, "hallmark.gmt")
  writeBin(charToRaw(enc2utf8(paste0(
    "HALLMARK_APOPTOSIS\thttp://x/apoptosis\tCASP3\tBAX\tCASP3\tTP53\r\n",
    "\r\n",
    "HALLMARK_EMPTY_DESC\t\tTP53\t\tMYC\t\r\n",
    "KEGG_NA\tNA\t\u03b2-GENE\tBAX\r\n",
    "NO_GENES\tna\r\n"
  ))), first)
  second <- file.path(dir, "c2.gmt.gz")
  con <- gzfile(second, "wb")
  writeBin(charToRaw("SET_X\tdesc\tMYC\tZZZ"), con)
  close(con)
  c(first, second)
}

test_that("GMT files become collections, sets and a sorted gene universe", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- write_gmt_files(dir)
  x <- read_gmt(files)
  expect_identical(x$genes, c("BAX", "CASP3", "MYC", "TP53", "ZZZ", "\u03b2-GENE"))
  expect_identical(x$collections$title, c("hallmark", "c2"))
  expect_identical(x$collections$source, c("hallmark.gmt", "c2.gmt.gz"))
  expect_identical(x$sets$name, c("HALLMARK_APOPTOSIS", "HALLMARK_EMPTY_DESC", "KEGG_NA", "NO_GENES", "SET_X"))
  expect_identical(x$sets$description, c("http://x/apoptosis", "", "NA", "na", "desc"))
  expect_identical(x$sets$collection, c(1L, 1L, 1L, 1L, 2L))
  # The repeated CASP3 and the empty identifiers are dropped.
  expect_identical(x$set_genes, list(c(2L, 1L, 4L), c(4L, 3L), c(6L, 1L), integer(0), c(3L, 5L)))
  expect_identical(read_gmt(files, titles = c("H", "C2"))$collections$title, c("H", "C2"))
})

test_that("import_gmt writes a database and its gene names that validate", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- write_gmt_files(dir)
  prefix <- paste0(dir, "db/")
  x <- import_gmt(files, prefix, species = c(9606, 10090))
  expect_identical(length(x$genes), 6L)
  expect_true(validate_database_files(prefix, 6L))
  expect_identical(validate_gene_files(prefix), 6L)
  expect_identical(file_text(paste0(prefix, "gene-type-symbol.tsv.gz")),
                   enc2utf8("BAX\nCASP3\nMYC\nTP53\nZZZ\n\u03b2-GENE\n"))
  expect_identical(file_text(paste0(prefix, "collections.tsv")),
                   "hallmark\t\t9606\t\thallmark.gmt\nc2\t\t10090\t\tc2.gmt.gz\n")
  expect_identical(file_text(paste0(prefix, "sets.tsv.gz")), paste0(
    "HALLMARK_APOPTOSIS\thttp://x/apoptosis\t3\n", "HALLMARK_EMPTY_DESC\t\t2\n",
    "KEGG_NA\tNA\t2\n", "NO_GENES\tna\t0\n", "SET_X\tdesc\t2\n"))
  expect_identical(file_text(paste0(prefix, "set2gene.tsv")), "0\t1\t2\n2\t1\n0\t5\n\n2\t2\n")

  # The listed layout under a prefix of its own, with another type name.
  import_gmt(files, prefix, type = "entrez", gene_prefix = paste0(dir, "genes/"), layout = "listed",
             overwrite = TRUE)
  expect_identical(list.files(paste0(dir, "genes")), "entrez.tsv.gz")
  expect_identical(validate_gene_files(paste0(dir, "genes/")), 6L)
})

test_that("import_gmt changes nothing when it fails, also after the database was staged", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- write_gmt_files(dir)
  prefix <- paste0(dir, "db/")
  bad <- file.path(dir, "bad.gmt")
  writeLines(c("A\tdesc\tG1", "B without tabs"), bad)
  expect_error(import_gmt(bad, prefix), paste0("line 2 of '", bad, "' has no tab"), fixed = TRUE)
  expect_false(dir.exists(prefix))
  expect_error(import_gmt(files, prefix, species = c(1, 2, 3)), "'species' should have one entry, or one per file")
  expect_error(import_gmt(files, prefix, type = "gene symbol"),
               "'type' should be a gene identifier type, made of ASCII letters and digits only", fixed = TRUE,
               class = "tarvo_argument_error")
  expect_false(dir.exists(prefix))

  # The listed layout cannot share the database's prefix: that is found only
  # once the database files are staged, and they are discarded.
  import_gmt(files[1], prefix)
  before <- dir_snapshot(dir)
  expect_error(import_gmt(files, prefix, layout = "listed", overwrite = TRUE), "the listed layout would also take",
               fixed = TRUE)
  expect_identical(dir_snapshot(dir), before)
  fresh <- paste0(dir, "fresh/")
  expect_error(import_gmt(files, fresh, layout = "listed"), "the listed layout would also take", fixed = TRUE)
  expect_false(dir.exists(fresh))
  expect_identical(dir_snapshot(dir), before)
})

test_that("sets repeating an earlier set's name are left out with a warning naming them", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  first <- file.path(dir, "first.gmt")
  second <- file.path(dir, "second.gmt")
  writeLines(c("A\tfirst A\tG1\tG2", "B\t\tG3", "A\tsecond A\tG9", "C\t\tG4"), first)
  writeLines(c("B\tB again\tG5", "A\tthird A\tG1", "D\t\tG6"), second)
  w <- tryCatch(read_gmt(c(first, second)), tarvo_duplicated_sets = function(w) w)
  expect_identical(w$names, c("A", "B"))
  expect_identical(w$counts, c(3L, 2L))
  expect_match(conditionMessage(w), "3 sets share their names with an earlier set and are left out (the first set of each name is kept): 'A' (3 sets), 'B' (2 sets)",
               fixed = TRUE)
  expect_warning(x <- read_gmt(c(first, second)), class = "tarvo_duplicated_sets")
  expect_identical(x$sets$name, c("A", "B", "C", "D"))
  expect_identical(x$sets$description, c("first A", "", "", ""))
  expect_identical(x$sets$collection, c(1L, 1L, 1L, 2L))
  # Genes of the sets left out only (G5, G9) are not in the universe.
  expect_identical(x$genes, c("G1", "G2", "G3", "G4", "G6"))
  expect_identical(x$set_genes, list(1:2, 3L, 4L, 5L))
  # What is kept is a database the writer takes.
  prefix <- paste0(dir, "db/")
  expect_warning(import_gmt(c(first, second), prefix), class = "tarvo_duplicated_sets")
  expect_true(validate_database_files(prefix, 5L))
  expect_identical(fetch_sets(open_database(prefix))$name, c("A", "B", "C", "D"))
  # import_gmt() hands the reader's genes to the writer as they are: the
  # same files as write_database() makes of read_gmt()'s lists.
  again <- paste0(dir, "again/")
  write_database(again, x$collections, x$sets, x$set_genes, length(x$genes))
  for (file in c("sets.tsv", "set2gene.tsv", "gene2set.tsv")) {
    expect_identical(file_text(paste0(prefix, file)), file_text(paste0(again, file)))
  }
})

test_that("unusable arguments of the GMT readers are argument errors", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  files <- write_gmt_files(dir)
  cases <- list(
    list(quote(read_gmt(character(0))), "files"),
    list(quote(read_gmt(file.path(dir, "nothing.gmt"))), "files"),
    list(quote(read_gmt(dir)), "files"),
    list(quote(read_gmt(files, titles = "one")), "titles"),
    list(quote(import_gmt(files, paste0(dir, "db/"), type = c("a", "b"))), "type"),
    list(quote(import_gmt(files, paste0(dir, "db/"), species = 1:3)), "species")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, "tarvo_argument_error")
    expect_identical(err$arg, case[[2]], info = deparse(case[[1]]))
  }
  bad <- file.path(dir, "bad.gmt")
  writeLines(c("A\tdesc\tG1", "B without tabs"), bad)
  err <- tryCatch(read_gmt(bad), error = function(e) e)
  expect_s3_class(err, "tarvo_validation_error")
  expect_identical(err$file, bad)
})

test_that("lines end and files decompress as readLines() has them; what a line cannot hold is refused", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  write_compressed <- function(name, open, ...) {
    path <- file.path(dir, name)
    for (part in list(...)) {
      con <- open(path, "ab")
      writeBin(charToRaw(part), con)
      close(con)
    }
    path
  }
  # A carriage return alone ends a line too.
  cr <- file.path(dir, "cr.gmt")
  writeBin(charToRaw("A\td\tG1\rB\t\tG2\r\n\rC\tx"), cr)
  files <- c(cr, write_compressed("two-members.gmt.gz", gzfile, "D\t\tG3\n", "E\t\tG1\tG4\n"),
             write_compressed("b.gmt.bz2", bzfile, "F\t\tG5\n"), write_compressed("x.gmt.xz", xzfile, "G\t\tG6\n"))
  x <- read_gmt(files)
  expect_identical(x$sets$name, c("A", "B", "C", "D", "E", "F", "G"))
  expect_identical(x$sets$description, c("d", "", "x", "", "", "", ""))
  expect_identical(x$genes, paste0("G", 1:6))
  expect_identical(x$sets$collection, c(1L, 1L, 1L, 2L, 2L, 3L, 4L))

  # readLines() would cut the line at the nul byte and drop the rest.
  nul <- file.path(dir, "nul.gmt")
  writeBin(c(charToRaw("A\td\tG1\n\nB\td\tG"), as.raw(0), charToRaw("2\tG3\n")), nul)
  damaged <- write_compressed("damaged.gmt.gz", gzfile, strrep("A\td\tG1\n", 100))
  writeBin(readBin(damaged, "raw", 20L), damaged)
  # What a full disk leaves of a compressed file: nothing, or its start.
  empty <- file.path(dir, "empty.gmt.gz")
  file.create(empty)
  cut <- write_compressed("cut.gmt.gz", gzfile, strrep("A\td\tG1\n", 100))
  writeBin(readBin(cut, "raw", 5L), cut)
  cases <- list(list(nul, "line 3 of '", "' holds a nul byte"), list(damaged, "cannot read '", "'"),
                list(empty, "cannot read '", "': it is empty"), list(cut, "cannot read '", "'"))
  if (.Platform$OS.type == "unix" && nzchar(Sys.which("mkfifo"))) {
    fifo <- file.path(dir, "fifo.gmt")
    system2("mkfifo", fifo)
    cases <- c(cases, list(list(fifo, "cannot read '", "': it is not a regular file")))
  }
  for (case in cases) {
    err <- expect_error(read_gmt(case[[1]]), class = "tarvo_validation_error")
    expect_identical(err$file, case[[1]])
    expect_match(conditionMessage(err), paste0(case[[2]], case[[1]], case[[3]]), fixed = TRUE)
  }
})

test_that("a GMT file is read no further than tarvo.max_gmt_bytes, however well it compresses", {
  dir <- tempfile("gmt-")
  dir.create(dir)
  old <- options(tarvo.max_gmt_bytes = NULL)
  on.exit({
    options(old)
    unlink(dir, recursive = TRUE)
  }, add = TRUE)
  # 320 MB of GMT text in a few hundred KB of gzip, and a small bzip2 file
  # (inflated by R rather than natively).
  bomb <- file.path(dir, "bomb.gmt.gz")
  block <- charToRaw(strrep("SET\tdescription\tGENE1\tGENE2\n", 2^15))
  con <- gzfile(bomb, "wb", compression = 1)
  for (i in seq_len(320)) writeBin(block, con)
  close(con)
  expect_lt(file.size(bomb), 2e6)
  small <- file.path(dir, "small.gmt.bz2")
  con <- bzfile(small, "wb")
  writeBin(charToRaw(strrep("S\t\tG1\n", 200)), con)
  close(con)
  prefix <- file.path(dir, "db", "")
  for (case in list(list(bomb, 2^23), list(small, 1000))) {
    options(tarvo.max_gmt_bytes = case[[2]])
    err <- expect_error(read_gmt(case[[1]]), class = "tarvo_validation_error")
    expect_identical(err$file, case[[1]])
    expect_identical(conditionMessage(err),
                     paste0("'", case[[1]], "' holds more than ", format(case[[2]], scientific = FALSE),
                            " bytes of text; set options(tarvo.max_gmt_bytes) higher (in bytes) to read it"))
    expect_error(import_gmt(case[[1]], prefix), class = "tarvo_validation_error")
    expect_false(dir.exists(prefix))
  }
  options(tarvo.max_gmt_bytes = 1200)
  expect_identical(nrow(suppressWarnings(read_gmt(small))$sets), 1L)
  options(tarvo.max_gmt_bytes = -1)
  expect_error(read_gmt(small), "'tarvo.max_gmt_bytes' (an option) should be a positive number", fixed = TRUE,
               class = "tarvo_error")
})
