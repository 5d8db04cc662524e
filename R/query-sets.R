# The query functions. Sets, collections and genes are numbered from 1 here;
# the files number them from 0.

# Set numbers from numbers or set names (a name must belong to exactly one
# set).
resolve_sets <- function(state, sets, arg = "sets") {
  n <- nrow(state$sets)
  if (is.factor(sets) || is.character(sets)) {
    sets <- utf8_text(sets)
    k <- match(sets, state$sets$name)
    if (anyNA(k)) arg_error(arg, " names ", list_items(unique(sets[is.na(k)]), 5L), ", which is no set of the database")
    shared <- sets %in% state$sets$name[duplicated(state$sets$name)]
    if (any(shared)) {
      arg_error(arg, " names ", list_items(unique(sets[shared]), 5L), ", which several sets are named; ",
                "give set numbers instead")
    }
    return(k)
  }
  as_numbers(sets, n, arg, "set")
}

as_numbers <- function(x, n, arg, what) {
  if (!is.numeric(x) || !is.null(dim(x)) || anyNA(x) || any(x != trunc(x)) || any(x < 1 | x > n)) {
    arg_error(arg, " should hold ", what, " numbers from 1 to ", n, " or ", what, " names, not ",
              describe_value(x))
  }
  as.integer(x)
}

# Collection numbers from numbers or titles (a title must belong to exactly
# one collection); every collection for NULL.
resolve_collections <- function(state, collections) {
  n <- nrow(state$collections)
  if (is.null(collections)) return(seq_len(n))
  if (is.factor(collections) || is.character(collections)) {
    collections <- utf8_text(collections)
    titles <- state$collections$title
    k <- match(collections, titles)
    if (anyNA(k)) {
      arg_error("collections", " names ", list_items(unique(collections[is.na(k)]), 5L),
                ", which is no collection title of the database (it has ", list_items(titles), ")")
    }
    shared <- collections %in% titles[duplicated(titles)]
    if (any(shared)) {
      arg_error("collections", " names ", list_items(unique(collections[shared]), 5L),
                ", the title of several collections; give collection numbers instead")
    }
    return(sort(unique(k)))
  }
  sort(unique(as_numbers(collections, n, "collections", "collection")))
}

# The gene numbers of sets, checked against the set sizes.
set_gene_numbers <- function(state, sets) {
  set_genes <- db_file("set_genes")
  if (length(sets)) prefetch_for_lines(state, db_file("gene_sets", "range file"), stats::setNames(list(sets - 1L), set_genes))
  genes <- db_index_lines(state, set_genes, sets - 1L, upper = db_num_genes(state))
  sizes <- state$sets$size[sets]
  if (any(lengths(genes) != sizes)) {
    k <- which(lengths(genes) != sizes)[1]
    validation_error("set ", sets[k], " has ", lengths(genes)[k], " genes in '", state$src$prefix,
                     set_genes, "' but size ", sizes[k], " in '", db_file("sets", "gzip copy"), "'",
                     file = paste0(state$src$prefix, set_genes))
  }
  genes
}

#' Collections and sets of a database
#'
#' `fetch_collections()` lists the collections of a database and
#' `fetch_sets()` its sets, or the sets asked for. Both are read when the
#' database is opened, so they need no further reading.
#'
#' @param db A database from [open_database()].
#' @param sets Set numbers (from 1, in database order) or set names; `NULL`
#'   for every set. A name must belong to exactly one set.
#'
#' @return `fetch_collections()`: a data frame with one row per collection
#'   and the columns `collection` (its number, from 1), `title`,
#'   `description`, `species` (a number, such as an NCBI taxonomy
#'   identifier), `maintainer`, `source` and `num_sets`.
#'
#'   `fetch_sets()`: a data frame of class `tarvo_sets` with one row per set
#'   asked for, in the order asked, and the columns `set` (its number in the
#'   database, from 1), `name`, `description`, `collection` (the
#'   collection's title, as a factor whose levels are the titles of the
#'   collections in order, so that `as.integer()` gives the collection's
#'   number), `number` (the set's number within its collection,
#'   from 1) and `size` (its number of genes). It prints as a data frame
#'   whose long texts are shortened to the width of the console, and only
#'   its first rows; see [print.tarvo_sets()].
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' fetch_collections(db)
#' fetch_sets(db)
#' fetch_sets(db, 1:3)$name
#' @md
#' @export
fetch_collections <- function(db) {
  db_state(db)$collections
}

