# Over-representation tests of overlap_sets(): p-values against phyper() and
# fisher.test() on hand-built cases, the universe rules, and the form of the
# result when there is nothing to test.

# The genes G1, G2, G5, G6, G13 and G26 of the fixture; G26 is in no set.
# The fixture's sets hold 4 to 8 genes, fewer than the default min_size of
# 10: the tests of counting ask for every size.
query <- c("G1", "G2", "G5", "G6", "G13", "G26")

test_that("p-values match phyper and fisher.test, with BH over the sets tested", {
  db <- genesets_db()
  expect_message(res <- overlap_sets(db, query, min_size = 1), "1 query gene is in no set of the collections tested and left out: 'G26'")
  # Universe: genes 1 to 25; query genes used: 1, 2, 5, 6, 13.
  k <- c(A1 = 4, A2 = 2, A3 = 1, B1 = 2, B2 = 0)
  K <- c(A1 = 8, A2 = 8, A3 = 4, B1 = 8, B2 = 5)
  p <- phyper(k - 1, K, 25 - K, 5, lower.tail = FALSE)
  for (s in names(k)) expect_equal(p[[s]], fisher_p(k[[s]], K[[s]], 25, 5), info = s)
  fdr <- p.adjust(p, "BH")
  reported <- names(k)[k > 0][order(p[k > 0], which(k > 0))]
  expect_identical(res$name, reported)
  expect_identical(res$set, match(reported, names(k)))
  # Collections by title; their numbers when asked.
  expect_identical(as.character(res$collection), unname(c(A1 = "Alpha", A2 = "Alpha", A3 = "Alpha", B1 = "Beta")[reported]))
  expect_identical(levels(res$collection), c("Alpha", "Beta"))
  expect_identical(as.integer(res$collection), unname(c(A1 = 1L, A2 = 1L, A3 = 1L, B1 = 2L)[reported]))
  expect_identical(res$size, as.integer(K[reported]))
  expect_identical(res$overlap, as.integer(k[reported]))
  expect_equal(res$expected, unname(5 * K[reported] / 25))
  expect_equal(res$fold_enrichment, unname(k[reported] / (5 * K[reported] / 25)))
  expect_equal(res$p_value, unname(p[reported]))
  expect_equal(res$fdr, unname(fdr[reported]))
  expect_identical(res$genes[[match("A1", res$name)]], c("G1", "G2", "G5", "G6"))
  expect_identical(res$genes[[match("B1", res$name)]], c("G1", "G2"))
  expect_identical(attr(res, "universe_size"), 25L)
  expect_identical(attr(res, "universe"), "default")
  expect_identical(attr(res, "num_query_genes"), 5L)
  expect_identical(attr(res, "outside_universe"), "G26")
  expect_identical(attr(res, "unmatched"), character(0))
  expect_identical(attr(res, "num_sets_tested"), 5L)
  expect_identical(attr(res, "collections"), 1:2)
  expect_s3_class(res, c("tarvo_overlap", "data.frame"))

  # min_overlap = 0 reports every set tested; size bounds choose the sets
  # tested, and the FDR is over those alone.
  all <- suppressMessages(overlap_sets(db, query, min_overlap = 0, min_size = 1))
  expect_setequal(all$name, names(k))
  bounded <- suppressMessages(overlap_sets(db, query, min_size = 5, max_size = 8, min_overlap = 0))
  tested <- c("A1", "A2", "B1", "B2")
  expect_setequal(bounded$name, tested)
  expect_equal(bounded$fdr, unname(p.adjust(p[tested], "BH")[bounded$name]))
  expect_identical(attr(bounded, "num_sets_tested"), 4L)
  expect_identical(nrow(suppressMessages(overlap_sets(db, query, max_size = 4, min_size = 1))), 1L)
})

