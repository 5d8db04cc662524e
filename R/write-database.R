#' Write a gene set database
#'
#' Writes the sixteen files of a gene set database under `prefix`: the
#' collections, the sets, the genes of every set and the sets of every gene,
#' the search indexes of the tokens of set names and descriptions, the gzip
#' copies and the range files that record every line's byte length. The
#' result passes [validate_database_files()] with the same `num_genes`.
#'
#' Texts are written as bytes: strings marked as latin1 are converted to
#' UTF-8, all others (UTF-8, native or `"bytes"`) are written byte for byte.
#'
#' @section Numbering:
#' Collections, sets and genes are numbered from 1 in R: `sets$collection`
#' holds row numbers of `collections`, and `set_genes` holds gene numbers
#' from 1 to `num_genes` (gene \emph{k} is line \emph{k} of the gene-name
#' files, see [write_gene_files()]). Inside the files the same objects are
#' numbered from 0, as the format requires.
#'
#' @section Order of the sets:
#' The files list the sets grouped by collection: first the sets of
#' collection 1, then those of collection 2, and so on. Within a collection
#' the sets keep the order of the rows of `sets` (the sort is stable), so
#' sets that are already grouped are written in their given order. The order
#' written is returned: set \emph{k} of the database is row `result[k]` of
#' `sets`.
#'
#' The genes of a set are written in increasing order, whatever order
#' `set_genes` gives them in; a gene listed twice in one set is an error
#' rather than silently merged, since it usually means a mistake in mapping
#' identifiers to gene numbers ([read_gmt()] drops such repeats itself).
#'
#' @section Tokens:
#' The search indexes list the tokens of set names and of set descriptions.
#' A token is a run of ASCII letters, digits and dashes, with the letters
#' A to Z lower-cased; every other byte separates tokens, including the
#' bytes of non-ASCII characters (so `"\u03b2-cell"` yields `"-cell"`). A run
#' of dashes alone is a token. Tokens are sorted by their bytes.
#'
#' @section Writing safely:
#' Every argument is checked before anything is written. The writer then
#' takes the prefix's lock (see below) and looks at what is there: a
#' database at the prefix is replaced only with `overwrite = TRUE`.
#' Gene-name files of the versioned layout at the same prefix (see
#' [write_gene_files()]) stay when they list `num_genes` genes; otherwise
#' they would no longer match, and with `overwrite = TRUE` they are removed
#' in the same write (without it, the write is refused). Gene-name files of
#' the listed layout that validate at the prefix would be read together with
#' the database's own `.tsv.gz` files: such a prefix is refused either way
#' (the writer cannot tell them from other files named `<prefix>*.tsv.gz`,
#' and never removes those). So what is at the prefix afterwards passes
#' [validate_database_files()] and, where gene-name files remain,
#' [validate_gene_files()] with the same count.
#'
#' The files are written under temporary names beside their destinations
#' and renamed into place only when all sixteen are complete and synced to
#' disk (the directory is synced after the renames); on any error before
#' that, a full disk or a quota included, the temporaries are removed and
#' the files at the prefix stay as they were. Directories named by `prefix` that do not exist are created
#' (and removed again on error).
#'
#' \strong{The commit.} The sixteen renames (with those of gene-name files
#' written together, and the removal of gene-name files that would no
#' longer match) cannot happen at once, so before the first of them the
#' writer writes their list, synced to disk, to the journal
#' `<prefix>.tarvo-commit`, and removes it once every rename is done and
#' synced. A writer killed at any instant, by `SIGKILL` or a power cut,
#' leaves either no journal and the earlier files untouched, or a journal
#' whose renames the next writer, [open_database()] or
#' [validate_database_files()] at the prefix finishes before reading
#' anything: the earlier database or the new one, never a mix. A reader
#' that cannot finish it (a read-only directory, a lock held elsewhere)
#' stops with an error rather than read it. A reader that comes while a
#' writer renames waits the moment it takes.
#'
#' A database opened before the write is not updated: it notices that its
#' files were replaced, and its next read ends in a `tarvo_changed_error`;
#' open it again.
#'
#' \strong{Exclusion.} Writers on one prefix exclude each other with a lock,
#' the directory `<prefix>.tarvo-lock`, which is created atomically and
#' holds the process number and host of its writer. It is removed on every
#' way out of the writer, errors and interrupts included. A second writer
#' that finds it is refused at once with an error that names the lock. Only
#' a writer killed outright (by `SIGKILL`, a crash or a power cut) leaves it
#' behind: the next writer on the same host breaks such a lock by itself
#' when its process no longer runs. A lock from another host, or whose
#' process number has since been taken by another process, is not broken:
#' remove the lock directory by hand once no writer runs. (Windows offers no
#' check, so there every left lock is removed by hand.)
#'
#' \strong{Temporaries.} They are named
#' `<prefix>.tarvo-tmp-<pid>-<random>-<file>.tmp`. A writer killed outright
#' leaves them behind; the next write at the prefix, once it holds the lock,
#' removes those whose writer process no longer runs on this host, and never
#' those of a running one.
#'
#' @section Speed:
#' The lines are laid out in native code, and the gzip files are compressed
#' on a second thread while the lines of the next ones are laid out, and on
#' the first too whenever it would wait for the second, so a write keeps at
#' most two cores busy. Where no thread can be started, one
#' does all the work and writes the same files. No process is forked.
#'
#' @param prefix A single string put in front of every file name, with no
#'   separator inserted: a directory ending with a separator (`"db/"`) or a
#'   common start of file names (`"db/msigdb_"`). A leading `~` is expanded.
#'   It is a local path: a URL is refused (for a `file://` URL, give the path
#'   it stands for).
#' @param collections A data frame with one row per collection and the
#'   columns `title`, `description`, `maintainer` and `source` (character
#'   vectors; factors are converted) and `species` (a non-negative whole
#'   number identifying the species, such as an NCBI taxonomy identifier,
#'   given as a number up to 2^53 or as a string of decimal digits without
#'   leading zeros, up to 2^64 - 1). Other columns are ignored.
#' @param sets A data frame with one row per set and the columns `name`,
#'   `description` (character) and `collection` (the row number of the set's
#'   collection in `collections`, or a factor of collection titles such as
#'   [fetch_sets()] gives). Other columns are ignored. Names must be
#'   distinct, since sets are looked up by name.
#' @param set_genes A list with one element per row of `sets`: an integer
#'   (or whole double) vector of the set's gene numbers, from 1 to
#'   `num_genes`, each at most once. Empty sets are allowed. Elements are
#'   matched to sets by position; if the list has names, they must be the
#'   set names in the order of `sets` (so a list named in another order is
#'   an error, not silently taken by position).
#' @param num_genes The number of genes, a single non-negative whole number.
#'   Genes in no set are allowed. Each gene takes at least two bytes of
#'   `gene2set.tsv.ranges.gz`, which readers inflate no further than the
#'   option `tarvo.max_inflated_bytes` (see [tarvo-options]), so at most
#'   half that many genes can be written (16777216 by default).
#' @param compression The gzip compression level of the compressed files, a
#'   whole number from 0 to 9.
#' @param overwrite `FALSE` to refuse a prefix that holds a database already,
#'   or gene-name files that would no longer match; `TRUE` to replace the
#'   database and remove such gene-name files in the same write.
#'
#' @return The order in which the sets were written, invisibly: an integer
#'   vector whose element \emph{k} is the row of `sets` written as set
#'   \emph{k}.
#'
#' @section Errors:
#' Every error is a condition of class `tarvo_error`. Bad arguments raise a
#' `tarvo_argument_error` whose message starts with the argument's name in
#' quotes and whose field `arg` holds that name (`"sets$name"`,
#' `"set_genes[[2]]"`): texts that hold `NA`, a tab or a newline, a species
#' that is not a non-negative whole number, a collection number that is not
#' a row of `collections`, a gene number that is not a whole number from 1
#' to `num_genes`, a gene repeated within a set, a set name given to more
#' than one set, names of `set_genes` that differ from the set names, and
#' columns or lists of the wrong length; entries are counted from 1. What
#' the file system refuses, an existing database without
#' `overwrite = TRUE`, gene-name files that would not match, and a lock held
#' by another writer raise a `tarvo_write_error` whose field `file` names
#' the file (or lock) concerned.
#'
#' @examples
#' prefix <- file.path(tempfile("db"), "")
#' collections <- data.frame(
#'   title = c("Hallmark", "Pathways"),
#'   description = c("Coherent expression signatures", "Curated pathways"),
#'   species = c(9606, 9606),
#'   maintainer = "tarvo example",
#'   source = "https://example.org"
#' )
#' sets <- data.frame(
#'   name = c("KEGG_CELL_CYCLE", "HALLMARK_APOPTOSIS", "HALLMARK_P53_PATHWAY"),
#'   description = c("Cell cycle", "Programmed cell death", "p53 targets"),
#'   collection = c(2, 1, 1)
#' )
#' set_genes <- list(c(4, 5), c(1, 3, 2), c(2, 6))
#' order <- write_database(prefix, collections, sets, set_genes, num_genes = 6)
#' sets$name[order]  # the sets as written, grouped by collection
#' readLines(paste0(prefix, "set2gene.tsv"))  # 0-based, delta-encoded
#' validate_database_files(prefix, num_genes = 6L)
#'
#' # Writing again needs overwrite = TRUE
#' try(write_database(prefix, collections, sets, set_genes, num_genes = 6))
#' write_database(prefix, collections, sets, set_genes, num_genes = 6, overwrite = TRUE)
#' unlink(prefix, recursive = TRUE)
#' @md
#' @export
write_database <- function(prefix, collections, sets, set_genes, num_genes, compression = 6L,
                           overwrite = FALSE) {
  prefix <- check_prefix(prefix, write = TRUE)
  compression <- check_compression(compression)
  overwrite <- check_flag(overwrite, "overwrite")
  db <- prepare_database(collections, sets, set_genes, num_genes)
  check_distinct(db$name, "sets$name")
  group <- new_file_group(compression, overwrite)
  on.exit(discard_files(group))
  stage_database(group, prefix, db)
  commit_files(group)
  invisible(db$order)
}

