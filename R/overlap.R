# Over-representation of a gene list in the sets of a database: the one-sided
# hypergeometric test against a universe of genes.

#' Over-representation of a gene list in the sets of a database
#'
#' Tests every set of the chosen collections for more genes of a list than
#' chance would put there: for a universe of \eqn{N} genes, a set with
#' \eqn{K} of them and \eqn{n} query genes of the universe, \eqn{k} of which
#' are in the set, the p-value is the one-sided hypergeometric tail
#' \eqn{P(X \ge k)}, `phyper(k - 1, K, N - K, n, lower.tail = FALSE)`, the
#' same as the one-sided (`alternative = "greater"`) Fisher's exact test of
#' the 2 x 2 table. FDRs are Benjamini-Hochberg adjusted p-values over all
#' sets tested (also those not reported for lack of overlap).
#'
#' @section The universe:
#' The universe is the genes the query could have come from, and it matters:
#' counting genes that are in no tested set makes every set look more
#' enriched than it is.
#' \describe{
#'   \item{`NULL` (the default)}{the genes in at least one set of the
#'     collections tested. Query genes in no such set are left out, with a
#'     message.}
#'   \item{gene identifiers, or [gene_numbers()]}{a background, such as
#'     every gene measured in the experiment. It is narrowed, like the
#'     default, to the genes in at least one set of the collections tested,
#'     and set sizes are counted within it: a message of class
#'     `tarvo_background_narrowed` says how many background genes are in no
#'     such set and were dropped. Query genes outside it are left
#'     out, with a message; identifiers of the background that name no gene
#'     of the database, or several, are reported by a message.}
#'   \item{a number}{\eqn{N} itself, for those who know what they do: every
#'     query gene found counts, and sets count all their genes.}
#' }
#' Only lines that the universe needs are read: with the default universe
#' of every collection none at all (a gene is in a set when its line of
#' `gene2set.tsv` is not empty, which the range file tells), for some of
#' the collections the `set2gene.tsv` lines of their sets, once per
#' database; for a background, those lines or the `gene2set.tsv` lines of
#' the background's genes, whichever are fewer bytes. The query's genes are
#' read from `gene2set.tsv`.
#'
#' The messages are conditions of class `tarvo_message` (and `message`):
#' query genes left out are a `tarvo_genes_left_out` (its fields
#' `identifiers` and `genes` name them), background genes dropped a
#' `tarvo_background_narrowed` (fields `dropped`, `kept`).
#'
#' @section Genes:
#' `genes` and a `universe` of genes are taken by the rules of
#' [gene_numbers()]: identifiers of any type of the database (or of `type`),
#' or gene numbers marked by `gene_numbers()`; a bare numeric vector is an
#' error. Query identifiers that name several genes count every gene they
#' name, and query identifiers that name no gene are left out, each with a
#' warning (for a background, with a message). A gene
#' given twice counts once. When no query gene is left to test, the result
#' has no rows, and a warning says why.
#'
#' @param db A database from [open_database()].
#' @param genes The query: gene identifiers (a character vector), or gene
#'   numbers marked by [gene_numbers()].
#' @param universe `NULL`, a background of gene identifiers (or
#'   [gene_numbers()]), or the number of genes of the universe; see the
#'   section on the universe.
#' @param collections The collections whose sets are tested, by number or
#'   title; `NULL` for all.
#' @param min_size,max_size The smallest and largest size (within the
#'   universe) of the sets tested. Sets outside these bounds are not tested
#'   and do not count in the FDR.
#' @param min_overlap The smallest overlap of the sets reported (0 for every
#'   set tested).
#' @param type The identifier type in which to look up `genes` and a
#'   background `universe` (by default every type of the database) and in
#'   which to give the overlapping genes: by default the type in which most
#'   query identifiers were found, the database's first type for genes given
#'   by number; `"number"` for gene numbers (identifiers are then looked up
#'   in every type).
#'
#' @return A data frame of class `tarvo_overlap`, one row per set tested
#'   whose overlap is at least `min_overlap`, by increasing p-value (then set
#'   number), with the columns
#'   \item{set, name}{the set's number and name;}
#'   \item{collection}{its collection's title, a factor whose levels are the
#'     titles of the database's collections in order (`as.integer()` gives
#'     the collection's number);}
#'   \item{size}{its number of genes within the universe;}
#'   \item{overlap}{its number of query genes;}
#'   \item{expected}{the overlap expected by chance, \eqn{nK/N};}
#'   \item{fold_enrichment}{`overlap / expected`;}
#'   \item{p_value, fdr}{the p-value and the FDR;}
#'   \item{genes}{a list of the overlapping genes, as identifiers of `type`
#'     (or gene numbers).}
#'   The attributes `universe_size` (\eqn{N}), `universe` (`"default"`,
#'   `"background"` or `"number"`), `num_query_genes` (\eqn{n}, the query
#'   genes tested), `unmatched` (the identifiers given that name no gene),
#'   `outside_universe` (the query genes left out of the universe, as they
#'   were given), `collections` (numbers) with their `collection_titles` and
#'   `all_collections` (whether every collection was tested),
#'   `num_sets_tested` and `type` record how the
#'   test was done; the print method ([print.tarvo_overlap()]) shows them
#'   with the first rows.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' query <- fetch_set_genes(db, 1)[[1]][1:3]
#' hits <- overlap_sets(db, query)
#' hits
#' attr(hits, "universe_size")
#' # A background of your own, and a bound on the sizes of the sets tested:
#' background <- unique(unlist(fetch_set_genes(db, 1:10)))
#' overlap_sets(db, query, universe = background, max_size = 500)
#' @md
#' @export
overlap_sets <- function(db, genes, universe = NULL, collections = NULL, min_size = 1, max_size = Inf,
                         min_overlap = 1, type = NULL) {
  state <- db_state(db)
  check_bound(min_size, "min_size")
  check_bound(max_size, "max_size", infinite = TRUE)
  if (max_size < min_size) {
    arg_error("max_size", " is ", describe_value(max_size), ", below 'min_size' (", min_size, ")")
  }
  check_bound(min_overlap, "min_overlap")
  colls <- resolve_collections(state, collections)
  every <- length(colls) == nrow(state$collections)
  if (!is.null(type) && !identical(type, "number")) output_type(state, type)
  nsets <- nrow(state$sets)

  taken <- take_genes(state, genes, type, "genes")
  report_genes(taken, "query identifiers")
  query <- sort(unique(flat_genes(taken$matched)))
  out_type <- output_type(state, type, taken)
  in_colls <- state$sets$collection %in% colls

  memberships <- NULL
  if (is.null(universe)) {
    kind <- "default"
    members <- default_universe(state, colls, every)
    size_u <- state$sets$size
  } else if (is.numeric(universe) && !inherits(universe, "tarvo_gene_numbers")) {
    kind <- "number"
    if (length(universe) != 1L) {
      arg_error("universe", " is ", describe_value(universe), ", but a background is taken as gene ",
                "identifiers: pass identifiers that were read as numbers (such as Entrez IDs) as text, ",
                "as.character(universe), or mark gene numbers of the database as such, ",
                "gene_numbers(universe); a single number is the size of the universe")
    }
    if (is.na(universe) || universe != trunc(universe) || universe < 0 || is.infinite(universe)) {
      arg_error("universe", " should be NULL, gene identifiers, gene_numbers() or a single number of genes, ",
                "not ", describe_value(universe))
    }
    members <- NULL
    size_u <- state$sets$size
  } else {
    kind <- "background"
    background <- take_genes(state, universe, type, "universe")
    report_genes(background, "identifiers of the universe", how = "message")
    bg_genes <- sort(unique(flat_genes(background$matched)))
    bg <- background_universe(state, bg_genes, colls, every)
    report_narrowed_background(background, bg_genes, bg$genes)
    members <- bg$genes
    size_u <- bg$sizes
    memberships <- bg$memberships
  }

  if (is.null(members)) {
    used <- query
    outside <- integer(0)
    universe_size <- universe
  } else {
    inside <- query %in% members
    used <- query[inside]
    outside <- query[!inside]
    universe_size <- length(members)
  }
  tested <- which(in_colls & size_u >= min_size & size_u <= max_size)
  if (kind == "number") {
    too_big <- c(length(used), size_u[tested])
    if (length(too_big) && max(too_big) > universe_size) {
      arg_error("universe", " is ", describe_value(universe), ", fewer than ",
                if (length(used) > universe_size) paste0("the ", length(used), " query genes")
                else paste0("the ", max(size_u[tested]), " genes of set ", tested[which.max(size_u[tested])]))
    }
  }
  # The genes left out, named as they were given.
  flat <- flat_genes(taken$matched)
  # An identifier naming several genes outside the universe is named once.
  given_as <- unique(taken$query[rep.int(seq_along(taken$matched), lengths(taken$matched))][match(outside, flat)])
  if (length(outside)) {
    tarvo_message("tarvo_genes_left_out",
                  length(outside), " query gene", if (length(outside) > 1L) "s are" else " is",
                  if (kind == "default") " in no set of the collections tested" else " not in the universe",
                  " and left out: ", list_items(given_as),
                  fields = list(identifiers = given_as, genes = outside))
  }
  if (!length(used) && length(query)) {
    tarvo_warning("tarvo_no_query_genes", "no query gene is in the universe: nothing to test")
  } else if (!length(flat) && !length(taken$unmatched)) {
    tarvo_warning("tarvo_no_query_genes", "no query genes were given: nothing to test")
  }

  # Sets of the query genes tested, from their gene2set lines.
  if (is.null(memberships)) {
    lines <- db_index_lines(state, db_file("gene_sets"), used - 1L, upper = nsets)
  } else {
    lines <- memberships$lines[match(used, memberships$genes)]
  }
  pair_set <- flat_genes(lines)
  pair_gene <- rep.int(used, lengths(lines))
  keep <- pair_set %in% tested
  pair_set <- pair_set[keep]
  pair_gene <- pair_gene[keep]
  overlap <- tabulate(pair_set, nbins = nsets)[tested]

  n <- length(used)
  size <- size_u[tested]
  p <- if (n) stats::phyper(overlap - 1, size, universe_size - size, n, lower.tail = FALSE) else rep(1, length(tested))
  fdr <- stats::p.adjust(p, method = "BH")
  expected <- if (n) n * size / universe_size else rep(0, length(tested))
  report <- if (n) which(overlap >= min_overlap) else integer(0)
  report <- report[order(p[report], tested[report])]
  sets <- tested[report]
  by_set <- split(pair_gene, factor(pair_set, levels = sets))
  overlap_genes <- gene_lists_as(state, unname(by_set), out_type)

  out <- data.frame(
    set = sets, name = state$sets$name[sets], collection = collection_factor(state, state$sets$collection[sets]),
    size = as.integer(size[report]), overlap = as.integer(overlap[report]), expected = expected[report],
    fold_enrichment = overlap[report] / expected[report], p_value = p[report], fdr = fdr[report],
    stringsAsFactors = FALSE
  )
  out$genes <- if (length(sets)) overlap_genes else list()
  structure(out, class = c("tarvo_overlap", "data.frame"),
            universe_size = universe_size, universe = kind, num_query_genes = n,
            unmatched = taken$unmatched, outside_universe = given_as,
            collections = colls, collection_titles = collection_labels(state)[colls], all_collections = every,
            num_sets_tested = length(tested), type = out_type)
}