test_that("the universe rule changes the answer: tested collections, background or number", {
  db <- genesets_db()
  p_of <- function(res, set) res$p_value[res$name == set]
  default <- suppressMessages(overlap_sets(db, query, min_size = 1))

  # Only collection Alpha: the universe is genes 1 to 16.
  alpha <- suppressMessages(overlap_sets(db, query, collections = "Alpha", min_size = 1))
  expect_identical(attr(alpha, "universe_size"), 16L)
  expect_identical(alpha$name, c("A1", "A2", "A3")[order(phyper(c(3, 1, 0), c(8, 8, 4), 16 - c(8, 8, 4), 5,
                                                                 lower.tail = FALSE))])
  expect_equal(p_of(alpha, "A1"), fisher_p(4, 8, 16, 5))
  expect_equal(alpha$fdr, p.adjust(alpha$p_value, "BH"))
  expect_identical(suppressMessages(overlap_sets(db, query, collections = 1, min_size = 1)), alpha)
  # Beta alone: G5, G6 and G13 are outside its genes.
  expect_message(beta <- overlap_sets(db, query, collections = 2, min_size = 1), "4 query genes are in no set")
  expect_identical(attr(beta, "outside_universe"), c("G5", "G6", "G13", "G26"))
  expect_equal(p_of(beta, "B1"), fisher_p(2, 8, 13, 2))

  # A number: every query gene found counts, sets count all their genes.
  expect_silent(numbered <- overlap_sets(db, query, universe = 30, min_size = 1))
  expect_identical(attr(numbered, "num_query_genes"), 6L)
  expect_equal(p_of(numbered, "A1"), fisher_p(4, 8, 30, 6))
  # Every gene of the database as universe makes A1 look more enriched.
  expect_lt(p_of(overlap_sets(db, query[-6], universe = 30, min_size = 1), "A1"), p_of(default, "A1"))

  # A background: narrowed to the genes in tested sets (G26 is in none);
  # set sizes are counted within it. "NOPE" names no gene.
  background <- c(paste0("G", 1:10), "G26", "NOPE")
  narrowed <- expect_message(
    expect_message(expect_message(bg <- overlap_sets(db, query, universe = background, min_size = 1),
                                  "1 of the 12 identifiers of the universe name no gene"),
                   "2 query genes are not in the universe and left out: 'G13', 'G26'", class = "tarvo_genes_left_out"),
    class = "tarvo_background_narrowed")
  expect_s3_class(narrowed, "tarvo_message")
  expect_match(conditionMessage(narrowed), paste("1 gene of the background (of 11 found in the database) is in no set",
                                                 "of the collections tested and was dropped from the universe, which",
                                                 "keeps 10 genes"), fixed = TRUE)
  expect_identical(narrowed$dropped, 26L)
  expect_identical(attr(bg, "universe"), "background")
  expect_identical(attr(bg, "universe_size"), 10L)
  expect_identical(attr(bg, "num_sets_tested"), 3L)
  expect_identical(bg$name, c("A1", "B1", "A2"))
  expect_identical(bg$size, c(8L, 4L, 6L))
  expect_equal(bg$p_value, c(fisher_p(4, 8, 10, 4), fisher_p(2, 4, 10, 4), fisher_p(2, 6, 10, 4)))
  # The same background by number, and within collection Beta alone.
  same <- suppressMessages(overlap_sets(db, query, universe = gene_numbers(c(1:10, 26L)), min_size = 1))
  expect_identical(same$p_value, bg$p_value)
  expect_message(beta_bg <- suppressMessages(overlap_sets(db, query, universe = background, collections = "Beta", min_size = 1),
                                             classes = c("tarvo_genes_left_out", "tarvo_unmatched_genes")),
                 "7 genes of the background (of 11 found in the database) are in no set of the collections tested",
                 fixed = TRUE, class = "tarvo_background_narrowed")
  expect_identical(attr(beta_bg, "universe_size"), 4L)
  expect_identical(beta_bg$name, "B1")
  expect_equal(beta_bg$p_value, 1)
})

