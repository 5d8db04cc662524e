# What a scientist does with an enrichment result: group the sets that say
# the same thing, draw it, and hand it to the Bioconductor tools.

#' Group the sets of a result that share their genes
#'
#' Nearby terms of an ontology, and identical sets in any collection, fill
#' the top of an enrichment result with one finding told many times.
#' `simplify_sets()` groups the reported sets by the genes they share, keeps
#' the best set of each group, and says which sets each kept set stands for.
#' No ontology graph is needed, so it works for every collection.
#'
#' Sets are taken from the best (the lowest p-value, then the lowest set
#' number) to the worst. A set is kept unless a set kept before it holds at
#' least `cutoff` of its genes; then it joins the group of that kept set
#' (of the one that holds the largest share of its genes, the best of those
#' on a tie). So no set is left out without a kept set that shares at least
#' `cutoff` of its genes, more than half since `cutoff` is above 0.5, and
#' sets with the same genes always collapse into one. Groups are formed
#' within each gene list of a many-list result.
#'
#' The genes compared are the sets' whole gene lists, read from `db` (the
#' database the result was computed from): a term of an ontology joins its
#' parent term when most of its genes are there. With `db = NULL` the
#' overlapping genes of each set (its query genes) are compared instead,
#' which needs no database but groups more: with a short query, a set
#' whose one overlapping gene is in a better set joins it. Sets with no
#' genes to compare are kept as they are.
#'
#' @param x A result of [overlap_sets()].
#' @param db The database `x` was computed from, whose sets' genes are
#'   compared; `NULL` to compare the overlapping genes of the result alone.
#' @param cutoff The share of a set's genes that a kept set must hold for
#'   the set to join its group: above 0.5, at most 1.
#'
#' @return `x` with the kept sets only, in the same order, and two more
#'   columns: `num_grouped` (the number of sets the kept set stands for,
#'   itself included) and `stands_for` (the names of the other sets of its
#'   group, joined by `"; "`, best first; `""` for none). The attribute
#'   `grouped` is a data frame of the sets left out: their `set` and
#'   `name` (and `list`), the `kept_set` and `kept_name` that stands for
#'   each, and `shared`, the share of its genes the kept set holds.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' query <- unique(unlist(fetch_set_genes(db, c(1, 5))))[1:40]
#' res <- overlap_sets(db, query, min_size = 5)
#' simple <- simplify_sets(res, db)
#' nrow(res)
#' nrow(simple)
#' head(attr(simple, "grouped"))
#' @md
#' @export
simplify_sets <- function(x, db, cutoff = 0.7) {
  check_overlap_result(x, "x")
  # Texts given back (the rows kept, stands_for, the grouped table) as
  # UTF-8 whatever their marks.
  for (column in names(x)) if (is.character(x[[column]])) x[[column]] <- utf8_text(x[[column]])
  if (missing(db)) {
    arg_error("db", " is missing: give the database the result was computed from, or NULL to compare the ",
              "overlapping genes alone")
  }
  if (!is.numeric(cutoff) || length(cutoff) != 1L || is.na(cutoff) || cutoff <= 0.5 || cutoff > 1) {
    arg_error("cutoff", " should be a single number above 0.5 and at most 1, not ", describe_value(cutoff))
  }
  genes <- if (is.null(db)) {
    unclass(x$genes)
  } else {
    state <- db_state(db)
    if (length(x$set) && max(x$set) > nrow(state$sets)) {
      arg_error("db", " has ", nrow(state$sets), " sets, but 'x' holds set ", max(x$set),
                ": give the database 'x' was computed from")
    }
    sets <- sort(unique(x$set))
    set_gene_numbers(state, sets)[match(x$set, sets)]
  }
  genes <- lapply(genes, function(g) unique(as.character(g)))
  groups <- if ("list" %in% names(x)) split(seq_len(nrow(x)), x$list, drop = TRUE) else list(seq_len(nrow(x)))
  kept_by <- seq_len(nrow(x))
  shared <- rep(NA_real_, nrow(x))
  for (rows in groups) {
    rows <- rows[order(x$p_value[rows], x$set[rows])]
    kept <- integer(0)
    for (r in rows) {
      g <- genes[[r]]
      if (length(g) && length(kept)) {
        share <- vapply(genes[kept], function(k) sum(g %in% k), 0) / length(g)
        best <- which.max(share)
        if (share[best] >= cutoff) {
          kept_by[r] <- kept[best]
          shared[r] <- share[best]
          next
        }
      }
      kept <- c(kept, r)
    }
  }
  keep <- kept_by == seq_len(nrow(x))
  dropped <- which(!keep)
  dropped <- dropped[order(match(kept_by[dropped], seq_len(nrow(x))), x$p_value[dropped], x$set[dropped])]
  members <- split(x$name[dropped], factor(kept_by[dropped], levels = seq_len(nrow(x))))
  out <- x[keep, , drop = FALSE]
  attributes(out) <- c(attributes(out)[c("names", "row.names", "class")],
                       attributes(x)[setdiff(names(attributes(x)), c("names", "row.names", "class"))])
  out$genes <- gene_list_column(unclass(x$genes)[keep])
  out$num_grouped <- as.integer(lengths(members)[keep] + 1L)
  out$stands_for <- vapply(members[keep], paste, "", collapse = "; ", USE.NAMES = FALSE)
  rownames(out) <- NULL
  grouped <- data.frame(set = x$set[dropped], name = x$name[dropped], kept_set = x$set[kept_by[dropped]],
                        kept_name = x$name[kept_by[dropped]], shared = shared[dropped], stringsAsFactors = FALSE)
  if ("list" %in% names(x)) grouped <- cbind(list = x$list[dropped], grouped)
  attr(out, "grouped") <- grouped
  out
}

