# The query functions. Sets, collections and genes are numbered from 1 here;
# the files number them from 0.

db_state <- function(db) {
  if (!inherits(db, "tarvo_database")) query_error("'db' should be a database from open_database()")
  db$state
}

# Line offsets of a line file from its range file (read whole, once per
# database): `starts` and `lengths` of every line (newline excluded), the
# file's `size`, and for the token files the `tokens`.
db_offsets <- function(state, file, src = state$src) {
  key <- paste0("offsets:", file)
  if (!is.null(state$memo[[key]])) return(state$memo[[key]])
  name <- paste0(file, ".ranges.gz")
  lines <- file_lines(source_files(src, name)[[1]], name, src)
  what <- paste0(src$prefix, name)
  tokens <- NULL
  if (startsWith(file, "tokens-")) {
    fields <- split_fields(lines, 2L, what)
    tokens <- fields[[1]]
    lengths <- parse_counts(fields[[2]], what)
  } else {
    lengths <- parse_counts(lines, what)
  }
  ends <- cumsum(lengths + 1)
  offsets <- list(starts = ends - lengths - 1, lengths = lengths, size = if (length(ends)) ends[length(ends)] else 0,
                  tokens = tokens)
  state$memo[[key]] <- offsets
  offsets
}

db_num_genes <- function(state) length(db_offsets(state, "gene2set.tsv")$lengths)

# Delta-encoded index lines `lines` (0-based) of a line file, decoded into
# 1-based indices below `upper` (the number of sets or genes).
db_index_lines <- function(state, file, lines, upper) {
  offsets <- db_offsets(state, file)
  text <- read_lines(state$src, file, offsets, lines)
  decode_index_lines(text, upper, paste0(state$src$prefix, file))
}

# The names of every gene in one identifier type: `per_gene` (one line of
# tab-separated names per gene) and, flattened, `names` with their `genes`.
db_gene_names <- function(state, type) {
  key <- paste0("genes:", type)
  if (!is.null(state$memo[[key]])) return(state$memo[[key]])
  if (!length(state$gene_types)) query_error("the database was opened without gene-name files")
  k <- match(type, state$gene_types)
  if (is.na(k)) {
    query_error("unknown gene identifier type '", type, "' (the database has ",
                paste0("'", state$gene_types, "'", collapse = ", "), ")")
  }
  gsrc <- state$gsrc
  name <- state$gene_files[k]
  per_gene <- file_lines(source_files(gsrc, name)[[1]], name, gsrc)
  if (length(per_gene) != db_num_genes(state)) {
    query_error("'", gsrc$prefix, name, "' lists ", length(per_gene), " genes but the database has ",
                db_num_genes(state))
  }
  split <- strsplit(per_gene, "\t", fixed = TRUE, useBytes = TRUE)
  names <- unlist(split, use.names = FALSE)
  Encoding(names) <- "UTF-8"
  table <- list(per_gene = split, names = names, genes = rep.int(seq_along(split), lengths(split)))
  state$memo[[key]] <- table
  table
}

# Reads the whole files `names` of a remote source that the session does not
# have yet, all at once, so that the loaders that need them one by one find
# them in the session cache.
prefetch <- function(src, names) {
  if (src$remote) {
    urls <- paste0(src$prefix, names)
    todo <- names[!vapply(urls, function(u) !is.null(session_get(u)), TRUE)]
    if (length(todo) > 1L) source_files(src, todo)
  }
  invisible(NULL)
}

# The gene-name files of `types` and the range file that gives the number of
# genes, fetched together.
prefetch_gene_files <- function(state, types) {
  files <- state$gene_files[match(types, state$gene_types)]
  files <- files[!is.na(files)]
  if (identical(state$gsrc, state$src)) {
    prefetch(state$src, c(files, "gene2set.tsv.ranges.gz"))
  } else {
    prefetch(state$gsrc, files)
  }
}

check_type <- function(state, type) {
  if (!length(state$gene_types)) query_error("the database was opened without gene-name files")
  if (is.null(type)) return(state$gene_types)
  if (!is.character(type) || anyNA(type) || !length(type)) {
    query_error("'type' should name gene identifier types")
  }
  type
}

# Set numbers from numbers or set names (a name must belong to exactly one
# set).
resolve_sets <- function(state, sets) {
  n <- nrow(state$sets)
  if (is.character(sets)) {
    k <- match(sets, state$sets$name)
    if (anyNA(k)) query_error("no set is named '", sets[is.na(k)][1], "'")
    shared <- sets %in% state$sets$name[duplicated(state$sets$name)]
    if (any(shared)) query_error("several sets are named '", sets[shared][1], "'; give set numbers instead")
    return(k)
  }
  as_numbers(sets, n, "sets", "set")
}