test_that("enrichment over a larger database matches a count by brute force", {
  db <- open_database(file.path(query_www(), "qdb", ""))
  sets <- fetch_sets(db)
  members <- unname(fetch_set_genes(db, sets$set, type = "number"))
  set.seed(5)
  query <- sample(1500L, 80L)
  background <- sample(1500L, 900L)
  cases <- list(
    list(collections = NULL, universe = NULL),
    list(collections = c(1L, 3L), universe = NULL),
    list(collections = NULL, universe = background),
    list(collections = 2L, universe = background)
  )
  for (case in cases) {
    colls <- if (is.null(case$collections)) 1:3 else case$collections
    in_colls <- as.integer(sets$collection) %in% colls
    universe <- sort(unique(unlist(members[in_colls])))
    if (!is.null(case$universe)) universe <- intersect(universe, case$universe)
    size <- vapply(members, function(g) sum(g %in% universe), 0L)
    used <- intersect(query, universe)
    overlap <- vapply(members, function(g) sum(g %in% used), 0L)
    tested <- which(in_colls & size >= 1)
    p <- phyper(overlap[tested] - 1, size[tested], length(universe) - size[tested], length(used), lower.tail = FALSE)
    res <- suppressMessages(overlap_sets(db, gene_numbers(query), collections = case$collections, min_overlap = 0,
                                         universe = if (is.null(case$universe)) NULL else gene_numbers(case$universe),
                                         type = "number", min_size = 1, max_size = Inf))
    info <- paste(deparse(case$collections), is.null(case$universe))
    expect_identical(attr(res, "universe_size"), length(universe), info = info)
    expect_identical(attr(res, "num_query_genes"), length(used), info = info)
    expect_identical(sort(res$set), tested, info = info)
    expect_false(is.unsorted(res$p_value), info = info)
    res <- res[order(res$set), ]
    expect_identical(res$size, size[tested], info = info)
    expect_identical(res$overlap, overlap[tested], info = info)
    expect_equal(res$p_value, p, info = info)
    expect_equal(res$fdr, p.adjust(p, "BH"), info = info)
    expect_identical(unclass(res$genes), lapply(members[tested], function(g) g[g %in% used]), info = info)
  }
})

test_that("a background is read from either file with the same result", {
  db <- open_database(file.path(query_www(), "qdb", ""))
  state <- db$state
  members <- unname(fetch_set_genes(db, fetch_sets(db)$set, type = "number"))
  collection <- as.integer(fetch_sets(db)$collection)
  set.seed(9)
  # A few genes are cheaper to read by gene, the genes of a small collection
  # by set.
  for (case in list(list(bg = sort(sample(1500L, 5L)), colls = 1:3, by_gene = TRUE),
                    list(bg = sort(sample(1500L, 20L)), colls = 3L, by_gene = TRUE),
                    list(bg = 1:1500, colls = 3L, by_gene = FALSE),
                    list(bg = sort(sample(1500L, 1400L)), colls = c(1L, 3L), by_gene = FALSE))) {
    got <- tarvo:::background_universe(state, case$bg, case$colls, identical(case$colls, 1:3))
    expect_identical(is.null(got$memberships), !case$by_gene)
    in_colls <- collection %in% case$colls
    universe <- intersect(sort(unique(unlist(members[in_colls]))), case$bg)
    expect_identical(got$genes, universe)
    expect_identical(got$sizes[in_colls], vapply(members[in_colls], function(g) sum(g %in% universe), 0L))
  }
})

