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
#' the 2 x 2 table. FDRs are adjusted p-values (Benjamini-Hochberg by
#' default, see `p_adjust`) over all sets tested (also those not reported
#' for lack of overlap).
#'
#' @section Many gene lists:
#' `genes` may be a named list of gene lists (clusters, up- and
#' down-regulated genes, time points): one call tests them all against the
#' same universe, looked up once, and reads the lines of their genes in one
#' pass. The result has a first column `list` (a factor of the lists' names,
#' in the order given), and the rows of each list are those that list's own
#' call would give. FDRs are adjusted within each list, as if each list had
#' been tested alone; the number of lists does not change them.
#'
#' @section Set sizes:
#' Only sets of `min_size` to `max_size` genes within the universe are
#' tested (and count in the FDR). The defaults, 10 and 500, are those of
#' clusterProfiler's `enricher()` and `compareCluster()`: a set of a few
#' genes can hardly reach significance and adds to the multiple testing,
#' and a set of thousands (a root of an ontology, such as "molecular
#' function") is near the whole universe and says little; the bounds also
#' make counts agree with what users of those tools see. Set `min_size = 1,
#' max_size = Inf` to test every set (as limma's `goana()` and, with
#' `minSize = 1`, fgsea's `fora()` do). The print method says how many sets
#' were left out by size.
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
#'     every gene measured in the experiment. By default (`narrow = TRUE`)
#'     it is narrowed, like the default, to the genes in at least one set of
#'     the collections tested, and set sizes are counted within it: a
#'     message of class
#'     `tarvo_background_narrowed` says how many background genes are in no
#'     such set and were dropped. Query genes outside it are left
#'     out, with a message; identifiers of the background that name no gene
#'     of the database, or several, are reported by a message. With
#'     `narrow = FALSE` the background is kept as given: its genes in no set
#'     tested stay in the universe (as limma's `goana()` and fgsea's
#'     `fora()` count them), so \eqn{N} is the number of the background's
#'     genes that the database knows.}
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
#' [gene_numbers()]: identifiers of any type of the database, or gene
#' numbers marked by `gene_numbers()`. With `type`, identifiers are looked
#' up in that type first, and those that name no gene there in the other
#' types, so Entrez IDs given with `type = "symbol"` find the same sets as
#' symbols would (and `type` decides for a string that is a name in two
#' types). A bare numeric vector is an
#' error. Query identifiers that name several genes count every gene they
#' name, and query identifiers that name no gene are left out, each with a
#' warning (for a background, with a message). A gene
#' given twice counts once. When no query gene is left to test, the result
#' has no rows, and a warning says why.
#'
#' @param db A database from [open_database()].
#' @param genes The query: gene identifiers (a character vector), or gene
#'   numbers marked by [gene_numbers()]; or a named list of such gene lists,
#'   tested in one call (see the section on many gene lists).
#' @param universe `NULL`, a background of gene identifiers (or
#'   [gene_numbers()]), or the number of genes of the universe; see the
#'   section on the universe.
#' @param collections The collections whose sets are tested, by number or
#'   title; `NULL` for all.
#' @param min_size,max_size The smallest and largest size (within the
#'   universe) of the sets tested, by default 10 and 500 (see the section on
#'   set sizes). Sets outside these bounds are not tested and do not count
#'   in the FDR.
#' @param min_overlap The smallest overlap of the sets reported (0 for every
#'   set tested).
#' @param type The identifier type in which to give the overlapping genes
#'   (and to look identifiers up first): by default the type in which most
#'   query identifiers (of each list) were found, the database's first type
#'   for genes given by number; `"number"` for gene numbers.
#' @param narrow For a background `universe`: `TRUE` (the default) narrows
#'   it to the genes in at least one set of the collections tested, `FALSE`
#'   keeps it as given. See the section on the universe.
#' @param p_adjust The method of [stats::p.adjust()] for the `fdr` column,
#'   any of `p.adjust.methods`: `"BH"` (Benjamini-Hochberg, the default),
#'   `"BY"`, `"holm"`, `"bonferroni"`, `"none"`, ...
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
#'   \item{p_value, fdr}{the p-value and the FDR (the p-value adjusted by
#'     `p_adjust`);}
#'   \item{GeneRatio, BgRatio, Count}{the same counts as other enrichment
#'     tools write them: `"k/n"` (overlap / query genes tested), `"K/N"`
#'     (size / universe) and the overlap;}
#'   \item{genes}{a list of the overlapping genes, as identifiers of `type`
#'     (or gene numbers). It saves as text: [utils::write.csv()] writes the
#'     genes of a set joined by `"/"`.}
#'   For many gene lists, a first column `list` names the list of each row.
#'   The attributes `universe_size` (\eqn{N}), `universe` (`"default"`,
#'   `"background"` or `"number"`), `num_query_genes` (\eqn{n}, the query
#'   genes tested), `unmatched` (the identifiers given that name no gene),
#'   `outside_universe` (the query genes left out of the universe, as they
#'   were given), `collections` (numbers) with their `collection_titles` and
#'   `all_collections` (whether every collection was tested),
#'   `num_sets_tested`, `sets_out_of_size` (the sets of the collections
#'   left out by `min_size` and `max_size`: `below` and `above`),
#'   `min_size`, `max_size`, `p_adjust`, `narrowed` and `type` record how the
#'   test was done, and `provenance` where it was done (see [provenance()]);
#'   for many gene lists `lists` names them, and `num_query_genes`,
#'   `unmatched`, `outside_universe` and `type` are given per list. The
#'   print method ([print.tarvo_overlap()]) shows them with the first rows;
#'   [plot.tarvo_overlap()] draws the result, [simplify_sets()] groups
#'   sets that share their genes, and [as_enrich_result()] hands it to
#'   enrichplot and clusterProfiler.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' query <- fetch_set_genes(db, 1)[[1]][1:3]
#' hits <- overlap_sets(db, query)
#' hits
#' attr(hits, "universe_size")
#' # A background of your own, and a bound on the sizes of the sets tested:
#' background <- unique(unlist(fetch_set_genes(db, 1:10)))
#' overlap_sets(db, query, universe = background, max_size = 200)
#' # Several lists at once:
#' lists <- list(first = query, second = fetch_set_genes(db, 2)[[1]][1:4])
#' overlap_sets(db, lists)
#' @md
#' @export
overlap_sets <- function(db, genes, universe = NULL, collections = NULL, min_size = 10, max_size = 500,
                         min_overlap = 1, type = NULL, narrow = TRUE, p_adjust = "BH") {
  state <- db_state(db)
  check_bound(min_size, "min_size")
  check_bound(max_size, "max_size", infinite = TRUE)
  if (max_size < min_size) {
    arg_error("max_size", " is ", describe_value(max_size), ", below 'min_size' (", min_size, ")")
  }
  check_bound(min_overlap, "min_overlap")
  check_flag(narrow, "narrow")
  p_adjust <- check_p_adjust(p_adjust)
  colls <- resolve_collections(state, collections)
  every <- length(colls) == nrow(state$collections)
  if (!is.null(type) && !identical(type, "number")) output_type(state, type)
  nsets <- nrow(state$sets)

  lists <- query_lists(genes)
  many <- lists$many
  lists <- lists$lists
  label <- function(i) if (many) paste0(" of list '", names(lists)[i], "'") else ""
  args <- if (many) paste0("genes[[\"", names(lists), "\"]]") else "genes"
  takens <- take_gene_lists(state, lists, type, args, fallback = TRUE)
  for (i in seq_along(takens)) report_genes(takens[[i]], paste0("query identifiers", label(i)))
  queries <- lapply(takens, function(taken) sort(unique(flat_genes(taken$matched))))
  in_colls <- state$sets$collection %in% colls

  u <- overlap_universe(state, universe, type, colls, every, narrow)
  kind <- u$kind
  members <- u$members
  size_u <- u$size_u
  memberships <- u$memberships
  universe_size <- if (is.null(members)) universe else length(members)
  tested <- which(in_colls & size_u >= min_size & size_u <= max_size)
  by_size <- c(below = sum(in_colls & size_u < min_size), above = sum(in_colls & size_u > max_size))

  used <- lapply(queries, function(q) if (is.null(members)) q else q[q %in% members])
  if (kind == "number") {
    too_big <- c(max(lengths(used), 0L), size_u[tested])
    if (length(too_big) && max(too_big) > universe_size) {
      arg_error("universe", " is ", describe_value(universe), ", fewer than ",
                if (max(lengths(used), 0L) > universe_size) paste0("the ", max(lengths(used)), " query genes")
                else paste0("the ", max(size_u[tested]), " genes of set ", tested[which.max(size_u[tested])]))
    }
  }

  # One read of the gene2set lines of every query gene of every list.
  all_used <- sort(unique(flat_genes(used)))
  all_lines <- if (is.null(memberships)) {
    db_index_lines(state, db_file("gene_sets"), all_used - 1L, upper = nsets)
  } else {
    memberships$lines[match(all_used, memberships$genes)]
  }

  parts <- lapply(seq_along(lists), function(i) {
    list_overlaps(state, takens[[i]], queries[[i]], used[[i]], all_lines[match(used[[i]], all_used)], kind,
                  tested, size_u, universe_size, min_overlap, type, p_adjust, label(i))
  })
  overlap_result(state, parts, lists, many, used, kind, universe_size, narrow, colls, every, tested, by_size,
                 min_size, max_size, p_adjust)
}

