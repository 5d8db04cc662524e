# File faults: every file of a database and of a gene-name file set missing,
# replaced by a directory, emptied or (gzip files) cut mid-stream ends in an R
# error that names the file (a cut stream gives zlib's text, which starts with
# the path), and failed validations leave no file descriptor open.

example_dir <- system.file("extdata", "example", package = "tarvo")
gene_name_files <- c("gene-version.tsv", "gene-types.tsv", "gene-type-entrez.tsv.gz", "gene-type-ensembl.tsv.gz",
                     "gene-type-symbol.tsv.gz")
# The example's number of genes, counted without the package: one line each.
example_genes <- length(readLines(file.path(example_dir, "gene-type-symbol.tsv.gz")))

# Copies the chosen files of the example under a fresh directory in root and
# returns the directory as a prefix (ending with a separator).
copy_example <- function(root, files) {
  dir <- tempfile("case", tmpdir = root)
  dir.create(dir)
  stopifnot(all(file.copy(file.path(example_dir, files), dir)))
  paste0(dir, "/")
}

faults <- list(
  missing = function(path) unlink(path),
  directory = function(path) {
    unlink(path)
    dir.create(path)
  },
  emptied = function(path) writeBin(raw(0), path),
  truncated = function(path) {
    bytes <- readBin(path, "raw", file.size(path))
    writeBin(bytes[seq_len(length(bytes) %/% 2)], path)
  }
)

# The message expected when a file is emptied; "<P>" stands for the prefix.
# Emptying a file mostly surfaces as a count that no longer matches, reported
# by the check that compares it.
emptied_messages <- c(
  "collections.tsv" = "number of lines in '<P>collections.tsv' is less than that expected from its '*.ranges.gz' file  (line 1)",
  "collections.tsv.gz" = "early termination of the Gzipped version of '<P>collections.tsv'",
  "collections.tsv.ranges.gz" = "number of lines in '<P>collections.tsv' exceeds that expected from its '*.ranges.gz' file  (line 1)",
  "sets.tsv" = "number of lines in '<P>sets.tsv' is less than that expected from its '*.ranges.gz' file  (line 1)",
  "sets.tsv.gz" = "early termination of the Gzipped version of '<P>sets.tsv' (line 1)",
  "sets.tsv.ranges.gz" = "total number of sets in 'sets.tsv' does not match with the reported number from 'collections.tsv.ranges.gz'",
  "tokens-names.tsv" = "number of lines in '<P>tokens-names.tsv' is less than that expected from its '*.ranges.gz' file (line 1)",
  "tokens-names.tsv.ranges.gz" = "different number of tokens from names between 'tokens-names.tsv.ranges.gz' and 'sets.tsv'",
  "tokens-descriptions.tsv" = "number of lines in '<P>tokens-descriptions.tsv' is less than that expected from its '*.ranges.gz' file (line 1)",
  "tokens-descriptions.tsv.ranges.gz" = "different number of tokens from descriptions between 'tokens-descriptions.tsv.ranges.gz' and 'sets.tsv'",
  "set2gene.tsv" = "number of lines in '<P>set2gene.tsv' is less than that expected from its '*.ranges.gz' file (line 1)",
  "set2gene.tsv.gz" = "early termination of the Gzipped version of '<P>set2gene.tsv'",
  "set2gene.tsv.ranges.gz" = "number of lines in 'set2gene.tsv.ranges.gz' does not match the total number of sets",
  "gene2set.tsv" = "number of lines in '<P>gene2set.tsv' is less than that expected from its '*.ranges.gz' file (line 1)",
  "gene2set.tsv.gz" = "early termination of the Gzipped version of '<P>gene2set.tsv'",
  "gene2set.tsv.ranges.gz" = "number of lines in 'gene2set.tsv.ranges.gz' does not match the total number of genes",
  "gene-version.tsv" = "premature termination of the version string at '<P>gene-version.tsv'",
  "gene-types.tsv" = "expected at least one gene identifier type in '<P>gene-types.tsv'",
  # The types file lists symbol, entrez, ensembl; "<N>" stands for the
  # number of genes.
  "gene-type-entrez.tsv.gz" = "inconsistent number of genes between types (<N> for symbol, 0 for entrez)",
  "gene-type-ensembl.tsv.gz" = "inconsistent number of genes between types (<N> for symbol, 0 for ensembl)",
  "gene-type-symbol.tsv.gz" = "inconsistent number of genes between types (0 for symbol, <N> for entrez)"
)

# One row per file and fault: the prefix holding the damaged copy, the call
# that validates it and the message expected.
fault_cases <- function(root) {
  database_files <- setdiff(list.files(example_dir), gene_name_files)
  stopifnot(length(database_files) == 16)
  cases <- list()
  for (file in c(database_files, gene_name_files)) {
    for (fault in names(faults)) {
      if (fault == "truncated" && !endsWith(file, ".gz")) next
      # A missing version file is no fault: it selects the listed layout.
      if (file == "gene-version.tsv" && fault == "missing") next
      is_gene_file <- file %in% gene_name_files
      prefix <- copy_example(root, if (is_gene_file) gene_name_files else database_files)
      faults[[fault]](paste0(prefix, file))
      expected <- switch(fault,
        missing = ,
        directory = paste0("failed to open file at '", prefix, file, "'"),
        emptied = gsub("<N>", example_genes, gsub("<P>", prefix, emptied_messages[[file]], fixed = TRUE),
                       fixed = TRUE),
        truncated = paste0(prefix, file, ": unexpected end of file")
      )
      validate <- if (is_gene_file) {
        local({ p <- prefix; function() validate_gene_files(p) })
      } else {
        local({ p <- prefix; function() validate_database_files(p, example_genes) })
      }
      cases[[length(cases) + 1]] <- list(label = paste(file, fault), validate = validate, expected = expected)
    }
  }
  cases
}