test_that("identifiers are counted as the rules say, and genes come back in the query's type", {
  db <- genesets_db()
  # "SHARED" names gene 12 (in A2) and gene 30 (in no set): a warning, and
  # gene 30 is left out of the universe.
  expect_warning(expect_message(res <- overlap_sets(db, c("SHARED", "G5"), min_size = 1), "'SHARED'"),
                 class = "tarvo_ambiguous_genes")
  expect_identical(attr(res, "num_query_genes"), 2L)
  expect_identical(res$genes[[match("A2", res$name)]], c("G5", "G12"))
  # Both its genes outside Beta's sets: 'SHARED' is named once.
  left <- expect_message(suppressWarnings(overlap_sets(db, c("SHARED", "G1"), collections = "Beta", min_size = 1)),
                         class = "tarvo_genes_left_out")
  expect_identical(left$identifiers, "SHARED")
  expect_identical(left$genes, c(12L, 30L))
  # A gene given twice, or by two identifiers, counts once.
  once <- overlap_sets(db, c("G5", "G5", "1005"), min_size = 1)
  expect_identical(attr(once, "num_query_genes"), 1L)
  # The genes come back in the type most query identifiers were found in.
  entrez <- overlap_sets(db, c("1005", "1006", "G7"), min_size = 1)
  expect_identical(attr(entrez, "type"), "entrez")
  expect_identical(entrez$genes[[1]], c("1005", "1006", "1007"))
  # Entrez IDs given with symbols asked for find the same genes and sets as
  # symbols do; a type chooses among the names a string has in two types
  # ("1009" is a symbol of gene 7 and the Entrez ID of gene 9).
  expect_silent(symbols <- overlap_sets(db, c("1005", "G6"), type = "symbol", min_size = 1))
  expect_identical(symbols, overlap_sets(db, c("G5", "G6"), type = "symbol", min_size = 1), ignore_attr = "provenance")
  expect_identical(symbols$genes[[1]], c("G5", "G6"))
  expect_identical(overlap_sets(db, "1009", type = "symbol", min_size = 1)$genes[[1]], "G7")
  expect_identical(overlap_sets(db, "1009", type = "entrez", min_size = 1)$genes[[1]], "1009")
  expect_warning(overlap_sets(db, "1009", min_size = 1), class = "tarvo_ambiguous_genes")
  expect_identical(overlap_sets(db, gene_numbers(5:6), min_size = 1)$genes[[1]], c("G5", "G6"))
  expect_identical(overlap_sets(db, c("G5", "G6"), type = "number", min_size = 1)$genes[[1]], 5:6)
})

test_that("nothing to test gives an empty result of the usual form, with a warning", {
  db <- genesets_db()
  full <- overlap_sets(db, c("G1", "G5"), min_size = 1)
  form <- vapply(full, function(x) class(x)[1], "")
  cases <- list(
    list(quote(overlap_sets(db, character(0), min_size = 1)), "no query genes were given"),
    list(quote(overlap_sets(db, gene_numbers(integer(0)), min_size = 1)), "no query genes were given"),
    list(quote(overlap_sets(db, "NOTAGENE", min_size = 1)), "none of the 1 query identifiers names a gene"),
    list(quote(overlap_sets(db, c(NA, ""), min_size = 1)), "none of the 2 query identifiers names a gene"),
    list(quote(overlap_sets(db, "G26", min_size = 1)), "no query gene is in the universe"),
    list(quote(overlap_sets(db, "G1", universe = "NOPE", min_size = 1)), "no query gene is in the universe")
  )
  for (case in cases) {
    expect_warning(res <- suppressMessages(eval(case[[1]])), case[[2]], info = deparse(case[[1]]))
    expect_identical(nrow(res), 0L)
    expect_identical(vapply(res, function(x) class(x)[1], ""), form, info = deparse(case[[1]]))
    expect_s3_class(res, "tarvo_overlap")
    expect_output(print(res), "0 sets reported")
  }
  expect_identical(attr(suppressWarnings(overlap_sets(db, "NOTAGENE", min_size = 1)), "unmatched"), "NOTAGENE")
})

