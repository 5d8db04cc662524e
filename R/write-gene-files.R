#' Write the gene-name files of a gene set database
#'
#' Writes one gzip-compressed file per gene identifier type in which line
#' \emph{k} lists, tab-separated, the names of gene \emph{k} in that type
#' (an empty line for a gene without a name in it). Gene \emph{k} is gene
#' number \emph{k} of [write_database()]. The result passes
#' [validate_gene_files()], which returns the number of genes.
#'
#' Two layouts exist:
#' \describe{
#'   \item{`"versioned"`}{`<prefix>gene-version.tsv` holds `0.2.0`,
#'     `<prefix>gene-types.tsv` lists the types in the order of `genes`, and
#'     the names of type `T` go to `<prefix>gene-type-T.tsv.gz`. This layout
#'     can share its prefix with a database.}
#'   \item{`"listed"`}{the names of type `T` go to `<prefix>T.tsv.gz`. A
#'     reader finds the types by listing the directory, taking every file
#'     named `<prefix>` + something + `.tsv.gz`, and takes the versioned
#'     layout instead when `<prefix>gene-version.tsv` holds a version of at
#'     least 0.2.0. So this layout
#'     refuses a prefix at which other such files, or a version file,
#'     exist: a database's own `.tsv.gz` files, for instance, would be taken
#'     for gene-name files.}
#' }
#'
#' As with [write_database()], everything is checked first, the writer
#' takes the prefix's lock (shared with a database at the same prefix), the
#' files are written under temporary names and renamed into place only when
#' all are complete, and nothing at the prefix changes on an error before
#' that.
#'
#' @section Replacing gene-name files:
#' Gene-name files that a reader finds at the prefix (those of the versioned
#' layout when a version file exists, otherwise those of the listed layout
#' when they validate) are replaced only with `overwrite = TRUE`.
#' In the versioned layout, type files that are not written again are then
#' removed in the same write, and files of the listed layout at the prefix
#' are left in place (readers no longer take them once the version file
#' exists). The listed layout refuses any other `<prefix>*.tsv.gz` file,
#' with or without `overwrite`: it cannot tell gene-name files from other
#' files of that name, and never removes them.
#'
#' The gene-name files must list as many genes as a database at the same
#' prefix; otherwise the write is refused, whatever `overwrite` says. To
#' change the number of genes, write the database first, with
#' `overwrite = TRUE`, which removes gene-name files that no longer match.
#'
#' The files are renamed into place under the journal that
#' [write_database()] describes: a writer killed at any instant leaves the
#' earlier gene-name files or the new ones, in either layout, once the next
#' writer or reader at the prefix has finished what the journal lists.
#'
#' @param prefix A single string put in front of every file name (see
#'   [write_database()]).
#' @param genes A named list with one element per identifier type; the
#'   names are the types, made of ASCII letters and digits only, and
#'   distinct. Each element gives the names of every gene in that type,
#'   genes in the same order and equal in number for all types: either a
#'   character vector with one name per gene, or a list with one character
#'   vector per gene, holding any number of names (`character(0)` or `NULL`
#'   for none). Names are non-empty, hold no tab or newline, and are
#'   distinct within a gene; `NA` is not a name.
#' @param layout `"versioned"` or `"listed"`.
#' @param compression The gzip compression level, a whole number from 0 to 9.
#' @param overwrite `FALSE` to refuse a prefix that holds gene-name files
#'   already; `TRUE` to replace them (see below).
#'
#' @return The number of genes, invisibly.
#'
#' @section Errors:
#' Bad arguments raise a `tarvo_argument_error` naming the argument (field
#' `arg`, such as `"genes$symbol"`) and the gene, counted from 1; existing
#' gene-name files without `overwrite = TRUE`, files in the way of the
#' listed layout, a database with another number of genes, a lock held by
#' another writer and what the file system refuses raise a
#' `tarvo_write_error` naming the file (field `file`).
#'
#' @examples
#' prefix <- file.path(tempfile("genes"), "")
#' genes <- list(
#'   symbol = c("TP53", "BRCA1", "MYC"),
#'   entrez = list("7157", c("672", "100"), character(0))
#' )
#' write_gene_files(prefix, genes)
#' readLines(paste0(prefix, "gene-types.tsv"))
#' readLines(paste0(prefix, "gene-type-entrez.tsv.gz"))
#' validate_gene_files(prefix)
#' unlink(prefix, recursive = TRUE)
#' @md
#' @export
write_gene_files <- function(prefix, genes, layout = c("versioned", "listed"), compression = 6L,
                             overwrite = FALSE) {
  prefix <- check_prefix(prefix, write = TRUE)
  layout <- tryCatch(match.arg(layout), error = function(e) {
    arg_error("layout", " should be \"versioned\" or \"listed\", not ", describe_value(layout))
  })
  compression <- check_compression(compression)
  overwrite <- check_flag(overwrite, "overwrite")
  names <- prepare_gene_names(genes)
  group <- new_file_group(compression, overwrite)
  on.exit(discard_files(group))
  stage_gene_files(group, prefix, names, layout)
  commit_files(group)
  invisible(names$num_genes)
}