# The universe of a test, the same for every list (looked up once): its
# `kind` ("default", "number" or "background"), its genes (`members`, NULL
# for a number), the size of every set within it (`size_u`) and, for a
# background, the gene2set lines of its genes (`memberships`).
overlap_universe <- function(state, universe, type, colls, every, narrow) {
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
    background <- take_genes(state, universe, type, "universe", fallback = TRUE)
    report_genes(background, "identifiers of the universe", how = "message")
    bg_genes <- sort(unique(flat_genes(background$matched)))
    bg <- background_universe(state, bg_genes, colls, every)
    if (narrow) {
      report_narrowed_background(background, bg_genes, bg$genes)
      members <- bg$genes
    } else {
      # Genes of the background in no set tested stay: they are genes the
      # query could have come from, as goana and fora count them.
      members <- bg_genes
    }
    size_u <- bg$sizes
    memberships <- bg$memberships
  }
  list(kind = kind, members = members, size_u = size_u, memberships = memberships)
}

# The table of a test of one list or many, with what it was tested against
# as attributes.
overlap_result <- function(state, parts, lists, many, used, kind, universe_size, narrow, colls, every, tested,
                           by_size, min_size, max_size, p_adjust) {
  out <- bind_rows(lapply(parts, `[[`, "rows"))
  if (many) {
    out <- c(list(list = factor(rep.int(names(lists), vapply(parts, function(p) nrow(p$rows), 0L)),
                                levels = names(lists))), out)
  }
  out <- structure(out, row.names = .set_row_names(length(out[[1]])), class = "data.frame")
  out$genes <- gene_list_column(out$genes)
  pick <- function(field) {
    values <- lapply(parts, `[[`, field)
    if (many) stats::setNames(values, names(lists)) else values[[1]]
  }
  structure(out, class = c("tarvo_overlap", "data.frame"),
            universe_size = universe_size, universe = kind, narrowed = kind != "background" || narrow,
            num_query_genes = if (many) stats::setNames(vapply(used, length, 0L), names(lists)) else length(used[[1]]),
            unmatched = pick("unmatched"), outside_universe = pick("outside"),
            collections = colls, collection_titles = collection_labels(state)[colls], all_collections = every,
            num_sets_tested = length(tested), sets_out_of_size = by_size, min_size = min_size, max_size = max_size,
            p_adjust = p_adjust,
            type = if (many) stats::setNames(vapply(parts, `[[`, "", "type"), names(lists)) else parts[[1]]$type,
            lists = if (many) names(lists), provenance = db_provenance(state))
}