check_overlap_result <- function(x, arg) {
  if (!inherits(x, "tarvo_overlap") || !all(c("set", "name", "p_value", "fdr", "genes") %in% names(x))) {
    arg_error(arg, " should be a result of overlap_sets(), not ", describe_value(x))
  }
}

#' Draw an enrichment result
#'
#' Draws the dot plot of enrichment papers with \pkg{ggplot2}: for one gene
#' list, the best sets from top to bottom, placed by their fold enrichment
#' (or gene ratio), each dot sized by the overlap and coloured by the FDR;
#' for several lists (a result of [overlap_sets()] for a list of gene
#' lists) the lists side by side on the horizontal axis, as
#' clusterProfiler's `dotplot()` of a `compareCluster()` result shows them,
#' with the best sets of each list. Long set names are wrapped onto
#' several lines and cut to at most `label_width * 2` characters.
#'
#' @param x A result of [overlap_sets()] (or of [simplify_sets()]).
#' @param n The number of sets drawn: the `n` best (of each list).
#' @param by What places a set along the horizontal axis of a one-list
#'   plot: `"fold_enrichment"` or `"gene_ratio"` (the overlap over the
#'   query genes tested).
#' @param label_width The width, in characters, to which set names are
#'   wrapped.
#' @param ... Not used.
#'
#' @return The `ggplot` object, invisibly, after drawing it; add layers or
#'   themes to it as to any ggplot. Drawing needs the package ggplot2: an
#'   error of class `tarvo_dependency_error` says so when it is missing.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' query <- unique(unlist(fetch_set_genes(db, c(1, 5))))[1:40]
#' res <- overlap_sets(db, query, min_size = 5)
#' if (requireNamespace("ggplot2", quietly = TRUE)) plot(res)
#' @md
#' @export
plot.tarvo_overlap <- function(x, n = 15L, by = c("fold_enrichment", "gene_ratio"), label_width = 40L, ...) {
  n <- check_count(n, "n")
  # Wider than any axis holds is as good as unwrapped.
  label_width <- min(check_count(label_width, "label_width"), 10000L)
  by <- check_choice(by, c("fold_enrichment", "gene_ratio"), "by")
  needs_package("ggplot2", "plot() of an enrichment result", "install.packages(\"ggplot2\") (or Debian's r-cran-ggplot2)")
  check_overlap_result(x, "x")
  if (!nrow(x)) arg_error("x", " has no rows: no set to draw")
  df <- unclass_table(x)
  many <- "list" %in% names(df)
  if (many) {
    rows <- unlist(lapply(split(seq_len(nrow(df)), df$list), utils::head, n), use.names = FALSE)
  } else {
    rows <- utils::head(seq_len(nrow(df)), n)
  }
  df <- df[rows, , drop = FALSE]
  tested <- attr(x, "num_query_genes")
  df$gene_ratio <- df$overlap / if (many) unname(tested[as.character(df$list)]) else tested
  df$label <- set_labels(df$name, label_width)
  # The best set on top: the y axis runs from the bottom, so its levels go
  # from the worst to the best.
  order_by <- if (many) stats::ave(df$p_value, df$label, FUN = min) else df$p_value
  levels <- unique(df$label[order(-order_by, -df$set)])
  df$label <- factor(df$label, levels = levels)
  # A p-value below the smallest double is 0, which a log scale cannot show.
  df$fdr <- pmax(df$fdr, .Machine$double.xmin)
  colour_title <- paste0("FDR (", attr(x, "p_adjust") %||% "BH", ")")
  aes <- ggplot2::aes
  .data <- ggplot2::.data
  if (many) {
    plot <- ggplot2::ggplot(df, aes(x = .data$list, y = .data$label)) +
      ggplot2::geom_point(aes(size = .data$overlap, colour = .data$fdr)) +
      ggplot2::labs(x = NULL, y = NULL, size = "Overlap", colour = colour_title)
  } else {
    xvar <- if (by == "gene_ratio") "gene_ratio" else "fold_enrichment"
    plot <- ggplot2::ggplot(df, aes(x = .data[[xvar]], y = .data$label)) +
      ggplot2::geom_point(aes(size = .data$overlap, colour = .data$fdr)) +
      ggplot2::labs(x = if (by == "gene_ratio") "Gene ratio" else "Fold enrichment", y = NULL,
                    size = "Overlap", colour = colour_title)
  }
  plot <- plot +
    ggplot2::scale_colour_gradient(low = "#d7301f", high = "#2b8cbe", trans = "log10") +
    ggplot2::scale_size_area(max_size = 7, breaks = overlap_breaks) +
    ggplot2::theme_bw() +
    ggplot2::theme(axis.text.y = ggplot2::element_text(lineheight = 0.8))
  print(plot)
  invisible(plot)
}