# The columns of a data frame (or list of equal-length vectors) and its
# number of rows.
check_table <- function(x, what, columns) {
  if (!is.list(x)) arg_error(what, " should be a data frame, not ", describe_value(x))
  missing <- setdiff(columns, names(x))
  if (length(missing)) {
    arg_error(what, " lacks the column", if (length(missing) > 1L) "s", " ",
         paste0("'", missing, "'", collapse = ", "))
  }
  n <- length(x[[columns[1]]])
  for (column in columns[-1]) {
    if (length(x[[column]]) != n) arg_error(what, " should have columns of equal lengths")
  }
  n
}

# Species as canonical decimal text, from numbers or digit strings.
check_species <- function(x, n, what = "collections$species") {
  if (is.factor(x)) x <- as.character(x)
  if (length(x) != n) arg_error(what, " should have ", n, " entries, not ", length(x))
  if (is.character(x)) {
    x <- utf8_text(x)
    # At most 2^64 - 1: same-length digit strings compare as numbers.
    digits <- !is.na(x) & grepl("^(0|[1-9][0-9]{0,19})$", x, useBytes = TRUE)
    long <- which(digits & nchar(x, "bytes") == 20L)
    bad <- sort(c(which(!digits), long[x[long] > "18446744073709551615"]))
    if (length(bad)) {
      arg_error(what, " should hold non-negative whole numbers (entry ", bad[1], " is '", shown_text(x[bad[1]]), "')")
    }
    return(x)
  }
  if (!is.numeric(x)) arg_error(what, " should hold non-negative whole numbers, not ", describe_value(x))
  bad <- which(is.na(x) | x != trunc(x) | x < 0 | x > 2^53)
  if (length(bad)) {
    arg_error(what, " should hold non-negative whole numbers (entry ", bad[1], " is ", format(x[bad[1]]), ")")
  }
  sprintf("%.0f", as.numeric(x))
}