test_that("unusable arguments are argument errors naming the argument", {
  db <- genesets_db()
  cases <- list(
    list(quote(overlap_sets(db, "G1", universe = 5, min_size = 1)), "universe", "fewer than the 8 genes of set 1"),
    list(quote(overlap_sets(db, paste0("G", 1:8), universe = 7, max_size = 6, min_size = 1)), "universe", "fewer than the 8 query genes"),
    list(quote(overlap_sets(db, "G1", universe = -1, min_size = 1)), "universe", "single number of genes"),
    list(quote(overlap_sets(db, "G1", universe = list("G1"), min_size = 1)), "universe", "gene identifiers"),
    list(quote(overlap_sets(db, "G1", collections = "Gamma", min_size = 1)), "collections", "'Gamma', which is no collection"),
    list(quote(overlap_sets(db, "G1", collections = 3, min_size = 1)), "collections", "collection numbers from 1 to 2"),
    list(quote(overlap_sets(db, "G1", min_size = -1)), "min_size", "non-negative"),
    list(quote(overlap_sets(db, "G1", min_size = 5, max_size = 4)), "max_size", "below 'min_size'"),
    list(quote(overlap_sets(db, "G1", min_overlap = NA, min_size = 1)), "min_overlap", "non-negative"),
    list(quote(overlap_sets(list(), "G1", min_size = 1)), "db", "should be a database")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, "tarvo_argument_error")
    expect_identical(err$arg, case[[2]], info = deparse(case[[1]]))
    expect_match(conditionMessage(err), case[[3]], fixed = TRUE, info = deparse(case[[1]]))
  }
})

test_that("the result prints its universe and query counts, and a few shortened rows", {
  db <- genesets_db()
  res <- suppressWarnings(suppressMessages(overlap_sets(db, c(query, "NOPE"), min_size = 1)))
  out <- capture.output(print(res, n = 2, width = 60))
  text <- gsub("\\s+", " ", paste(out, collapse = " "))
  expect_output(print(suppressMessages(overlap_sets(db, query, collections = "Beta", min_size = 1))),
                "Overlap of 2 query genes with 2 sets tested (collection 'Beta')", fixed = TRUE)
  for (part in c("Overlap of 5 query genes with 5 sets tested (all collections)",
                 "Universe: 25 genes, the genes in at least one set of the collections tested",
                 "Unmatched identifiers (1): 'NOPE'", "Query genes outside the universe (1): 'G26'",
                 "4 sets reported", "... 2 more; print(x, n = Inf) shows all")) {
    expect_match(text, part, fixed = TRUE)
  }
  expect_true(all(nchar(out) <= 60))
  # Only the first two rows (A1 and A2, in order of p-value).
  expect_match(text, " A1 .* A2 ")
  expect_false(grepl(" (A3|B1) ", text))
  # The data stay whole.
  expect_identical(res$genes[[1]], c("G1", "G2", "G5", "G6"))
})

# A result's rows as a plain data frame, for comparing rows alone.
rows_of <- function(x) {
  attributes(x) <- attributes(x)[c("names", "row.names")]
  x$genes <- unclass(x$genes)
  class(x) <- "data.frame"
  rownames(x) <- NULL
  x
}