# Set names fit for an axis: cut to two lines of `width` characters, then
# wrapped at spaces or after underscores (names such as
# "GOBP_DOUBLE_STRAND_BREAK_REPAIR" have no spaces); a word longer than a
# line stays whole. Names that become equal are kept apart.
set_labels <- function(names, width) {
  width <- max(width, 10L)
  cut <- ifelse(nchar(names) > 2L * width, paste0(substr(names, 1L, 2L * width - 3L), "..."), names)
  wrap <- function(s) {
    words <- strsplit(gsub("_", "_\001", s, fixed = TRUE), "[ \001]")[[1]]
    glue <- ifelse(endsWith(words, "_"), "", " ")
    lines <- character(0)
    line <- ""
    for (i in seq_along(words)) {
      if (nzchar(line) && nchar(line) + nchar(words[i]) > width) {
        lines <- c(lines, trimws(line, "right"))
        line <- ""
      }
      line <- paste0(line, words[i], glue[i])
    }
    paste(c(lines, trimws(line, "right")), collapse = "\n")
  }
  wrapped <- vapply(cut, wrap, "", USE.NAMES = FALSE)
  wrapped[!nzchar(wrapped)] <- " "
  dup <- duplicated(wrapped) & !duplicated(names)
  while (any(dup)) {
    wrapped[dup] <- paste0(wrapped[dup], " ")
    dup <- duplicated(wrapped) & !duplicated(names)
  }
  wrapped
}

package_available <- function(package) requireNamespace(package, quietly = TRUE)