# Says how many genes of a background (`bg`, gene numbers) are in no set of
# the collections tested and so are not in the universe (`kept`).
report_narrowed_background <- function(background, bg, kept) {
  dropped <- setdiff(bg, kept)
  if (!length(dropped)) return(invisible(NULL))
  tarvo_message("tarvo_background_narrowed",
                count_of(length(dropped), "gene", "genes"), " of the background (of ", length(bg), " found in the ",
                "database) ", if (length(dropped) == 1L) "is" else "are", " in no set of the collections tested ",
                "and ", if (length(dropped) == 1L) "was" else "were", " dropped from the universe, which keeps ",
                count_of(length(kept), "gene", "genes"),
                fields = list(dropped = dropped, kept = length(kept)))
}

check_bound <- function(x, arg, infinite = FALSE) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x < 0 || (is.infinite(x) && !infinite)) {
    arg_error(arg, " should be a single non-negative number, not ", describe_value(x))
  }
}

# The genes in at least one set of the collections `colls`, in increasing
# order. For every collection they are the genes with a non-empty line in
# gene2set.tsv, which its range file tells without reading the lines; for
# some collections, the union of the set2gene.tsv lines of their sets.
default_universe <- function(state, colls, every) {
  key <- paste0("universe:", if (every) "all" else paste(colls, collapse = ","))
  if (!is.null(state$memo[[key]])) return(state$memo[[key]])
  if (every) {
    genes <- which(db_offsets(state, db_file("gene_sets"))$lengths > 0)
  } else {
    sets <- which(state$sets$collection %in% colls)
    genes <- sort(unique(flat_genes(set_gene_numbers(state, sets))))
  }
  genes <- as.integer(genes)
  state$memo[[key]] <- genes
  genes
}