as_numbers <- function(x, n, arg, what) {
  if (!is.numeric(x) || anyNA(x) || any(x != trunc(x)) || any(x < 1 | x > n)) {
    query_error("'", arg, "' should hold ", what, " numbers from 1 to ", n)
  }
  as.integer(x)
}

# Gene numbers from numbers or gene names. Returns a list of the gene
# numbers matched by each name (one element per entry of `genes`).
resolve_genes <- function(state, genes, type) {
  if (is.character(genes)) {
    hits <- gene_matches(state, genes, check_type(state, type))
    return(unname(split(hits$gene, factor(hits$query, levels = seq_along(genes)))))
  }
  as.list(as_numbers(genes, db_num_genes(state), "genes", "gene"))
}

# Every (query, type, gene) for which gene has the name genes[query] in that
# type, ordered by query, then type, then gene.
gene_matches <- function(state, names, types) {
  prefetch_gene_files(state, types)
  positions <- split(seq_along(names), factor(names, levels = unique(names)))
  rows <- lapply(types, function(t) {
    table <- db_gene_names(state, t)
    hit <- which(table$names %in% names)
    # A name asked for twice matches for each time it was asked.
    all_q <- positions[table$names[hit]]
    data.frame(query = as.integer(unlist(all_q)), type = rep.int(t, sum(lengths(all_q))),
               gene = rep.int(table$genes[hit], lengths(all_q)), stringsAsFactors = FALSE)
  })
  hits <- do.call(rbind, rows)
  if (is.null(hits)) hits <- data.frame(query = integer(0), type = character(0), gene = integer(0))
  hits <- hits[order(hits$query, match(hits$type, types), hits$gene), , drop = FALSE]
  hits[!duplicated(hits), , drop = FALSE]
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
#'   `fetch_sets()`: a data frame with one row per set asked for, in the
#'   order asked, and the columns `set` (its number in the database, from
#'   1), `name`, `description`, `collection` (the collection's number),
#'   `number` (the set's number within its collection, from 1) and `size`
#'   (its number of genes).
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' fetch_collections(db)
#' head(fetch_sets(db))
#' fetch_sets(db, c("KEGG_APOPTOSIS", "HALLMARK_APOPTOSIS"))
#' @md
#' @export
fetch_collections <- function(db) {
  db_state(db)$collections
}

#' @rdname fetch_collections
#' @export
fetch_sets <- function(db, sets = NULL) {
  state <- db_state(db)
  if (is.null(sets)) return(state$sets)
  out <- state$sets[resolve_sets(state, sets), , drop = FALSE]
  rownames(out) <- NULL
  out
}

#' Genes of sets and sets of genes
#'
#' `fetch_set_genes()` reads the genes of the given sets and
#' `fetch_gene_sets()` the sets that hold the given genes. Only the lines
#' of `set2gene.tsv` or `gene2set.tsv` that are asked for are read.
#'
#' @inheritParams fetch_collections
#' @param sets Set numbers (from 1) or set names.
#' @param genes Gene numbers (from 1; gene \emph{k} is line \emph{k} of the
#'   gene-name files) or gene names, each of which must name exactly one
#'   gene.
#' @param type For gene names, the identifier types to look them up in; by
#'   default every type of the database.
#'
#' @return `fetch_set_genes()`: a list with one element per set asked for,
#'   named by set name: the set's gene numbers in increasing order.
#'
#'   `fetch_gene_sets()`: a list with one element per gene asked for (named
#'   by the gene names given, if any): the numbers of the sets that hold the
#'   gene, in increasing order.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' genes <- fetch_set_genes(db, "HALLMARK_APOPTOSIS")
#' genes
#' fetch_gene_names(db, genes[[1]], type = "symbol")$name
#' sets <- fetch_gene_sets(db, c("TP53", "MYC"))
#' fetch_sets(db, sets$TP53)$name
#' @md
#' @export
fetch_set_genes <- function(db, sets) {
  state <- db_state(db)
  sets <- resolve_sets(state, sets)
  genes <- db_index_lines(state, "set2gene.tsv", sets - 1L, upper = db_num_genes(state))
  sizes <- state$sets$size[sets]
  if (any(lengths(genes) != sizes)) {
    k <- which(lengths(genes) != sizes)[1]
    query_error("set ", sets[k], " has ", lengths(genes)[k], " genes in '", state$src$prefix,
                "set2gene.tsv' but size ", sizes[k], " in 'sets.tsv.gz'")
  }
  names(genes) <- state$sets$name[sets]
  genes
}

#' @rdname fetch_set_genes
#' @export
fetch_gene_sets <- function(db, genes, type = NULL) {
  state <- db_state(db)
  matched <- resolve_genes(state, genes, type)
  if (is.character(genes)) {
    count <- lengths(lapply(matched, unique))
    if (any(count != 1L)) {
      k <- which(count != 1L)[1]
      query_error("gene name '", genes[k], "' ", if (count[k] == 0L) "is not known" else "names several genes")
    }
  }
  numbers <- vapply(matched, `[`, 0L, 1L)
  sets <- db_index_lines(state, "gene2set.tsv", numbers - 1L, upper = nrow(state$sets))
  if (is.character(genes)) names(sets) <- genes
  sets
}

#' Search set names and descriptions
#'
#' Finds the sets whose name or description holds every word of a query,
#' through the token indexes of the database.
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
#'   columns of [fetch_sets()].
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' search_sets(db, "apoptosis")[, c("set", "name")]
#' search_sets(db, "signal* pathway", fields = "names")$name
#' @md
#' @export
search_sets <- function(db, query, fields = c("names", "descriptions")) {
  state <- db_state(db)
  if (!is.character(query) || anyNA(query)) query_error("'query' should be a character vector")
  fields <- match.arg(fields, several.ok = TRUE)
  words <- query_words(paste(query, collapse = " "))
  if (!length(words$words)) query_error("the query holds no word to search for")
  nsets <- nrow(state$sets)
  found <- rep(list(integer(0)), length(words$words))
  prefetch(state$src, paste0("tokens-", fields, ".tsv.ranges.gz"))
  hits <- lapply(fields, function(field) {
    tokens <- db_offsets(state, paste0("tokens-", field, ".tsv"))$tokens
    lapply(seq_along(words$words), function(i) {
      w <- words$words[i]
      if (words$prefix[i]) which(startsWith(tokens, w)) else which(tokens == w)
    })
  })
  matched <- Reduce(`|`, lapply(hits, function(h) lengths(h) > 0L))
  if (all(matched)) {
    for (f in seq_along(fields)) {
      file <- paste0("tokens-", fields[f], ".tsv")
      lines <- sort(unique(unlist(hits[[f]])))
      lists <- db_index_lines(state, file, lines - 1L, upper = nsets)
      for (i in seq_along(words$words)) {
        found[[i]] <- union(found[[i]], unlist(lists[match(hits[[f]][[i]], lines)]))
      }
    }
  }
  sets <- if (all(matched)) sort(Reduce(intersect, found)) else integer(0)
  out <- state$sets[sets, , drop = FALSE]
  rownames(out) <- NULL
  out
}

# Splits a query into words the way set texts are split into tokens, noting
# for each word whether a `*` follows it directly.
query_words <- function(query) {
  b <- as.integer(charToRaw(enc2utf8(query)))
  upper <- b >= 65L & b <= 90L
  b[upper] <- b[upper] + 32L
  keep <- (b >= 97L & b <= 122L) | (b >= 48L & b <= 57L) | b == 45L
  if (!any(keep)) return(list(words = character(0), prefix = logical(0)))
  runs <- rle(keep)
  ends <- cumsum(runs$lengths)
  starts <- ends - runs$lengths + 1L
  k <- which(runs$values)
  words <- vapply(k, function(i) rawToChar(as.raw(b[starts[i]:ends[i]])), "")
  prefix <- ends[k] < length(b) & b[pmin(ends[k] + 1L, length(b))] == 42L
  # The same word twice asks nothing new.
  keep <- !duplicated(paste(words, prefix))
  list(words = words[keep], prefix = prefix[keep])
}

#' Look up genes by name, and names of genes
#'
#' `find_genes()` finds the genes known by the given names in any of the
#' database's gene identifier types (or the types given); matching is exact
#' and case-sensitive. `fetch_gene_names()` gives the names of the given
#' genes. The gene-name file of each type is read whole, once.
#'
#' @inheritParams fetch_collections
#' @param names Gene names.
#' @param genes Gene numbers, from 1.
#' @param type The gene identifier types to use; by default every type of
#'   the database.
#'
#' @return A data frame with one row per match and the columns `name`,
#'   `type` and `gene` (the gene number, from 1). `find_genes()` lists the
#'   matches in the order of `names` (then of the types, then by gene), with
#'   a row of `NA` type and gene for a name that matches nothing.
#'   `fetch_gene_names()` lists the names of each gene in the order of
#'   `genes`, then of the types; a gene without a name in a type has no row
#'   for it.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' find_genes(db, c("TP53", "7157", "MYC", "NOSUCHGENE"))
#' fetch_gene_names(db, 1:3)
#' @md
#' @export
find_genes <- function(db, names, type = NULL) {
  state <- db_state(db)
  if (!is.character(names) || anyNA(names)) query_error("'names' should be a character vector without NA")
  hits <- gene_matches(state, names, check_type(state, type))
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
  types <- check_type(state, type)
  prefetch_gene_files(state, types)
  genes <- as_numbers(genes, db_num_genes(state), "genes", "gene")
  rows <- lapply(types, function(t) {
    names <- db_gene_names(state, t)$per_gene[genes]
    data.frame(pos = rep.int(seq_along(genes), lengths(names)), name = unlist(names, use.names = FALSE),
               type = rep.int(t, sum(lengths(names))), gene = rep.int(genes, lengths(names)),
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  out <- out[order(out$pos, match(out$type, types)), c("name", "type", "gene")]
  Encoding(out$name) <- "UTF-8"
  rownames(out) <- NULL
  out
}

#' Overlap of a gene list with every set
#'
#' Counts, for every set, how many genes of a list it holds, and the
#' probability of an overlap at least that large if the list were drawn at
#' random from the `universe`: the hypergeometric upper tail
#' `phyper(overlap - 1, size, universe - size, length(genes), lower.tail = FALSE)`,
#' with a Benjamini-Hochberg adjustment over all sets of the database. Only
#' the lines of `gene2set.tsv` of the listed genes are read.
#'
#' Gene names are looked up with [find_genes()]; names that match no gene
#' are dropped with a warning, and a name that matches several genes counts
#' all of them. The list counts each gene once.
#'
#' @inheritParams fetch_set_genes
#' @param genes Gene numbers (from 1) or gene names.
#' @param universe The number of genes the list was drawn from; by default
#'   every gene of the database.
#' @param min_overlap The smallest overlap of the sets to report (0 for
#'   every set).
#'
#' @return A data frame with one row per set whose overlap is at least
#'   `min_overlap`, by increasing p-value (then set number), and the columns
#'   `set`, `name`, `collection`, `size`, `overlap`, `p_value` and `fdr`.
#'   The attribute `genes` holds the gene numbers of the list.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' hits <- overlap_sets(db, c("TP53", "MDM2", "CDKN1A", "BAX", "ATM", "CHEK2"))
#' head(hits)
#' @md
#' @export
overlap_sets <- function(db, genes, type = NULL, universe = NULL, min_overlap = 1L) {
  state <- db_state(db)
  matched <- resolve_genes(state, genes, type)
  if (is.character(genes) && any(lengths(matched) == 0L)) {
    unknown <- genes[lengths(matched) == 0L]
    warning(sum(lengths(matched) == 0L), " of ", length(genes), " gene names match no gene: ",
            paste(utils::head(unknown, 5L), collapse = ", "), if (length(unknown) > 5L) ", ...",
            call. = FALSE)
  }
  query <- sort(unique(unlist(matched)))
  if (is.null(universe)) universe <- db_num_genes(state)
  sizes <- state$sets$size
  if (!is.numeric(universe) || length(universe) != 1L || is.na(universe) ||
      universe < max(c(length(query), sizes))) {
    query_error("'universe' should be a number of genes no smaller than the gene list and every set")
  }
  if (!is.numeric(min_overlap) || length(min_overlap) != 1L || is.na(min_overlap)) {
    query_error("'min_overlap' should be a single number")
  }
  nsets <- nrow(state$sets)
  sets_of <- db_index_lines(state, "gene2set.tsv", query - 1L, upper = nsets)
  overlap <- tabulate(unlist(sets_of), nbins = nsets)
  keep <- which(overlap >= min_overlap)
  p <- stats::phyper(overlap[keep] - 1, sizes[keep], universe - sizes[keep], length(query), lower.tail = FALSE)
  out <- data.frame(set = keep, name = state$sets$name[keep], collection = state$sets$collection[keep],
                    size = sizes[keep], overlap = overlap[keep], p_value = p,
                    fdr = stats::p.adjust(p, method = "BH", n = nsets), stringsAsFactors = FALSE)
  out <- out[order(out$p_value, out$set), , drop = FALSE]
  rownames(out) <- NULL
  attr(out, "genes") <- query
  out
}