# Checks the names of every type and returns them as one vector per type
# with the number of names per gene, and the common number of genes.
prepare_gene_names <- function(genes) {
  if (!is.list(genes) || is.data.frame(genes) || !length(genes)) {
    arg_error("genes", " should be a named list with one element per gene identifier type, not ",
              describe_value(genes))
  }
  types <- names(genes)
  if (is.null(types)) arg_error("genes", " should be named by gene identifier type")
  bad <- which(is.na(types) | !grepl("^[A-Za-z0-9]+$", types, useBytes = TRUE))
  if (length(bad)) {
    arg_error("genes", " should be named by gene identifier types, non-empty and made of ASCII letters ",
              "and digits only (type ", bad[1], " is '", shown_text(types[bad[1]]), "')")
  }
  bad <- which(!is_gene_type(types))
  if (length(bad)) {
    arg_error("genes", " names a gene identifier type of ", nchar(types[bad[1]]), " characters (type ", bad[1],
              "); types name files, and have at most ", max_type_chars)
  }
  if (anyDuplicated(types)) {
    arg_error("genes", " names the gene identifier type '", types[anyDuplicated(types)], "' twice")
  }

  per_type <- lapply(types, function(type) {
    x <- genes[[type]]
    what <- paste0("genes$", type)
    if (is.factor(x)) x <- as.character(x)
    if (is.character(x)) {
      counts <- rep.int(1L, length(x))
      flat <- x
    } else if (is.list(x) && !is.data.frame(x)) {
      kinds <- vapply(x, typeof, "", USE.NAMES = FALSE)
      bad <- which(!kinds %in% c("character", "NULL"))
      if (length(bad)) {
        arg_error(paste0(what, "[[", bad[1], "]]"), " should be a character vector of names, not ",
                  describe_value(x[[bad[1]]]))
      }
      counts <- lengths(x, use.names = FALSE)
      flat <- unlist(x, use.names = FALSE)
      if (is.null(flat)) flat <- character(0)
    } else {
      arg_error(what, " should be a character vector or a list of character vectors, not ", describe_value(x))
    }
    gene_of <- rep.int(seq_along(counts), counts)
    bad <- which(is.na(flat))
    if (length(bad)) arg_error(what, " holds NA for gene ", gene_of[bad[1]])
    flat <- utf8_bytes(flat)
    bad <- which(!nzchar(flat))
    if (length(bad)) arg_error(what, " holds an empty name for gene ", gene_of[bad[1]])
    bad <- which(holds_separator(flat))
    if (length(bad)) arg_error(what, " holds a name with a tab or a newline for gene ", gene_of[bad[1]])
    # Names hold no tab, so gene and name joined by one are a unique key.
    # With at most one name per gene, nothing can repeat.
    repeated <- if (any(counts > 1L)) anyDuplicated(paste(gene_of, flat, sep = "\t")) else 0L
    if (repeated) arg_error(what, " repeats the name '", flat[repeated], "' for gene ", gene_of[repeated])
    list(names = flat, counts = counts)
  })
  names(per_type) <- types
  num_genes <- vapply(per_type, function(t) length(t$counts), 0L)
  bad <- which(num_genes != num_genes[1])
  if (length(bad)) {
    arg_error("genes", " should list the same number of genes for every gene identifier type (",
              num_genes[1], " for ", types[1], ", ", num_genes[bad[1]], " for ", types[bad[1]], ")")
  }
  list(types = per_type, num_genes = num_genes[[1]])
}

# Files other than dest, on disk or staged in the same group, that would
# make the listed layout at this prefix read differently from what is
# written: other '<prefix>*.tsv.gz' files, or a version file.
listed_conflicts <- function(prefix, dest, staged) {
  staged <- staged[startsWith(staged, prefix) & endsWith(staged, ".tsv.gz")]
  conflicts <- setdiff(staged, dest)
  where <- split_prefix(prefix)
  if (dir.exists(where$dir)) {
    entries <- dir_entries(where$dir)
    entries <- entries[startsWith(entries, where$start)]
    rest <- substring(entries, nchar(where$start) + 1L)
    taken <- rest[endsWith(rest, ".tsv.gz") | rest == "gene-version.tsv"]
    if (length(taken)) conflicts <- c(conflicts, setdiff(paste0(prefix, taken), dest))
  }
  conflicts
}