#' @rdname fetch_collections
#' @export
fetch_sets <- function(db, sets = NULL) {
  state <- db_state(db)
  if (is.null(sets)) return(as_sets_table(state$sets, state))
  out <- state$sets[resolve_sets(state, sets), , drop = FALSE]
  rownames(out) <- NULL
  as_sets_table(out, state)
}

as_sets_table <- function(x, state) {
  x$collection <- collection_factor(state, x$collection)
  class(x) <- c("tarvo_sets", "data.frame")
  x
}

#' Genes of sets and sets of genes
#'
#' `fetch_set_genes()` reads the genes of the given sets and
#' `fetch_gene_sets()` the sets that hold the given genes. Only the lines
#' of `set2gene.tsv` or `gene2set.tsv` that are asked for are read (and, for
#' gene identifiers, the gene-name file of each type used, whole and once).
#' Genes are taken and returned as identifiers by the rules of
#' [gene_numbers()].
#'
#' @inheritParams fetch_collections
#' @param sets Set numbers (from 1) or set names.
#' @param genes Gene identifiers (a character vector) of any identifier type
#'   of the database, or gene numbers marked by [gene_numbers()]. A bare
#'   numeric vector is an error: pass Entrez IDs read as numbers as
#'   `as.character(ids)`.
#' @param type `fetch_set_genes()`: the identifier type of the genes
#'   returned, or `"number"` for gene numbers; by default the database's
#'   first type (numbers for a database without gene-name files).
#'   `fetch_gene_sets()`: the identifier types in which to look the genes up;
#'   by default every type of the database.
#' @param as `fetch_gene_sets()`: `"name"` for the sets' names, `"number"`
#'   for their numbers (which [fetch_sets()] and the other functions that
#'   take sets accept, and which tell apart sets that share a name).
#'
#' @return `fetch_set_genes()`: a list with one element per set asked for,
#'   named by set name: the set's genes as identifiers of `type` (in the
#'   order of their gene numbers), or its gene numbers in increasing order
#'   for `type = "number"`. Genes without a name in `type` are left out, with
#'   a warning.
#'
#'   `fetch_gene_sets()`: a list with one element per gene given (named by
#'   the identifiers given): the names of the sets that hold the gene (or,
#'   for `as = "number"`, their numbers), in database order. An identifier that names several genes gets the sets
#'   of all of them, one that names none an empty element, each with a
#'   warning.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' fetch_set_genes(db, 1:2)
#' fetch_set_genes(db, 1, type = "number")
#' genes <- fetch_set_genes(db, 1)[[1]]
#' fetch_gene_sets(db, genes[1:2])
#' sets <- fetch_gene_sets(db, genes[1:2], as = "number")
#' fetch_sets(db, sets[[1]])
#' @md
#' @export
fetch_set_genes <- function(db, sets, type = NULL) {
  state <- db_state(db)
  sets <- resolve_sets(state, sets)
  type <- output_type(state, type)
  # The range files, the gene-name file and a trial of set2gene.tsv in one
  # round, then the lines in the next.
  if (length(sets)) prefetch_gene_files(state, setdiff(type, "number"), stats::setNames(list(sets - 1L), db_file("set_genes")))
  genes <- set_gene_numbers(state, sets)
  names(genes) <- state$sets$name[sets]
  gene_lists_as(state, genes, type)
}

#' @rdname fetch_set_genes
#' @export
fetch_gene_sets <- function(db, genes, type = NULL, as = c("name", "number")) {
  state <- db_state(db)
  taken <- take_genes(state, genes, type)
  report_genes(taken)
  numbers <- sort(unique(flat_genes(taken$matched)))
  lines <- db_index_lines(state, db_file("gene_sets"), numbers - 1L, upper = nrow(state$sets))
  sets <- lapply(taken$matched, function(g) {
    if (length(g) == 1L) return(lines[[match(g, numbers)]])
    sort(unique(unlist(lines[match(g, numbers)], use.names = FALSE)))
  })
  sets <- lapply(sets, function(x) if (is.null(x)) integer(0) else x)
  if (sets_as(as) == "name") sets <- lapply(sets, function(x) state$sets$name[x])
  if (!taken$numbers) names(sets) <- taken$query
  sets
}