test_that("many gene lists in one call give each list's own rows, with one read of the universe and the lines", {
  db <- open_database(file.path(query_www(), "qdb", ""))
  set.seed(11)
  lists <- list(first = paste0("G", sample(1500L, 60L)), second = paste0("G", sample(1500L, 250L)),
                entrez = as.character(100000L + sample(1500L, 30L)), few = c("G1", "NOPE"),
                empty = character(0))
  background <- paste0("G", sample(1500L, 1000L))
  cases <- list(list(), list(collections = 2:3), list(universe = background),
                list(universe = background, narrow = FALSE), list(universe = 2000), list(max_size = 40, min_size = 20))
  reads <- new.env()
  trace("db_index_lines", where = asNamespace("tarvo"), print = FALSE,
        tracer = substitute(assign("n", e$n + 1, envir = e), list(e = reads)))
  on.exit(untrace("db_index_lines", where = asNamespace("tarvo")))
  for (case in cases) {
    info <- deparse(case)
    reads$n <- 0
    many <- suppressWarnings(suppressMessages(do.call(overlap_sets, c(list(db, lists), case))))
    # The universe's lines and the query genes' lines: one read each, for
    # every list together.
    expect_lte(reads$n, 2, label = info)
    expect_identical(levels(many$list), names(lists), info = info)
    expect_identical(names(many)[1], "list", info = info)
    for (name in names(lists)) {
      one <- suppressWarnings(suppressMessages(do.call(overlap_sets, c(list(db, lists[[name]]), case))))
      part <- many[many$list == name, -1]
      expect_identical(rows_of(part), rows_of(one), info = paste(info, name))
      for (a in c("num_query_genes", "unmatched", "outside_universe", "type")) {
        expect_identical(attr(many, a)[[name]], attr(one, a), info = paste(info, name, a))
      }
    }
    for (a in c("universe_size", "num_sets_tested", "sets_out_of_size")) {
      expect_identical(attr(many, a), attr(one, a), info = paste(info, a))
    }
  }
  # Per-list messages and warnings name their list.
  expect_warning(suppressMessages(overlap_sets(db, lists["empty"])), "list 'empty': no query genes were given")
  expect_warning(overlap_sets(db, lists["few"]), "1 of the 2 query identifiers of list 'few' name no gene")
  many <- suppressWarnings(suppressMessages(overlap_sets(db, lists)))
  text <- gsub("\\s+", " ", paste(capture.output(print(many)), collapse = " "))
  tested <- paste0(names(lists), ": ", attr(many, "num_query_genes"), collapse = ", ")
  expect_match(text, paste0("Overlap of 5 gene lists (", tested, " genes) with"), fixed = TRUE)
  # Lists must be told apart by name.
  for (bad in list(list(c("G1", "G2")), list(a = "G1", a = "G2"), list(a = "G1", "G2"), list())) {
    expect_error(overlap_sets(db, bad), "one distinct, non-empty name for each list", class = "tarvo_argument_error")
  }
  err <- expect_error(overlap_sets(db, list(a = "G1", b = 5)), class = "tarvo_argument_error")
  expect_identical(err$arg, "genes[[\"b\"]]")
})

test_that("narrow = FALSE keeps the background as given: the hypergeometric test by hand", {
  db <- genesets_db()
  background <- c(paste0("G", 1:10), "G26", "G27", "NOPE")
  # Query gene G13 is outside the background; G26 is in it and in no set.
  expect_silent(res <- suppressMessages(overlap_sets(db, query, universe = background, narrow = FALSE,
                                                     min_size = 1, min_overlap = 0),
                                        classes = c("tarvo_genes_left_out", "tarvo_unmatched_genes")))
  # Universe: G1 to G10, G26, G27 (12 genes); query genes G1, G2, G5, G6, G26.
  K <- c(A1 = 8, A2 = 6, B1 = 4)
  k <- c(A1 = 4, A2 = 2, B1 = 2)
  p <- phyper(k - 1, K, 12 - K, 5, lower.tail = FALSE)
  expect_identical(attr(res, "universe_size"), 12L)
  expect_identical(attr(res, "num_query_genes"), 5L)
  expect_false(attr(res, "narrowed"))
  expect_identical(res$name, names(k)[order(p, c(1, 2, 4))])
  expect_equal(res$p_value, unname(p[res$name]))
  expect_equal(res$fdr, unname(p.adjust(p, "BH")[res$name]))
  expect_identical(res$size, as.integer(K[res$name]))
  expect_output(print(res), "Universe: 12 genes, the background as given")
  # Narrowed (the default), the same background has 10 genes.
  narrowed <- suppressMessages(overlap_sets(db, query, universe = background, min_size = 1))
  expect_identical(attr(narrowed, "universe_size"), 10L)
})