# A background `bg` (gene numbers) narrowed to the genes in at least one
# set of the collections `colls`, with the size of every set within it.
# Reads whichever is smaller: the set2gene.tsv lines of the collections'
# sets, or the gene2set.tsv lines of the background's genes that are in any
# set at all. In the second case the lines are kept (`memberships`) for the
# query genes, which lie in the background.
background_universe <- function(state, bg, colls, every) {
  nsets <- nrow(state$sets)
  g2s <- db_offsets(state, db_file("gene_sets"))$lengths
  bg <- bg[g2s[bg] > 0]
  coll_sets <- which(state$sets$collection %in% colls)
  by_gene <- sum(g2s[bg] + 1)
  by_set <- if (length(coll_sets)) sum(db_offsets(state, db_file("set_genes"))$lengths[coll_sets] + 1) else 0
  sizes <- integer(nsets)
  if (by_gene <= by_set) {
    lines <- db_index_lines(state, db_file("gene_sets"), bg - 1L, upper = nsets)
    set <- flat_genes(lines)
    gene <- rep.int(bg, lengths(lines))
    keep <- if (every) rep(TRUE, length(set)) else set %in% coll_sets
    sizes <- tabulate(set[keep], nbins = nsets)
    genes <- sort(unique(gene[keep]))
    return(list(genes = genes, sizes = sizes, memberships = list(genes = bg, lines = lines)))
  }
  lists <- set_gene_numbers(state, coll_sets)
  set <- rep.int(coll_sets, lengths(lists))
  gene <- flat_genes(lists)
  keep <- gene %in% bg
  sizes <- tabulate(set[keep], nbins = nsets)
  list(genes = sort(unique(gene[keep])), sizes = sizes, memberships = NULL)
}