# Checks every argument and puts the sets in the order they are written.
# Returns the texts of both tables in file order, the number of sets per
# collection, the set sizes and the genes of all sets as one vector of
# 0-based gene numbers, increasing within each set.
prepare_database <- function(collections, sets, set_genes, num_genes) {
  tables <- check_tables(collections, sets, num_genes)
  arrange_database(tables, flat_set_genes(set_genes, tables$name, tables$num_genes))
}

# The checked texts of both tables, the sets' collection numbers and the
# number of genes, as integers.
check_tables <- function(collections, sets, num_genes) {
  num_genes <- check_num_genes(num_genes)

  n_coll <- check_table(collections, "collections", c("title", "description", "species", "maintainer", "source"))
  coll <- list(
    title = check_text(collections$title, "collections$title", n_coll),
    description = check_text(collections$description, "collections$description", n_coll),
    species = check_species(collections$species, n_coll),
    maintainer = check_text(collections$maintainer, "collections$maintainer", n_coll),
    source = check_text(collections$source, "collections$source", n_coll)
  )

  n_sets <- check_table(sets, "sets", c("name", "description", "collection"))
  name <- check_text(sets$name, "sets$name", n_sets)
  description <- check_text(sets$description, "sets$description", n_sets)
  collection <- sets$collection
  # Tables of sets from a database give collections by title.
  if (is.factor(collection)) collection <- match(as.character(collection), collection_labels(list(collections = coll)))
  if (!is.numeric(collection)) {
    arg_error("sets$collection", " should hold row numbers of 'collections', not ", describe_value(collection))
  }
  bad <- which(is.na(collection) | collection != trunc(collection) | collection < 1 | collection > n_coll)
  if (length(bad)) {
    arg_error("sets$collection", " should hold row numbers of 'collections', from 1 to ", n_coll,
         " (entry ", bad[1], " is ", format(collection[bad[1]]), ")")
  }
  list(collections = coll, name = name, description = description, collection = as.integer(collection),
       num_genes = num_genes)
}