test_that("size limits choose the sets tested, and the print method says how many were left out", {
  db <- open_database(file.path(query_www(), "qdb", ""))
  sizes <- fetch_sets(db)$size
  query <- paste0("G", 1:300)
  res <- suppressMessages(overlap_sets(db, query, min_overlap = 0))
  expect_identical(attr(res, "num_sets_tested"), sum(sizes >= 10 & sizes <= 500))
  expect_true(all(res$size >= 10 & res$size <= 500))
  expect_identical(attr(res, "sets_out_of_size"), c(below = sum(sizes < 10), above = 0L))
  expect_output(print(res), paste0("Left out by size: ", sum(sizes < 10), " sets of fewer than 10 genes in the universe"))
  bounded <- suppressMessages(overlap_sets(db, query, min_size = 20, max_size = 30, min_overlap = 0))
  expect_true(all(bounded$size >= 20 & bounded$size <= 30))
  expect_identical(attr(bounded, "sets_out_of_size"), c(below = sum(sizes < 20), above = sum(sizes > 30)))
  # Sizes count within the universe: a background makes sets smaller.
  bg <- suppressMessages(overlap_sets(db, query, universe = paste0("G", 1:700), min_overlap = 0))
  expect_true(all(bg$size >= 10 & bg$size <= 500))
  expect_gt(attr(bg, "sets_out_of_size")[["below"]], sum(sizes < 10))
  # The fixture's sets are all smaller than the default bound.
  small <- genesets_db()
  expect_output(print(overlap_sets(small, c("G1", "G2"))), "Left out by size: 5 sets of fewer than 10 genes")
})

test_that("p_adjust takes every method of p.adjust()", {
  db <- genesets_db()
  p <- suppressMessages(overlap_sets(db, query, min_size = 1, min_overlap = 0))
  p <- p[order(p$set), ]
  for (method in p.adjust.methods) {
    res <- suppressMessages(overlap_sets(db, query, min_size = 1, min_overlap = 0, p_adjust = method))
    res <- res[order(res$set), ]
    expect_equal(res$fdr, p.adjust(p$p_value, method), info = method)
    expect_identical(attr(res, "p_adjust"), method)
  }
  expect_output(print(suppressMessages(overlap_sets(db, query, min_size = 1, p_adjust = "bonferroni"))),
                "fdr: p-values adjusted by \"bonferroni\"", fixed = TRUE)
  for (bad in list("fdr2", NA_character_, c("BH", "BY"), 1)) {
    expect_error(overlap_sets(db, query, p_adjust = bad), "'p_adjust' should be one of 'holm'",
                 class = "tarvo_argument_error")
  }
  expect_error(overlap_sets(db, query, narrow = NA), "'narrow' should be TRUE or FALSE", class = "tarvo_argument_error")
})

test_that("p-values agree with limma's kegga() on the same sets, one list or several, narrowed or not", {
  skip_if_not_installed("limma")
  db <- open_database(file.path(query_www(), "qdb", ""))
  pathways <- as_term_to_gene(db, type = "symbol")[, c("gene", "term")]
  set.seed(3)
  lists <- list(up = paste0("G", sample(1500L, 80L)), down = paste0("G", sample(1500L, 40L)))
  background <- paste0("G", sample(1500L, 1100L))
  for (narrow in c(TRUE, FALSE)) {
    ours <- suppressMessages(overlap_sets(db, lists, universe = background, narrow = narrow, min_size = 1,
                                          max_size = Inf, min_overlap = 0))
    theirs <- limma::kegga(lists, universe = background, restrict.universe = narrow, gene.pathway = pathways,
                           pathway.names = data.frame(id = unique(pathways$term), name = unique(pathways$term)))
    for (name in names(lists)) {
      part <- ours[ours$list == name, ]
      expect_equal(part$p_value, theirs[part$name, paste0("P.", name)], tolerance = 1e-10,
                   info = paste(narrow, name))
      expect_identical(part$size, as.integer(theirs[part$name, "N"]), info = paste(narrow, name))
      expect_identical(part$overlap, as.integer(theirs[part$name, name]), info = paste(narrow, name))
    }
  }
})
