#' Read gene sets from GMT files
#'
#' Reads one or more GMT files into the collections, sets and gene numbers
#' that [write_database()] takes, with the gene universe of all files. In a
#' GMT file every line is one set: its name, its description and then its
#' gene identifiers, all separated by tabs.
#'
#' Each file becomes one collection, in the order of `files`, titled after
#' the file name without its directory and its `.gmt` extension (and a
#' compression extension such as `.gz`) unless `titles` are given. Its
#' `source` is the file name, its `species` 0 (unknown) and its description
#' and maintainer empty; change them in the result before writing, or give
#' `species` to [import_gmt()].
#'
#' Lines are read as they stand, as UTF-8: a set name or description may be
#' empty, and a description such as `"na"` or `"NA"` is kept as that text.
#' A line ends with a newline, a carriage return or both (CR LF, as files
#' written on Windows have it), as with [readLines()]; empty lines are
#' skipped, and a line without any tab, or holding a nul byte (which R's
#' strings cannot hold), is an error naming the line.
#' Empty identifiers (as left by two tabs in a row or a trailing tab) are
#' dropped. An identifier repeated within one set is kept once: GMT files
#' from public sources often repeat a gene after identifiers were mapped to
#' symbols, and a set holds a gene or not, so nothing is lost. Compressed
#' files (gzip, bzip2, xz) are read directly.
#'
#' The text of one file, once inflated, may take at most
#' `getOption("tarvo.max_gmt_bytes")` bytes, by default 4 GiB (`4 * 2^30`):
#' a file that goes on past that is an error of class `tarvo_error`, so that
#' a small compressed file cannot fill memory by inflating without end.
#' Reading takes memory of a few times the text. Set the option higher
#' (in bytes) to read a larger collection.
#'
#' Set names must be distinct in a database, so a set whose name was
#' already used by an earlier set (in the same file or an earlier one) is
#' left out, with a warning of class `tarvo_duplicated_sets` that names such
#' sets and says how many sets shared each name: the first set of each name
#' is kept. (Files that repeat a set usually repeat it whole; when the sets
#' differ, rename them in the file, or read the files into separate
#' databases.) The genes of the sets left out count in the universe only if
#' a kept set holds them.
#'
#' @param files A character vector of GMT file paths.
#' @param titles `NULL`, or one collection title per file.
#'
#' @return A list with
#'   \item{collections}{a data frame with one row per file and the columns
#'     `title`, `description`, `species`, `maintainer` and `source`;}
#'   \item{sets}{a data frame with one row per set kept, in file and line
#'     order, and the columns `name`, `description` and `collection` (the file's
#'     number, from 1);}
#'   \item{set_genes}{a list with the gene numbers of every set, numbers
#'     from 1 into `genes`;}
#'   \item{genes}{the distinct identifiers of all sets, sorted by their
#'     bytes (so the numbering does not depend on the order of the sets).}
#'
#' @examples
#' gmt <- tempfile(fileext = ".gmt")
#' writeLines(c(
#'   "HALLMARK_APOPTOSIS\thttps://example.org/apoptosis\tCASP3\tBAX\tCASP3",
#'   "HALLMARK_P53_PATHWAY\t\tTP53\tMDM2\tBAX"
#' ), gmt)
#' x <- read_gmt(gmt, titles = "Hallmark")
#' x$genes
#' x$set_genes
#' unlink(gmt)
#' @md
#' @export
read_gmt <- function(files, titles = NULL) {
  read_gmt_sets(files, titles)$gmt
}