# The genes of the sets of set_genes (one element per set, named after
# `name` or not at all) checked to be numbers from 1 to num_genes, as one
# vector of 0-based integers, with their counts per set.
flat_set_genes <- function(set_genes, name, num_genes) {
  n_sets <- length(name)
  if (!is.list(set_genes) || is.data.frame(set_genes)) {
    arg_error("set_genes", " should be a list with one vector of gene numbers per set, not ",
              describe_value(set_genes))
  }
  if (length(set_genes) != n_sets) {
    arg_error("set_genes", " should have one element per set (", n_sets, "), not ", length(set_genes))
  }
  # Names, when given, are a promise about which set each element is for.
  given <- names(set_genes)
  if (!is.null(given)) {
    bad <- which(is.na(given) | given != name)
    if (length(bad)) {
      arg_error("set_genes", " is named, so its names should be the set names in the order of 'sets'",
                ", but element ", bad[1], " is named '", given[bad[1]], "' where set ", bad[1], " is '",
                name[bad[1]], "'")
    }
  }
  kinds <- vapply(set_genes, typeof, "", USE.NAMES = FALSE)
  bad <- which(!kinds %in% c("integer", "double", "NULL"))
  if (length(bad)) {
    arg_error(paste0("set_genes[[", bad[1], "]]"), " should be a numeric vector of gene numbers, not ",
              describe_value(set_genes[[bad[1]]]))
  }
  sizes <- lengths(set_genes, use.names = FALSE)
  genes <- unlist(set_genes, use.names = FALSE)
  if (is.null(genes)) genes <- integer(0)
  fine <- !anyNA(genes) && (!length(genes) || (min(genes) >= 1 && max(genes) <= num_genes)) &&
    (!is.double(genes) || all(genes == trunc(genes)))
  if (!fine) {
    bad <- which(is.na(genes) | genes < 1 | genes > num_genes | genes != trunc(genes))[1]
    arg_error(paste0("set_genes[[", findInterval(bad - 1, cumsum(as.numeric(sizes))) + 1L, "]]"), " should hold whole gene numbers from 1 to num_genes (",
         num_genes, "), not ", format(genes[bad]))
  }
  list(genes = as.integer(genes) - 1L, sizes = as.integer(sizes))
}