#' Search set names and descriptions
#'
#' Finds the sets whose name or description holds every word of a query,
#' through the token indexes of the database. A database opened from a URL
#' is searched in the set names and descriptions it read when it was
#' opened, split into words as the token indexes were, so a search asks the
#' server nothing; the sets found are the same.
#'
#' The query is split into words as set names and descriptions were when the
#' database was written: ASCII letters are lower-cased; letters, digits and
#' `-` make up words; everything else, non-ASCII characters included,
#' separates them. So `"G2/M"` is the two words `g2` and `m`, and
#' `"TNF-alpha"` one word. A word followed directly by `*` matches every
#' token that starts with it. Every word must match (in either field asked
#' for) for a set to be found.
#'
#' @inheritParams fetch_collections
#' @param query A character vector; its elements are searched as one query.
#' @param fields Where to look: `"names"`, `"descriptions"` or both.
#'
#' @return A data frame of the sets found, in database order, with the
#'   columns and the class of [fetch_sets()]: it prints shortened (see
#'   [print.tarvo_sets()]), while the data stay whole.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' search_sets(db, "apoptosis")[, c("set", "name")]
#' search_sets(db, "signal* pathway", fields = "names")$name
#' @md
#' @export
search_sets <- function(db, query, fields = c("names", "descriptions")) {
  state <- db_state(db)
  if (!is.character(query) || anyNA(query)) {
    arg_error("query", " should be a character vector without NA, not ", describe_value(query))
  }
  if (!is.character(fields) || !length(fields) || !all(fields %in% c("names", "descriptions"))) {
    arg_error("fields", " should be \"names\", \"descriptions\" or both, not ", describe_value(fields))
  }
  fields <- unique(fields)
  words <- query_words(paste(utf8_text(query), collapse = " "))
  if (!length(words$words)) arg_error("query", " holds no word to search for: ", describe_value(query))
  word_sets <- if (search_held_texts(state$src)) held_word_sets else file_word_sets
  found <- word_sets(state, fields, words)
  sets <- if (all(lengths(found) > 0L)) sort(Reduce(intersect, found)) else integer(0)
  out <- state$sets[sets, , drop = FALSE]
  rownames(out) <- NULL
  as_sets_table(out, state)
}

# The sets (numbers from 1) whose texts in `fields` hold each word of
# `words`, one vector a word, by the token files: their range files list the
# tokens, and the lines of the matching tokens are read.
file_word_sets <- function(state, fields, words) {
  found <- rep(list(integer(0)), length(words$words))
  prefetch(state$src, paste0("tokens-", fields, ".tsv.ranges.gz"))
  hits <- lapply(fields, function(field) {
    matching_tokens(db_offsets(state, paste0("tokens-", field, ".tsv"))$tokens, words)
  })
  # A word no token matches leaves nothing to find: no line is read.
  matched <- Reduce(`|`, lapply(hits, function(h) lengths(h) > 0L))
  if (!all(matched)) return(found)
  lines <- lapply(hits, function(h) sort(unique(unlist(h))))
  lists <- db_index_lines_of(state, stats::setNames(lapply(lines, function(l) l - 1L),
                                                    paste0("tokens-", fields, ".tsv")), upper = nrow(state$sets))
  for (f in seq_along(fields)) {
    for (i in seq_along(words$words)) {
      found[[i]] <- union(found[[i]], unlist(lists[[f]][match(hits[[f]][[i]], lines[[f]])]))
    }
  }
  found
}

# The same from the set texts held in memory, split into tokens as the
# writer splits them for the token files (so both find the same sets); each
# field's index is made once a session.
held_word_sets <- function(state, fields, words) {
  found <- rep(list(integer(0)), length(words$words))
  for (field in fields) {
    key <- paste0("words:", field)
    if (is.null(state$memo[[key]])) {
      texts <- if (field == "names") state$sets$name else state$sets$description
      state$memo[[key]] <- .Call(`_tarvo_index_set_words`, texts)
    }
    index <- state$memo[[key]]
    starts <- c(0L, index$ends[-length(index$ends)])
    hits <- matching_tokens(index$tokens, words)
    for (i in seq_along(words$words)) {
      t <- hits[[i]]
      found[[i]] <- union(found[[i]], index$sets[sequence(index$ends[t] - starts[t], starts[t] + 1L)])
    }
  }
  found
}

# The positions in `tokens` of the tokens each word matches: the word
# itself, or every token it begins when a `*` follows it.
matching_tokens <- function(tokens, words) {
  lapply(seq_along(words$words), function(i) {
    w <- words$words[i]
    if (words$prefix[i]) which(startsWith(tokens, w)) else which(tokens == w)
  })
}

# Splits a query into words the way set texts are split into tokens, noting
# for each word whether a `*` follows it directly.
query_words <- function(query) {
  words <- .Call(`_tarvo_find_query_words`, utf8_text(query))
  # The same word twice asks nothing new.
  keep <- !duplicated(paste(words$words, words$prefix))
  list(words = words$words[keep], prefix = words$prefix[keep])
}