# read_gmt()'s result (`gmt`), and the genes of its sets as the writer
# takes them (`flat`: one vector of 0-based gene numbers, and the sets'
# sizes), so that import_gmt() need not flatten and check the lists again.
read_gmt_sets <- function(files, titles) {
  if (!is.character(files) || !length(files) || anyNA(files)) {
    arg_error("files", " should be a character vector of GMT file paths, not ", describe_value(files))
  }
  files <- vapply(files, check_path, "", arg = "files", what = "GMT file paths", USE.NAMES = FALSE)
  absent <- !file.exists(files) | dir.exists(files)
  if (any(absent)) arg_error("files", " names ", list_items(files[absent], 3L), ", which is not a file")
  if (is.null(titles)) {
    titles <- sub("(\\.gmt)?(\\.(gz|bz2|xz))?$", "", basename(files), ignore.case = TRUE)
  }
  if (!is.character(titles) || length(titles) != length(files) || anyNA(titles)) {
    arg_error("titles", " should be NULL or one title per file (", length(files), "), not ", describe_value(titles))
  }
  titles <- check_text(utf8_text(titles), "titles", length(files))

  parsed <- read_gmt_files(files)
  name <- parsed$name
  description <- parsed$description
  collection <- parsed$file
  repeated <- !parsed$kept
  if (any(repeated)) {
    shared <- unique(name[repeated])
    counts <- tabulate(match(name, shared), nbins = length(shared))
    tarvo_warning("tarvo_duplicated_sets",
                  sum(repeated), " set", if (sum(repeated) > 1L) "s share their names" else " shares its name",
                  " with an earlier set and ", if (sum(repeated) > 1L) "are" else "is",
                  " left out (the first set of each name is kept): ",
                  paste0("'", utils::head(shared, 10L), "' (", utils::head(counts, 10L), " sets)", collapse = ", "),
                  if (length(shared) > 10L) ", ...", fields = list(names = shared, counts = counts))
    name <- name[!repeated]
    description <- description[!repeated]
    collection <- collection[!repeated]
  }
  collections <- data.frame(
    title = titles, description = "", species = 0L, maintainer = "",
    source = basename(files), stringsAsFactors = FALSE
  )
  sets <- data.frame(
    name = name, description = description,
    collection = collection, stringsAsFactors = FALSE
  )
  list(gmt = list(collections = collections, sets = sets, set_genes = parsed$set_genes, genes = parsed$genes),
       flat = list(genes = parsed$flat_genes, sizes = parsed$sizes))
}

# The sets of GMT files, read natively: every set's name, description and
# file, whether it is kept (no earlier set has its name), the distinct
# identifiers of the sets kept, sorted by their bytes, and the genes of
# every set kept (numbers into them, each once, in line order): one vector
# per set (`set_genes`, numbers from 1), and all in one (`flat_genes`,
# from 0) with the sets' sizes. The native reader reads plain and gzip
# files itself, and asks for files compressed with bzip2 or xz to be
# inflated by R. No file's text may go past the tarvo.max_gmt_bytes option.
read_gmt_files <- function(files) {
  max_bytes <- max_gmt_bytes()
  sources <- as.list(path.expand(files))
  # No compressed file is empty, even of no text: an empty one was cut
  # short (by a full disk, say), and reading it as no sets would hide that.
  empty <- which(grepl("\\.(gz|bz2|xz)$", files, ignore.case = TRUE) & file.size(unlist(sources)) %in% 0)
  if (length(empty)) {
    validation_error("cannot read '", files[empty[1]], "': it is empty, so it is not a whole compressed file ",
                     "(it may have been cut short)", file = files[empty[1]])
  }
  repeat {
    parsed <- .Call(`_tarvo_read_gmt_files`, sources, files, as.numeric(max_bytes))
    if (is.null(parsed$compression)) break
    sources[[parsed$file]] <- inflated_bytes(files[parsed$file], parsed$compression, max_bytes)
  }
  if (!is.null(parsed$too_large)) gmt_too_large(parsed$too_large, files[parsed$file])
  if (!is.null(parsed$message)) {
    validation_error(parsed$message, file = if (!is.null(parsed$file)) files[parsed$file], line = parsed$line)
  }
  parsed
}

max_gmt_bytes <- function() {
  limit <- getOption("tarvo.max_gmt_bytes", 4 * 2^30)
  if (!is.numeric(limit) || length(limit) != 1L || is.na(limit) || limit <= 0) {
    arg_error("tarvo.max_gmt_bytes", " (an option) should be a positive number of bytes, not ", describe_value(limit))
  }
  floor(as.double(min(limit, 2^63)))
}

gmt_too_large <- function(message, path) {
  validation_error(message, "; set options(tarvo.max_gmt_bytes) higher (in bytes) to read it", file = path)
}

# The text of a file compressed with bzip2 or xz, refused once it goes
# past max_bytes.
inflated_bytes <- function(path, compression, max_bytes) {
  con <- if (compression == "bzip2") bzfile(path, "rb") else xzfile(path, "rb")
  on.exit(close(con))
  chunks <- list()
  taken <- 0
  repeat {
    chunk <- tryCatch(readBin(con, "raw", as.integer(min(16777216, max_bytes - taken + 1))), error = function(e) {
      validation_error("cannot read '", path, "': ", conditionMessage(e), file = path)
    })
    if (!length(chunk)) break
    taken <- taken + length(chunk)
    if (taken > max_bytes) {
      gmt_too_large(paste0("'", path, "' holds more than ", format(max_bytes, scientific = FALSE), " bytes of text"),
                    path)
    }
    chunks[[length(chunks) + 1L]] <- chunk
  }
  if (length(chunks)) do.call(c, chunks) else raw(0)
}

