# A compact builder of gene set databases for the validation tests. A
# database is described by its collections (a data frame with the five text
# columns and the number of sets of each), its sets (name, description and
# 1-based gene numbers, in collection order) and its gene count. The builder
# renders the text of all sixteen files, lets a test edit any of them, and
# writes them under a fresh temporary prefix.

small_db <- function() {
  list(
    collections = data.frame(
      title = c("Hallmark", "Curated pathways"),
      description = c("Coherent signatures", "Canonical pathways, v2"),
      species = c("9606", "10090"),
      maintainer = c("tarvo", "tarvo-dev"),
      source = c("https://example.org/h", "https://example.org/c2"),
      sets = c(2, 2),
      stringsAsFactors = FALSE
    ),
    sets = list(
      list(name = "HALLMARK_APOPTOSIS", description = "Programmed cell-death (apoptosis) genes", genes = c(1, 3, 5)),
      list(name = "HALLMARK_P53_PATHWAY", description = "p53 targets, up-regulated", genes = c(2, 3)),
      list(name = "KEGG_CELL_CYCLE", description = "Cell cycle: G1/S & G2/M", genes = integer(0)),
      list(name = "Alpha beta", description = "", genes = c(5, 6))
    ),
    num_genes = 7
  )
}

empty_db <- function(num_genes = 0) {
  list(
    collections = data.frame(title = character(0), description = character(0), species = character(0),
                             maintainer = character(0), source = character(0), sets = numeric(0)),
    sets = list(),
    num_genes = num_genes
  )
}

# The tokens of one text: runs of ASCII letters (lower-cased), digits and
# dashes; every other byte, including bytes of 128 and above, separates.
text_tokens <- function(text) {
  b <- as.integer(charToRaw(text))
  if (length(b) == 0) return(character(0))
  upper <- b >= 65L & b <= 90L
  b[upper] <- b[upper] + 32L
  keep <- (b >= 97L & b <= 122L) | (b >= 48L & b <= 57L) | b == 45L
  runs <- rle(keep)
  ends <- cumsum(runs$lengths)
  starts <- ends - runs$lengths + 1L
  vapply(which(runs$values), function(k) rawToChar(as.raw(b[starts[k]:ends[k]])), "")
}

delta_line <- function(indices) {
  if (length(indices) == 0) return("")
  paste(format(c(indices[1], diff(indices)), scientific = FALSE, trim = TRUE), collapse = "\t")
}

line_bytes <- function(lines) nchar(lines, type = "bytes")

as_text <- function(lines) if (length(lines)) paste0(lines, "\n", collapse = "") else ""

# token -> 0-based sets, tokens in byte order
token_index <- function(texts) {
  per_set <- lapply(texts, function(t) unique(text_tokens(t)))
  tokens <- as.character(unlist(per_set))
  sets <- rep(seq_along(per_set) - 1L, lengths(per_set))
  keys <- sort(unique(tokens), method = "radix")
  list(tokens = keys, sets = unname(split(sets, factor(tokens, levels = keys))))
}

# The uncompressed text of each of the sixteen files, by file name.
fixture_texts <- function(db) {
  files <- list()
  cl <- db$collections
  coll_lines <- paste(cl$title, cl$description, cl$species, cl$maintainer, cl$source, sep = "\t")
  files[["collections.tsv"]] <- as_text(coll_lines)
  files[["collections.tsv.gz"]] <- as_text(paste(coll_lines, cl$sets, sep = "\t"))
  files[["collections.tsv.ranges.gz"]] <- as_text(paste(line_bytes(coll_lines), cl$sets, sep = "\t"))

  names <- vapply(db$sets, `[[`, "", "name")
  descriptions <- vapply(db$sets, `[[`, "", "description")
  genes <- lapply(db$sets, function(s) as.integer(s$genes) - 1L)
  sizes <- lengths(genes)
  set_lines <- paste(names, descriptions, sep = "\t")
  files[["sets.tsv"]] <- as_text(set_lines)
  files[["sets.tsv.gz"]] <- as_text(paste(set_lines, sizes, sep = "\t"))
  files[["sets.tsv.ranges.gz"]] <- as_text(paste(line_bytes(set_lines), sizes, sep = "\t"))

  for (kind in c("names", "descriptions")) {
    index <- token_index(if (kind == "names") names else descriptions)
    lines <- vapply(index$sets, delta_line, "")
    file <- paste0("tokens-", kind, ".tsv")
    files[[file]] <- as_text(lines)
    files[[paste0(file, ".ranges.gz")]] <- as_text(paste(index$tokens, line_bytes(lines), sep = "\t"))
  }

  set_of_entry <- rep(seq_along(genes) - 1L, sizes)
  gene_sets <- split(set_of_entry, factor(unlist(genes), levels = seq_len(db$num_genes) - 1L))
  lists <- list(set2gene.tsv = genes, gene2set.tsv = unname(gene_sets))
  for (file in names(lists)) {
    lines <- vapply(lists[[file]], delta_line, "")
    files[[file]] <- as_text(lines)
    files[[paste0(file, ".gz")]] <- files[[file]]
    files[[paste0(file, ".ranges.gz")]] <- as_text(line_bytes(lines))
  }
  files
}

# Writes each text under prefix: names ending in .gz through gzip, others as
# they are. A raw vector is written byte for byte (never compressed); NULL
# leaves the file out.
write_fixture_files <- function(files, prefix) {
  for (name in names(files)) {
    content <- files[[name]]
    path <- paste0(prefix, name)
    if (is.null(content)) next
    if (is.raw(content)) {
      writeBin(content, path)
    } else if (endsWith(name, ".gz")) {
      con <- gzfile(path, "wb")
      writeBin(charToRaw(content), con)
      close(con)
    } else {
      writeBin(charToRaw(content), path)
    }
  }
  invisible(prefix)
}

# Builds db under a fresh directory and returns the prefix; edit(files) may
# change the texts first. start is the part of the prefix after the
# directory ("" for a plain directory prefix).
make_fixture_db <- function(db = small_db(), edit = NULL, start = "") {
  dir <- tempfile("tarvo-db-")
  dir.create(dir)
  files <- fixture_texts(db)
  if (!is.null(edit)) files <- edit(files)
  prefix <- paste0(dir, "/", start)
  write_fixture_files(files, prefix)
}

# Edits for make_fixture_db(): replace a file's text, or substitute its first
# match of a fixed pattern (the pattern must occur).
set_file <- function(name, content) {
  force(content)
  function(files) {
    files[name] <- list(content)
    files
  }
}

edit_file <- function(name, pattern, replacement) {
  function(files) {
    stopifnot(grepl(pattern, files[[name]], fixed = TRUE, useBytes = TRUE))
    files[[name]] <- sub(pattern, replacement, files[[name]], fixed = TRUE, useBytes = TRUE)
    files
  }
}

# The condition of validating, or NULL when it succeeds.
validation_failure <- function(prefix, num_genes) {
  tryCatch({
    validate_database_files(prefix, num_genes)
    NULL
  }, error = function(e) e)
}

# Expects validation to fail with exactly the message expected, in which
# "<P>" stands for the prefix.
expect_validation_error <- function(prefix, num_genes, expected, label = expected) {
  err <- validation_failure(prefix, num_genes)
  expect_false(is.null(err), label = label)
  if (is.null(err)) return(invisible())
  expect_identical(conditionMessage(err), gsub("<P>", prefix, expected, fixed = TRUE), label = label)
  expect_s3_class(err, "std::runtime_error")
  expect_s3_class(err, "tarvo_validation_error")
}