#' Look up genes by name, and names of genes
#'
#' `find_genes()` finds the genes known by the given names in any of the
#' database's gene identifier types (or the types given) and returns their
#' gene numbers; matching is exact and case-sensitive. `fetch_gene_names()`
#' gives the names of genes in every type (or the types given), so it also
#' translates identifiers from one type to another. The gene-name file of
#' each type is read whole, once.
#'
#' `find_genes()` is the way to gene numbers: it reports every match in its
#' result, including names that match several genes or none, and so does
#' not warn about them. An Ensembl identifier with a version suffix
#' (`"ENSG00000141510.17"`) that names no gene as given is looked up
#' without it, as everywhere else, with a message of class
#' `tarvo_version_suffix`; its rows keep the name as given. `fetch_gene_names()` takes genes by the rules of
#' [gene_numbers()], with their warnings.
#'
#' @inheritParams fetch_collections
#' @param names Gene names (identifiers), a character vector. Numbers are
#'   refused: pass Entrez IDs read as numbers as `as.character(ids)`.
#' @param genes Gene identifiers of any type of the database, or gene
#'   numbers marked by [gene_numbers()].
#' @param type `find_genes()`: the identifier types to look names up in;
#'   `fetch_gene_names()`: the types to give names in. By default every type
#'   of the database.
#'
#' @return `find_genes()`: a data frame with one row per match and the
#'   columns `name`, `type` and `gene` (the gene number, from 1), in the
#'   order of `names` (then of the types, then by gene), with a row of `NA`
#'   type and gene for a name that matches nothing.
#'
#'   `fetch_gene_names()`: a data frame with the columns `query` (the gene
#'   as given, as text), `name`, `type` and `gene` (its number), one row per
#'   name of each gene, in the order of `genes`, then of the types; a gene
#'   without a name in a type has no row for it.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' find_genes(db, c("TP53", "7157", "NOSUCHGENE"))
#' fetch_gene_names(db, gene_numbers(1:3))
#' # The names of a gene in every type, whatever type it was given in:
#' fetch_gene_names(db, "7157")
#' @md
#' @export
find_genes <- function(db, names, type = NULL) {
  state <- db_state(db)
  if (is.factor(names)) names <- as.character(names)
  if (is.numeric(names)) {
    arg_error("names", " is ", describe_value(names), ", but genes are looked up by name: pass identifiers ",
              "that were read as numbers (such as Entrez IDs) as text, as.character(names)")
  }
  if (!is.character(names) || !is.null(dim(names))) {
    arg_error("names", " should be a character vector of gene names, not ", describe_value(names))
  }
  if (!length(state$gene_types)) {
    arg_error("names", " are gene names, but the database was opened without gene-name files and knows ",
              "its genes by number only")
  }
  names <- utf8_text(names)
  types <- lookup_types(state, type, "type")
  hits <- gene_matches(state, names, types)
  versions <- match_without_versions(state, names, hits, types)
  hits <- versions$hits
  report_genes(list(versionless = versions$stripped), "names")
  missing <- setdiff(seq_along(names), hits$query)
  out <- data.frame(query = c(hits$query, missing), name = names[c(hits$query, missing)],
                    type = c(hits$type, rep(NA_character_, length(missing))),
                    gene = c(hits$gene, rep(NA_integer_, length(missing))), stringsAsFactors = FALSE)
  out <- out[order(out$query), c("name", "type", "gene")]
  rownames(out) <- NULL
  out
}

#' @rdname find_genes
#' @export
fetch_gene_names <- function(db, genes, type = NULL) {
  state <- db_state(db)
  taken <- take_genes(state, genes, NULL)
  report_genes(taken)
  types <- if (is.null(type)) state$gene_types else check_types(state, type)
  prefetch_gene_files(state, types)
  pos <- rep.int(seq_along(taken$matched), lengths(taken$matched))
  numbers <- flat_genes(taken$matched)
  query <- if (taken$numbers) as.character(taken$query) else taken$query
  rows <- lapply(types, function(t) {
    names <- db_gene_names(state, t)$per_gene[numbers]
    n <- lengths(names)
    data.frame(pos = rep.int(pos, n), query = rep.int(query[pos], n), name = as.character(unlist(names)),
               type = rep.int(t, sum(n)), gene = rep.int(numbers, n), stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  out <- out[order(out$pos, match(out$type, types)), c("query", "name", "type", "gene")]
  Encoding(out$name) <- "UTF-8"
  rownames(out) <- NULL
  out
}