open_descriptors <- function() length(list.files("/proc/self/fd"))

test_that("every missing, directory, emptied or cut file ends in an R error naming it, leaking nothing", {
  skip_if_not(dir.exists("/proc/self/fd"), "no /proc/self/fd to count open descriptors")
  root <- tempfile("faults")
  dir.create(root)
  on.exit(unlink(root, recursive = TRUE), add = TRUE)
  cases <- fault_cases(root)
  expect_length(cases, 16 * 3 + 10 + 5 * 3 - 1 + 3)

  # The intact copies validate, and warm up whatever R opens on first use.
  expect_true(validate_database_files(copy_example(root, setdiff(list.files(example_dir), gene_name_files)),
                                      example_genes))
  expect_identical(validate_gene_files(copy_example(root, gene_name_files)), example_genes)
  # Without a version file the listed layout takes every gzip file as a type.
  listed <- copy_example(root, gene_name_files[3:5])
  expect_identical(validate_gene_files(listed), example_genes)
  before <- open_descriptors()

  for (case in cases) {
    err <- tryCatch({
      case$validate()
      NULL
    }, error = function(e) e)
    expect_false(is.null(err), label = case$label)
    if (!is.null(err)) {
      expect_identical(conditionMessage(err), case$expected, label = case$label)
      expect_s3_class(err, "std::runtime_error")
    }
  }
  expect_lte(open_descriptors(), before)

  failures <- 0L
  for (i in seq_len(1000)) {
    case <- cases[[1 + (i - 1) %% length(cases)]]
    failures <- failures + inherits(tryCatch(case$validate(), error = function(e) e), "error")
  }
  expect_identical(failures, 1000L)
  expect_lte(open_descriptors(), before)
})

test_that("a gene count far beyond the database fails cleanly and R goes on working", {
  root <- tempfile("faults")
  dir.create(root)
  on.exit(unlink(root, recursive = TRUE), add = TRUE)
  prefix <- copy_example(root, setdiff(list.files(example_dir), gene_name_files))
  # The gene table only grows with the genes that set2gene.tsv lists, so this
  # allocates nothing large; the count then disagrees with gene2set.tsv.
  expect_error(validate_database_files(prefix, .Machine$integer.max),
               "number of lines in 'gene2set.tsv.ranges.gz' does not match the total number of genes", fixed = TRUE,
               class = "std::runtime_error")
  expect_true(validate_database_files(prefix, example_genes))
  expect_identical(sum(seq_len(1e6)), 500000500000)
})

test_that("an R error while the decoded strings are made leaves no thread behind, and the strings whole to make again", {
  skip_if_not(file.exists("/proc/self/status"))
  dir <- tempfile("jump-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  # 24 MB of distinct descriptions in a small sets.tsv.gz.
  n <- 12000
  prefix <- file.path(dir, "")
  tarvo::write_database(prefix, data.frame(title = "T", description = "", species = 0L, maintainer = "", source = ""),
                        data.frame(name = paste0("S", seq_len(n)), collection = 1L,
                                   description = paste0(sprintf("%08d", seq_len(n)), strrep("x", 2000))),
                        rep(list(1L), n), 1)
  # A fresh R whose vector heap may not grow past what it holds, so that
  # making the strings fails midway (they are made as they are first used,
  # once the decoder's worker is done).
  script <- file.path(dir, "jump.R")
  writeLines(c(
    "threads <- function() sub('Threads:\\\\s*', '', grep('^Threads:', readLines('/proc/self/status'), value = TRUE))",
    sprintf("prefix <- '%s'", prefix),
    "ranges <- tarvo:::decode_range_file(paste0(prefix, 'sets.tsv.ranges.gz'), 'r', 'sets.tsv.ranges.gz')",
    "bytes <- tarvo:::read_local_file(paste0(prefix, 'sets.tsv.gz'))",
    "before <- threads()",
    "for (i in 1:3) heap <- gc()",
    "invisible(mem.maxVSize(max(heap[2, c(2, 4)]) + 2))",
    "sets <- tarvo:::decode_table(bytes, 'sets.tsv.gz', 'sets.tsv.gz', ranges)",
    "err <- tryCatch(length(unique(sets$description)), error = conditionMessage)",
    "invisible(mem.maxVSize(Inf))",
    "cat(err, before, threads(), length(unique(sets$description)), sep = '\\n')"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE, stderr = TRUE,
                 env = c(paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)), "R_VSIZE=4M"))
  expect_length(out, 4L)
  expect_match(out[1], "vector memory", fixed = TRUE)
  expect_identical(out[3], out[2])
  expect_identical(out[4], as.character(n))
})