# The gene-name files at a prefix, as paths: `versioned` tells whether a
# version file exists; `versioned_files` are the files of that layout (the
# types file first and the version file last, the order in which they can
# be removed without ever leaving type files that read as the listed
# layout); `listed` are the files a reader takes for the listed layout when
# there is no version file: every '<prefix>*.tsv.gz' but a database's own.
gene_files_at <- function(prefix) {
  where <- split_prefix(prefix)
  entries <- if (dir.exists(where$dir)) dir_entries(where$dir) else character(0)
  entries <- entries[startsWith(entries, where$start)]
  rest <- substring(entries, nchar(where$start) + 1L)
  type_files <- rest[grepl("^gene-type-[A-Za-z0-9]*\\.tsv\\.gz$", rest)]
  database_gz <- database_file_names()[endsWith(database_file_names(), ".tsv.gz")]
  at <- function(names) if (length(names)) paste0(prefix, names) else character(0)
  list(
    versioned = "gene-version.tsv" %in% rest,
    versioned_files = at(c(intersect("gene-types.tsv", rest), type_files, intersect("gene-version.tsv", rest))),
    type_files = at(type_files),
    listed = at(rest[endsWith(rest, ".tsv.gz") & !rest %in% database_gz])
  )
}

# The number of genes of the database at prefix: the lines of its
# gene-to-set range file, read by the reader's own decoder (NA when there is
# none, or it cannot be read as one).
database_gene_count <- function(prefix) {
  name <- db_file("gene_sets", "range file")
  path <- paste0(prefix, name)
  if (!file.exists(path)) return(NA_integer_)
  tryCatch(length(decode_range_file(path, path, name)$lengths), tarvo_error = function(e) NA_integer_)
}

# What is at the prefix of gene-name files about to be written, seen under
# its lock. Gene-name files that a reader takes there now (those of the
# versioned layout, or listed ones that validate), and type files of the
# versioned layout in any case, need overwrite = TRUE; type files that are
# not written again are then removed in the same commit. The listed layout refuses
# other files it would take (see listed_conflicts()). Either way the genes
# must be as many as those of a database at the same prefix, whether on disk
# or staged in the same group.
check_gene_prefix <- function(group, prefix, dest, layout, num_genes) {
  existing <- gene_files_at(prefix)
  if (layout == "listed") {
    conflicts <- listed_conflicts(prefix, dest, group$dest)
    if (length(conflicts)) {
      write_error("the listed layout would also take '", conflicts[1], "' as a gene-name file at '", prefix,
                  "'; use the versioned layout or another prefix", file = conflicts[1])
    }
    taken <- dest[file.exists(dest)]
  } else {
    taken <- c(if (existing$versioned) existing$versioned_files,
               if (length(existing$listed) && !inherits(try_validate_genes(prefix), "error")) existing$listed)
    taken <- c(taken, setdiff(existing$type_files, taken))
  }
  db_genes <- group$db_genes[[prefix]]
  if (is.null(db_genes)) db_genes <- database_gene_count(prefix)
  if (!is.na(db_genes) && db_genes != num_genes) {
    write_error("the database at '", prefix, "' has ", db_genes, " genes, and gene-name files of ", num_genes,
                " genes would not match it; write the database first (with overwrite = TRUE, which also ",
                "removes gene-name files that no longer match)", file = paste0(prefix, db_file("gene_sets", "range file")))
  }
  if (length(taken) && !group$overwrite) {
    write_error("gene-name files already exist at '", prefix, "' ('", taken[1], "'); ",
                "pass overwrite = TRUE to replace them", file = taken[1])
  }
  if (layout == "versioned") group$remove <- c(group$remove, setdiff(existing$type_files, dest))
  invisible()
}

stage_gene_files <- function(group, prefix, names, layout) {
  types <- names(names$types)
  dest <- if (layout == "versioned") {
    paste0(prefix, "gene-type-", types, ".tsv.gz")
  } else {
    paste0(prefix, types, ".tsv.gz")
  }
  extra <- if (layout == "versioned") paste0(prefix, c("gene-version.tsv", "gene-types.tsv"))
  check_destinations(c(extra, dest))
  lock_prefix(group, prefix)
  check_gene_prefix(group, prefix, dest, layout, names$num_genes)
  if (layout == "versioned") {
    # The version file makes the type files read as the versioned layout,
    # and the types file, which readers need first, completes it.
    group$first <- c(group$first, extra[1])
    group$last <- c(group$last, extra[2])
    write_group_file(group, extra[1], lay_out("0.2.0", 1L))
    write_group_file(group, extra[2], lay_out(types, rep.int(1L, length(types))))
  }
  for (k in seq_along(types)) {
    type <- names$types[[k]]
    write_group_file(group, dest[k], lay_out(type$names, type$counts))
  }
  invisible()
}

# The number of genes of the gene-name files at prefix, or the error that
# validating them raised.
try_validate_genes <- function(prefix) {
  tryCatch(validate_gene_files(prefix), error = function(e) e)
}