#' Import GMT files as a gene set database
#'
#' Reads GMT files with [read_gmt()] and writes the database with
#' [write_database()] and its gene-name files with [write_gene_files()],
#' with one identifier type holding the identifiers found in the files.
#' All files are written together: nothing at either prefix changes unless
#' every file was written.
#'
#' As [read_gmt()] explains, a set whose name an earlier set already has is
#' left out, with a warning: the sets of a database have distinct names.
#' The text of each file, once inflated, may take at most
#' `getOption("tarvo.max_gmt_bytes")` bytes (default 4 GiB), as for
#' [read_gmt()].
#'
#' @inheritParams read_gmt
#' @param prefix The database's prefix (see [write_database()]).
#' @param species The species of the collections: one non-negative whole
#'   number for all files, or one per file.
#' @param type The gene identifier type of the identifiers in the files,
#'   ASCII letters and digits.
#' @param gene_prefix The prefix of the gene-name files, by default the
#'   database's.
#' @param layout The layout of the gene-name files, see [write_gene_files()].
#'   The listed layout needs a `gene_prefix` at which no database lies.
#' @param compression The gzip compression level, a whole number from 0 to 9.
#' @param overwrite Replace a database or gene-name files already at the
#'   prefixes (see [write_database()]); by default that is an error.
#'
#' @return The result of [read_gmt()], invisibly: set \emph{k} of the
#'   database is row \emph{k} of its `sets`, and gene \emph{k} is
#'   `genes[k]`.
#'
#' @examples
#' gmt <- tempfile(fileext = ".gmt")
#' writeLines(c(
#'   "HALLMARK_APOPTOSIS\tProgrammed cell death\tCASP3\tBAX\tCASP3",
#'   "HALLMARK_P53_PATHWAY\t\tTP53\tMDM2\tBAX"
#' ), gmt)
#' prefix <- file.path(tempfile("db"), "")
#' x <- import_gmt(gmt, prefix, titles = "Hallmark", species = 9606)
#' validate_database_files(prefix, num_genes = length(x$genes))
#' validate_gene_files(prefix)
#' readLines(paste0(prefix, "gene-type-symbol.tsv.gz"))
#' unlink(c(gmt, prefix), recursive = TRUE)
#' @md
#' @export
import_gmt <- function(files, prefix, titles = NULL, species = 0L, type = "symbol",
                       gene_prefix = prefix, layout = c("versioned", "listed"), compression = 6L,
                       overwrite = FALSE) {
  prefix <- check_prefix(prefix, write = TRUE)
  gene_prefix <- check_prefix(gene_prefix, "gene_prefix", write = TRUE)
  layout <- check_choice(layout, c("versioned", "listed"), "layout")
  compression <- check_compression(compression)
  if (!is.character(type) || length(type) != 1L || !is_gene_type(type)) {
    arg_error("type", " should be a gene identifier type, made of ASCII letters and digits only, at most ",
              max_type_chars, ", not ", describe_value(type))
  }
  overwrite <- check_flag(overwrite, "overwrite")
  read <- read_gmt_sets(files, titles)
  gmt <- read$gmt
  n <- length(read$gmt$collections$source)
  if (is.factor(species)) species <- as.character(species)
  if (!is.atomic(species) || is.null(species)) {
    arg_error("species", " should be one non-negative whole number, or one per file (", n, "), not ",
              describe_value(species))
  }
  if (!length(species) %in% c(1L, n)) {
    arg_error("species", " should have one entry, or one per file (", n, "), not ", length(species))
  }
  species <- rep_len(species, n)
  check_species(species, n, "species")
  gmt$collections$species <- species
  # A file name is the source of its collection, which holds no tab or newline.
  check_text(gmt$collections$source, "files", n)
  # The reader's genes are whole numbers within the universe, each once per
  # set: only the tables need checking.
  db <- arrange_database(check_tables(gmt$collections, gmt$sets, length(gmt$genes)), read$flat)
  names <- prepare_gene_names(structure(list(gmt$genes), names = type))
  group <- new_file_group(compression, overwrite)
  on.exit(discard_files(group))
  stage_database(group, prefix, db)
  stage_gene_files(group, gene_prefix, names, layout)
  commit_files(group)
  invisible(gmt)
}