# The gene lists of a query: one vector of genes, or a named list of them.
query_lists <- function(genes) {
  if (!is.list(genes) || is.data.frame(genes)) return(list(lists = list(genes), many = FALSE))
  nm <- names(genes)
  if (!length(genes) || is.null(nm) || anyNA(nm) || !all(nzchar(nm)) || anyDuplicated(nm)) {
    arg_error("genes", " is ", describe_value(genes), ", but gene lists are taken as a list with one distinct, ",
              "non-empty name for each list (such as list(up = ..., down = ...))")
  }
  list(lists = genes, many = TRUE)
}

# The rows of one gene list: its overlaps with the sets `tested`, given
# the gene2set lines (`lines`) of its query genes in the universe (`used`).
list_overlaps <- function(state, taken, query, used, lines, kind, tested, size_u, universe_size, min_overlap,
                          type, p_adjust, label) {
  nsets <- nrow(state$sets)
  out_type <- output_type(state, type, taken)
  outside <- setdiff(query, used)
  # The genes left out, named as they were given.
  flat <- flat_genes(taken$matched)
  # An identifier naming several genes outside the universe is named once.
  given_as <- unique(taken$query[rep.int(seq_along(taken$matched), lengths(taken$matched))][match(outside, flat)])
  prefix <- if (nzchar(label)) paste0("list '", sub("^ of list '(.*)'$", "\\1", label), "': ") else ""
  if (length(outside)) {
    tarvo_message("tarvo_genes_left_out", prefix,
                  length(outside), " query gene", if (length(outside) > 1L) "s are" else " is",
                  if (kind == "default") " in no set of the collections tested" else " not in the universe",
                  " and left out: ", list_items(given_as),
                  fields = list(identifiers = given_as, genes = outside))
  }
  if (!length(used) && length(query)) {
    tarvo_warning("tarvo_no_query_genes", prefix, "no query gene is in the universe: nothing to test")
  } else if (!length(flat) && !length(taken$unmatched)) {
    tarvo_warning("tarvo_no_query_genes", prefix, "no query genes were given: nothing to test")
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
  fdr <- stats::p.adjust(p, method = p_adjust)
  expected <- if (n) n * size / universe_size else rep(0, length(tested))
  report <- if (n) which(overlap >= min_overlap) else integer(0)
  report <- report[order(p[report], tested[report])]
  sets <- tested[report]
  by_set <- split(pair_gene, factor(pair_set, levels = sets))
  overlap_genes <- gene_lists_as(state, unname(by_set), out_type)

  rows <- data.frame(
    set = sets, name = state$sets$name[sets], collection = collection_factor(state, state$sets$collection[sets]),
    size = as.integer(size[report]), overlap = as.integer(overlap[report]), expected = expected[report],
    fold_enrichment = overlap[report] / expected[report], p_value = p[report], fdr = fdr[report],
    GeneRatio = ratio_text(overlap[report], n), BgRatio = ratio_text(size[report], universe_size),
    Count = as.integer(overlap[report]),
    stringsAsFactors = FALSE
  )
  rows$genes <- if (length(sets)) overlap_genes else list()
  list(rows = rows, unmatched = taken$unmatched, outside = given_as, type = out_type)
}

# The columns of data frames of the same columns, one after the other, as a
# list: rbind() of many data frames costs more than the test.
bind_rows <- function(dfs) {
  cols <- lapply(names(dfs[[1]]), function(col) {
    v <- lapply(dfs, `[[`, col)
    if (is.factor(v[[1]])) {
      return(factor(unlist(lapply(v, as.character), use.names = FALSE), levels = levels(v[[1]])))
    }
    unlist(v, recursive = FALSE, use.names = FALSE)
  })
  stats::setNames(cols, names(dfs[[1]]))
}

# "k/n" for every k (none for none).
ratio_text <- function(k, n) {
  if (!length(k)) return(character(0))
  paste0(format(k, scientific = FALSE, trim = TRUE), "/", format(n, scientific = FALSE, trim = TRUE))
}

# The overlapping genes of a result: a list of gene vectors that saves as
# text (write.csv() and write.table() turn a column of a class into text
# with as.character()), genes joined by "/" as other enrichment tools
# write them.
gene_list_column <- function(x) structure(unclass(x), class = "tarvo_gene_lists")

#' @export
as.character.tarvo_gene_lists <- function(x, ...) {
  text <- vapply(unclass(x), function(g) paste(g, collapse = "/"), "", USE.NAMES = FALSE)
  # write.table() chooses the columns it quotes before it makes this one
  # text, so text holding a separator or a quote is quoted here as
  # write.csv() quotes: read.csv() reads it back whole.
  odd <- grepl("[,;\t\n\r\"]", text)
  text[odd] <- paste0("\"", gsub("\"", "\"\"", text[odd], fixed = TRUE), "\"")
  text
}

#' @export
format.tarvo_gene_lists <- function(x, ...) format(as.character.tarvo_gene_lists(x), ...)

#' @export
`[.tarvo_gene_lists` <- function(x, i) {
  if (missing(i)) return(x)
  # Data frames subset their columns by numbers, TRUE and FALSE, or names.
  if (!(is.numeric(i) || is.logical(i) || is.character(i)) || is.object(i) || !is.null(dim(i))) {
    arg_error("i", " should select gene lists by position (numbers, TRUE and FALSE, or names), not ",
              describe_value(i))
  }
  gene_list_column(unclass(x)[i])
}

#' @export
print.tarvo_gene_lists <- function(x, ...) {
  print(unclass(x), ...)
  invisible(x)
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
  check_table_class(x, "a table of overlaps")
  n <- check_rows(n)
  width <- check_width(width)
  total <- nrow(x)
  N <- attr(x, "universe_size")
  lists <- attr(x, "lists")
  if (!is.null(N)) {
    rule <- switch(attr(x, "universe"),
                   default = "the genes in at least one set of the collections tested",
                   background = if (isFALSE(attr(x, "narrowed"))) "the background as given"
                                else "the background given, within the sets of the collections tested",
                   number = "given as a number")
    colls <- attr(x, "collection_titles")
    tested <- if (isTRUE(attr(x, "all_collections"))) "all collections"
              else paste0("collection", if (length(colls) != 1L) "s", " ", list_items(colls, 5L))
    nq <- attr(x, "num_query_genes")
    query <- if (is.null(lists)) paste0(nq, " query genes")
             else paste0(length(lists), " gene lists (", paste0(names(nq), ": ", nq, collapse = ", "), " genes)")
    lines <- c(
      paste0("Overlap of ", query, " with ", attr(x, "num_sets_tested"), " sets tested (", tested, ")"),
      paste0("Universe: ", format(N, scientific = FALSE), " genes, ", rule)
    )
    by_size <- attr(x, "sets_out_of_size")
    if (!is.null(by_size) && sum(by_size)) {
      lines <- c(lines, paste0("Left out by size: ", paste(c(
        if (by_size[["below"]]) paste0(by_size[["below"]], " set", if (by_size[["below"]] != 1) "s",
                                       " of fewer than ", attr(x, "min_size"), " genes"),
        if (by_size[["above"]]) paste0(by_size[["above"]], " set", if (by_size[["above"]] != 1) "s",
                                       " of more than ", attr(x, "max_size"), " genes")), collapse = " and "),
        " in the universe (min_size, max_size)"))
    }
    flat <- function(v) unique(unlist(v, use.names = FALSE))
    un <- flat(attr(x, "unmatched"))
    if (length(un)) lines <- c(lines, paste0("Unmatched identifiers (", length(un), "): ", list_items(un, 5L)))
    out <- flat(attr(x, "outside_universe"))
    if (length(out)) {
      lines <- c(lines, paste0("Query genes outside the universe (", length(out), "): ", list_items(out, 5L)))
    }
    method <- attr(x, "p_adjust")
    if (!is.null(method) && method != "BH") lines <- c(lines, paste0("fdr: p-values adjusted by \"", method, "\""))
    cat(strwrap(lines, width = width, exdent = 2), provenance_line(x, width), sep = "\n")
  }
  cat(total, " set", if (total != 1L) "s", " reported", if (!is.null(lists)) " (rows of all lists)", "\n", sep = "")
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
  hidden <- intersect(c("set", "collection", "expected", "GeneRatio", "BgRatio", "Count", "stands_for"), names(df))
  df <- df[setdiff(names(df), hidden)]
  names(df)[names(df) == "fold_enrichment"] <- "fold"
  op <- options(width = width)
  on.exit(options(op))
  print_passing_on(shorten_texts(df, width, first = c("description", "genes", "stands_for")), ...)
  if (total > nrow(df)) cat("... ", total - nrow(df), " more; print(x, n = Inf) shows all\n", sep = "")
  if (length(hidden)) cat(strwrap(paste0("Not shown: ", paste(hidden, collapse = ", ")), width = width, exdent = 2),
                          sep = "\n")
  invisible(x)
}