# Stops with a tarvo_dependency_error when a suggested package is missing.
needs_package <- function(package, what, how) {
  if (!package_available(package)) {
    stop(tarvo_condition(paste0(what, " needs the package ", package, ": install it with ", how),
                         "tarvo_dependency_error", list(package = package)))
  }
}

#' Hand an enrichment result to enrichplot and clusterProfiler
#'
#' `as_enrich_result()` turns a result of [overlap_sets()] into an
#' `enrichResult` of the Bioconductor package \pkg{DOSE}, the class that
#' clusterProfiler's `enricher()` returns and that enrichplot's
#' `dotplot()`, `barplot()`, `cnetplot()` and `emapplot()` (after
#' `pairwise_termsim()`) take. DOSE must be installed (an error of class `tarvo_dependency_error`
#' says so otherwise).
#'
#' The object's `result` table has the columns those tools read: `ID` (the
#' set's name, made unique with its set number where names repeat),
#' `Description` (the set's name), `GeneRatio`, `BgRatio`, `pvalue`,
#' `p.adjust` (the `fdr`), `qvalue` (`NA`: no q-values are computed),
#' `geneID` (genes joined by `"/"`) and `Count`, and also `FoldEnrichment`
#' and `RichFactor` (overlap / size), which recent versions of those tools
#' can place sets by. Every reported set is in
#' it: `pvalueCutoff` and `qvalueCutoff` are 1, so filter `x` first to
#' keep fewer. `gene` holds the overlapping genes, `geneSets` the
#' overlapping genes of each set (the result holds no more of them),
#' `keytype` the identifier type, `pAdjustMethod` the method used;
#' `universe` is empty (the result does not hold the universe's genes).
#'
#' @param x A result of [overlap_sets()] (or [simplify_sets()]).
#'
#' @return A `DOSE::enrichResult`; for a result of many gene lists, a named
#'   list of them, one per list.
#' @md
#' @export
as_enrich_result <- function(x) {
  check_overlap_result(x, "x")
  needs_package("DOSE", "as_enrich_result()",
                "BiocManager::install(\"DOSE\") (it comes with clusterProfiler)")
  if ("list" %in% names(x)) {
    types <- attr(x, "type")
    lists <- levels(x$list)
    return(stats::setNames(lapply(lists, function(l) {
      part <- x[x$list == l, setdiff(names(x), "list"), drop = FALSE]
      enrich_result_of(part, attr(x, "p_adjust") %||% "BH", unname(types[l]))
    }), lists))
  }
  enrich_result_of(x, attr(x, "p_adjust") %||% "BH", attr(x, "type"))
}

enrich_result_of <- function(x, method, type) {
  ids <- x$name
  repeated <- ids %in% ids[duplicated(ids)]
  ids[repeated] <- paste0(ids[repeated], " (set ", x$set[repeated], ")")
  genes <- lapply(unclass(x$genes), as.character)
  result <- data.frame(ID = ids, Description = x$name, GeneRatio = x$GeneRatio, BgRatio = x$BgRatio,
                       pvalue = x$p_value, p.adjust = x$fdr, qvalue = rep(NA_real_, nrow(x)),
                       geneID = vapply(genes, paste, "", collapse = "/"), Count = x$overlap,
                       FoldEnrichment = x$fold_enrichment, RichFactor = x$overlap / x$size,
                       stringsAsFactors = FALSE)
  rownames(result) <- ids
  methods::new(methods::getClass("enrichResult", where = asNamespace("DOSE")),
               result = result, pvalueCutoff = 1, pAdjustMethod = method, qvalueCutoff = 1,
               organism = "UNKNOWN", ontology = paste(unique(as.character(x$collection)), collapse = "; "),
               gene = unique(unlist(genes, use.names = FALSE)) %||% character(0),
               keytype = as.character(type %||% "UNKNOWN"), universe = character(0), gene2Symbol = character(0),
               geneSets = stats::setNames(genes, ids), readable = FALSE)
}

# Whole numbers for the legend of overlaps.
overlap_breaks <- function(range) {
  b <- unique(round(pretty(range)))
  b[b >= 1]
}
