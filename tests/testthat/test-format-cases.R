# The table fixtures/format-cases.tsv states the format's rules once; every
# row is checked against the validator, the query reader and, where it can
# be asked for the content, the writer, so that the three cannot drift.

# The base: small_db() with gene-name files for two types, as R objects and
# as the texts of every file.
SYMBOL <- list("TP53", c("BRCA1", "RNF53"), "MYC", character(0), "ATM", "BAX", "MDM2")
ENTREZ <- c("7157", "672", "4609", "1", "472", "581", "4193")
base_db <- small_db()
COLLECTIONS <- base_db$collections[c("title", "description", "species", "maintainer", "source")]
SETS <- data.frame(name = vapply(base_db$sets, `[[`, "", "name"),
                   description = vapply(base_db$sets, `[[`, "", "description"),
                   collection = rep(seq_len(nrow(COLLECTIONS)), base_db$collections$sets))
SET_GENES <- lapply(base_db$sets, `[[`, "genes")
NUM_GENES <- base_db$num_genes

base_texts <- function() {
  texts <- fixture_texts(base_db)
  texts[["gene-version.tsv"]] <- "0.2.0\n"
  texts[["gene-types.tsv"]] <- "symbol\nentrez\n"
  texts[["gene-type-symbol.tsv.gz"]] <- as_text(vapply(SYMBOL, paste, "", collapse = "\t"))
  texts[["gene-type-entrez.tsv.gz"]] <- as_text(ENTREZ)
  texts
}

format_cases <- function() {
  path <- test_path("fixtures", "format-cases.tsv")
  cases <- utils::read.delim(path, comment.char = "#", colClasses = "character", quote = "",
                             na.strings = character(0))
  cases$bytes <- vapply(cases$bytes, function(x) eval(parse(text = paste0('"', x, '"'))), "", USE.NAMES = FALSE)
  cases
}

case_label <- function(case) sprintf("%s = \"%s\"", case$file, encodeString(case$bytes))

# The file's content as stored, uncompressed.
stored_text <- function(path) {
  con <- if (endsWith(path, ".gz")) gzfile(path, "rb") else file(path, "rb")
  on.exit(close(con))
  rawToChar(readBin(con, raw(), 1e6))
}

# Everything the reader can read of a database: the catalogue (from the
# plain files, as on disk, and from the gzip copies, as from a server),
# every set's genes, every gene's sets, every gene's names and every line of
# the token indexes (which a search reads only where every word matches).
read_everything <- function(prefix) {
  read_copies(prefix)
  db <- open_database(prefix)
  state <- tarvo:::db_state(db)
  nsets <- nrow(fetch_sets(db))
  fetch_set_genes(db, fetch_sets(db)$name)
  ngenes <- tarvo:::db_num_genes(state)
  tarvo:::db_index_lines(state, "gene2set.tsv", seq_len(ngenes) - 1L, upper = nsets)
  for (type in state$gene_types) tarvo:::db_gene_names(state, type)
  search_sets(db, "a* b* c* d* e* f* g* h* p* k* 0* 1* 2* 3* 4* 5* 6* 7* 8* 9*")
  for (field in c("names", "descriptions")) {
    file <- paste0("tokens-", field, ".tsv")
    tokens <- tarvo:::db_offsets(state, file)$tokens
    tarvo:::db_index_lines(state, file, seq_along(tokens) - 1L, upper = nsets)
  }
  invisible(db)
}

# The catalogue decoded from the gzip copies, as the reader of a database on
# a server decodes it.
read_copies <- function(prefix) {
  state <- new.env(parent = emptyenv())
  state$src <- list(prefix = prefix, backend = tarvo:::remote_backend())
  names <- c("collections.tsv.gz", "sets.tsv.gz", "collections.tsv.ranges.gz", "sets.tsv.ranges.gz")
  files <- lapply(paste0(prefix, names), tarvo:::read_local_file)
  tarvo:::parse_catalogue(state, stats::setNames(files, names))
}

test_that("the base of the table is valid for all three", {
  prefix <- paste0(tempfile("tarvo-fmt-"), "/")
  on.exit(unlink(prefix, recursive = TRUE), add = TRUE)
  dir.create(prefix)
  write_fixture_files(base_texts(), prefix)
  expect_identical(validate_gene_files(prefix), 7L)
  expect_true(validate_database_files(prefix))
  expect_silent(read_everything(prefix))

  # The writer writes the base byte for byte (uncompressed).
  out <- paste0(tempfile("tarvo-fmt-w-"), "/")
  on.exit(unlink(out, recursive = TRUE), add = TRUE)
  write_database(out, COLLECTIONS, SETS, SET_GENES, NUM_GENES)
  write_gene_files(out, list(symbol = SYMBOL, entrez = ENTREZ))
  texts <- base_texts()
  for (name in names(texts)) {
    expect_identical(stored_text(paste0(out, name)), texts[[name]], label = name)
  }
})