# The checked tables and genes of flat_set_genes() in the order they are
# written: sets grouped by collection, stable; genes increasing within
# each set.
arrange_database <- function(tables, flat) {
  collection <- tables$collection
  order <- order(collection, method = "radix")
  arranged <- with_native_errors(.Call(`_tarvo_arrange_set_genes`, flat$genes, flat$sizes, order), "argument")
  if (!is.null(arranged$row)) {
    arg_error(paste0("set_genes[[", arranged$row, "]]"), " lists gene ", arranged$gene + 1L, " more than once")
  }

  list(
    order = order,
    collections = tables$collections,
    set_counts = tabulate(collection, nbins = length(tables$collections$title)),
    name = tables$name[order],
    description = tables$description[order],
    sizes = arranged$sizes,
    genes = arranged$genes,
    num_genes = tables$num_genes
  )
}

# Repeated names: sets are looked up by name, and of several sets with one
# name only the first could be found that way.
check_distinct <- function(x, what) {
  repeated <- unique(x[duplicated(x)])
  if (length(repeated)) {
    shown <- paste0("'", repeated[seq_len(min(5L, length(repeated)))], "'", collapse = ", ")
    more <- if (length(repeated) > 5L) paste0(" and ", length(repeated) - 5L, " more") else ""
    arg_error(what, " should hold distinct names, but ", shown, more,
              if (length(repeated) == 1L) " appears" else " appear", " more than once")
  }
  invisible()
}

# What is at the prefix of a database about to be written, seen under its
# lock: an existing database needs overwrite = TRUE. Gene-name files of the
# versioned layout stay when they list num_genes genes; otherwise they need
# overwrite = TRUE and are removed in the same commit. Without a version
# file, a reader takes every '<prefix>*.tsv.gz' for a gene-name file of the
# listed layout, so a database there breaks gene-name files that read well
# now: that is refused either way, since such files cannot be told from
# other files of that name, which the writer never removes.
check_database_prefix <- function(group, prefix, num_genes) {
  existing <- paste0(prefix, database_file_names())
  existing <- existing[file.exists(existing)]
  if (length(existing) && !group$overwrite) {
    write_error("a database already exists at '", prefix, "' ('", existing[1], "'); ",
                "pass overwrite = TRUE to replace it", file = existing[1])
  }
  genes <- gene_files_at(prefix)
  if (genes$versioned) {
    count <- try_validate_genes(prefix)
    if (!identical(count, num_genes)) {
      if (!group$overwrite) {
        state <- if (inherits(count, "error")) {
          paste0("do not validate (", conditionMessage(count), ")")
        } else {
          paste("list", count, "genes")
        }
        write_error("the gene-name files at '", prefix, "' ", state, ", and a database of ", num_genes,
                    " genes would not match them; pass overwrite = TRUE to remove them in the same write",
                    file = genes$versioned_files[1])
      }
      group$remove <- c(group$remove, genes$versioned_files)
    }
  } else if (length(genes$listed) && !inherits(try_validate_genes(prefix), "error")) {
    write_error("the gene-name files of the listed layout at '", prefix, "' ('", genes$listed[1],
                "') would be read together with the database's own .tsv.gz files; write them in the ",
                "versioned layout or move them to another prefix first", file = genes$listed[1])
  }
  invisible()
}

# Writes the sixteen files of a prepared database into the group.
stage_database <- function(group, prefix, db) {
  path <- function(name) paste0(prefix, name)
  check_destinations(path(database_file_names()))
  lock_prefix(group, prefix)
  check_database_prefix(group, prefix, db$num_genes)
  group$db_genes[[prefix]] <- db$num_genes
  # Every reader starts with the collections: they go in last.
  group$last <- c(group$last, path(c(db_file("collections", "range file"), db_file("collections", "gzip copy"))))

  # Every file's lines are laid out natively, the gzip copies compressed on
  # a worker thread meanwhile.
  dest <- path(database_file_names())
  temps <- stage_paths(group, dest)
  cl <- db$collections
  native_write(with_native_errors(.Call(`_tarvo_write_database_files`, database_file_names(), temps, dest,
    list(cl$title, cl$description, cl$species, cl$maintainer, cl$source), as.integer(db$set_counts),
    db$name, db$description, as.integer(db$sizes), db$genes, db$num_genes, group$compression), "write"))
  invisible()
}