#' @rdname print.tarvo_sets
#' @export
print.tarvo_overlap <- function(x, n = 10L, width = getOption("width"), ...) {
  width <- max(20L, as.integer(width))
  total <- nrow(x)
  N <- attr(x, "universe_size")
  if (!is.null(N)) {
    rule <- switch(attr(x, "universe"),
                   default = "the genes in at least one set of the collections tested",
                   background = "the background given, within the sets of the collections tested",
                   number = "given as a number")
    colls <- attr(x, "collection_titles")
    tested <- if (isTRUE(attr(x, "all_collections"))) "all collections"
              else paste0("collection", if (length(colls) != 1L) "s", " ", list_items(colls, 5L))
    lines <- c(
      paste0("Overlap of ", attr(x, "num_query_genes"), " query genes with ", attr(x, "num_sets_tested"),
             " sets tested (", tested, ")"),
      paste0("Universe: ", format(N, scientific = FALSE), " genes, ", rule)
    )
    un <- attr(x, "unmatched")
    if (length(un)) lines <- c(lines, paste0("Unmatched identifiers (", length(un), "): ", list_items(un, 5L)))
    out <- attr(x, "outside_universe")
    if (length(out)) {
      lines <- c(lines, paste0("Query genes outside the universe (", length(out), "): ", list_items(out, 5L)))
    }
    cat(strwrap(lines, width = width, exdent = 2), sep = "\n")
  }
  cat(total, " set", if (total != 1L) "s", " reported\n", sep = "")
  if (!total) return(invisible(x))
  df <- utils::head(unclass_table(x), n)
  for (col in intersect(c("expected", "fold_enrichment", "p_value", "fdr"), names(df))) {
    df[[col]] <- signif(df[[col]], 3)
  }
  if (is.list(df$genes)) {
    df$genes <- vapply(df$genes, function(g) paste(g, collapse = ","), "")
  }
  # The columns that tell the answer, with short headers, leave room for
  # the names; the others stay in the data.
  hidden <- intersect(c("set", "collection", "expected"), names(df))
  df <- df[setdiff(names(df), hidden)]
  names(df)[names(df) == "fold_enrichment"] <- "fold"
  op <- options(width = width)
  on.exit(options(op))
  print(shorten_texts(df, width), ...)
  if (total > nrow(df)) cat("... ", total - nrow(df), " more; print(x, n = Inf) shows all\n", sep = "")
  if (length(hidden)) cat("Not shown: ", paste(hidden, collapse = ", "), "\n", sep = "")
  invisible(x)
}