test_that("validator, reader and writer agree on every case of the table", {
  for (i in seq_len(nrow(format_cases()))) {
    case <- format_cases()[i, ]
    label <- case_label(case)
    dir <- paste0(tempfile("tarvo-fmt-"), "/")
    dir.create(dir)
    texts <- base_texts()
    texts[[case$file]] <- case$bytes
    write_fixture_files(texts, dir)

    # The validator: the gene-name files, then the database with their count.
    err <- tryCatch({
      validate_database_files(dir, validate_gene_files(dir))
      NULL
    }, error = identity)
    if (!nzchar(case$fault)) {
      expect_null(err, label = label)
    } else {
      expect_true(inherits(err, "tarvo_validation_error"), label = paste("validator refuses", label))
      expect_identical(conditionMessage(err), gsub("<P>", dir, case$fault, fixed = TRUE), label = label)
    }

    # The reader.
    err <- tryCatch({
      read_everything(dir)
      NULL
    }, error = identity)
    if (case$reader == "reads" && nzchar(case$fault)) {
      expect_true(inherits(err, "tarvo_validation_error"), label = paste("reader refuses", label))
    } else if (case$reader == "reads") {
      expect_null(err, label = paste(label, if (!is.null(err)) conditionMessage(err)))
    } else if (!is.null(err)) {
      expect_s3_class(err, "tarvo_error")
    }

    # The writer.
    if (nzchar(case$writer)) {
      out <- paste0(tempfile("tarvo-fmt-w-"), "/")
      env <- list2env(list(P = out), parent = environment())
      err <- tryCatch({
        eval(parse(text = case$writer), env)
        NULL
      }, error = identity)
      if (nzchar(case$fault)) {
        expect_true(inherits(err, "tarvo_error"), label = paste("writer refuses", label))
        expect_false(file.exists(paste0(out, case$file)), label = label)
      } else {
        expect_null(err, label = label)
        expect_identical(stored_text(paste0(out, case$file)), case$bytes, label = label)
      }
      unlink(out, recursive = TRUE)
    }
    unlink(dir, recursive = TRUE)
  }
})

test_that("a listed gene-name file with an empty type is a type for the reader too", {
  dir <- paste0(tempfile("tarvo-fmt-"), "/")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  db <- write_fixture_files(fixture_texts(base_db), paste0(dir, "db_"))
  genes <- paste0(dir, "g_")
  write_fixture_files(list(.tsv.gz = as_text(ENTREZ), symbol.tsv.gz = as_text(vapply(SYMBOL, paste, "", collapse = "\t"))),
                      genes)
  expect_identical(validate_gene_files(genes), 7L)
  db <- open_database(paste0(dir, "db_"), genes = genes)
  expect_setequal(tarvo:::db_state(db)$gene_types, c("", "symbol"))
  expect_identical(tarvo:::db_gene_names(tarvo:::db_state(db), "")$per_gene[[1]], "7157")
})

test_that("R reads the format's table of a database's files as the core holds it", {
  table <- tarvo:::database_file_table()
  expect_identical(tarvo:::database_file_names(), table$name)
  expect_identical(anyDuplicated(table$name), 0L)
  # Each text file: its row first, then its gzip copy where it has one,
  # then its one range file, whose layout the reader decodes it by.
  texts <- table$name[table$kind == "text"]
  expect_identical(texts, c("collections.tsv", "sets.tsv", "tokens-names.tsv", "tokens-descriptions.tsv",
                            "set2gene.tsv", "gene2set.tsv"))
  for (text in texts) {
    rows <- which(table$text == text)
    copy <- table$gzip_copy[rows[1]]
    expect_identical(table$kind[rows], c("text", if (copy) "gzip copy", "range file"), label = text)
    expect_identical(table$name[rows], paste0(text, c("", if (copy) ".gz", ".ranges.gz")), label = text)
  }
  expect_identical(vapply(split(table$layout, table$role), unique, "")[c("collections", "sets", "name_tokens", "set_genes")],
                   c(collections = "sized", sets = "sized", name_tokens = "named", set_genes = "plain"))
  expect_identical(tarvo:::db_file("sets", "range file"), "sets.tsv.ranges.gz")
  expect_identical(tarvo:::range_file_of(c("gene2set.tsv.gz", "tokens-names.tsv")),
                   c("gene2set.tsv.ranges.gz", "tokens-names.tsv.ranges.gz"))
})
