# Many gene lists in one overlap_sets() call against one call per list, and
# against other tools' multi-list enrichment, on an ontology-shaped database.
#   Rscript bench/enrichment.R DIR [NUM_SETS] [REPEATS] [OUT]
# DIR is made if needed: an ontology-profile database written by
# bench/generate.R (23,000 sets by default, the size of a Gene Ontology
# collection; 80,000 genes, a quarter of them in sets). Uses the tarvo
# installed in the library path (bench/run installs one; so does
# tools/install-package).
#
# The 50 lists have 10 to 2,000 genes (log-spaced), drawn from the symbols
# of genes in sets; the background is 12,000 genes drawn the same way. Each
# case is timed REPEATS times (default 3), every repeat in this process
# after a warm-up call, and the median kept:
#   tarvo-50-single   50 overlap_sets() calls, one per list
#   tarvo-50-lists    one overlap_sets() call with the named list
#   limma-kegga-50    limma's kegga() of the 50 lists in one call, with the
#                     database's sets as gene.pathway: the multi-list mode
#                     goana() shares (goana() itself reads GO from an
#                     organism package, which cannot test these sets)
#   fgsea-fora-50     a loop of fgsea's fora(), where fgsea is installed
#                     (not from Debian: Bioconductor only as Debian ships
#                     it, which has no fgsea)
# with the default universe and with the background (narrowed, and as given
# for kegga's restrict.universe = FALSE). Before timing, the one call is
# checked to equal the 50 single calls row for row. Prints a table of
# seconds and the ratios, and writes them to OUT (CSV) when given.
args <- commandArgs(TRUE)
if (!length(args)) stop("usage: Rscript bench/enrichment.R DIR [NUM_SETS] [REPEATS] [OUT]")
dir <- args[1]
num_sets <- if (length(args) >= 2) as.integer(args[2]) else 23000L
repeats <- if (length(args) >= 3) as.integer(args[3]) else 3L
out <- if (length(args) >= 4) args[4] else NA_character_
suppressPackageStartupMessages(library(tarvo))

here <- function() {
  file <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  dirname(normalizePath(file))
}
if (!dir.exists(file.path(dir, "db"))) {
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  status <- system2("Rscript", c(file.path(here(), "generate.R"), dir, num_sets, 80000L, 7L, "ontology"),
                    stdout = FALSE)
  if (status != 0) stop("bench/generate.R failed")
}
db <- open_database(file.path(normalizePath(dir), "db", ""), genes = file.path(normalizePath(dir), "genes", ""),
                    progress = FALSE)

set.seed(38)
pathways <- as_term_to_gene(db, type = "symbol")
in_sets <- unique(pathways$gene)
sizes <- round(exp(seq(log(10), log(2000), length.out = 50)))
lists <- stats::setNames(lapply(sizes, function(n) sample(in_sets, n)), sprintf("list%02d", seq_along(sizes)))
background <- sample(in_sets, 12000L)

timed <- function(expr) {
  invisible(gc())
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}
median_time <- function(f) {
  f()
  stats::median(vapply(seq_len(repeats), function(i) timed(f()), 0))
}
quiet <- function(expr) suppressWarnings(suppressMessages(expr))
rows_of <- function(x) {
  attributes(x) <- attributes(x)[c("names", "row.names")]
  x$genes <- unclass(x$genes)
  class(x) <- "data.frame"
  rownames(x) <- NULL
  x
}

results <- list()
for (universe in c("default", "background")) {
  bg <- if (universe == "background") background
  single <- function() lapply(lists, function(l) quiet(overlap_sets(db, l, universe = bg, type = "symbol")))
  many <- function() quiet(overlap_sets(db, lists, universe = bg, type = "symbol"))
  one <- many()
  each <- single()
  for (name in names(lists)) {
    if (!identical(rows_of(one[one$list == name, -1]), rows_of(each[[name]]))) {
      stop("the rows of ", name, " differ between one call and its own call (", universe, ")")
    }
  }
  results[[length(results) + 1]] <- data.frame(universe = universe, case = "tarvo-50-single", seconds = median_time(single))
  results[[length(results) + 1]] <- data.frame(universe = universe, case = "tarvo-50-lists", seconds = median_time(many))
  if (requireNamespace("limma", quietly = TRUE)) {
    gene_pathway <- pathways[, c("gene", "term")]
    names_table <- data.frame(id = unique(pathways$term), name = unique(pathways$term))
    kegga <- function() limma::kegga(lists, universe = bg, gene.pathway = gene_pathway,
                                     pathway.names = names_table)
    results[[length(results) + 1]] <- data.frame(universe = universe, case = "limma-kegga-50", seconds = median_time(kegga))
  }
  if (requireNamespace("fgsea", quietly = TRUE)) {
    sets <- split(pathways$gene, pathways$term)
    fora_loop <- function() lapply(lists, function(l) {
      fgsea::fora(sets, l, universe = if (is.null(bg)) in_sets else bg, minSize = 10, maxSize = 500)
    })
    results[[length(results) + 1]] <- data.frame(universe = universe, case = "fgsea-fora-50", seconds = median_time(fora_loop))
  }
}
results <- do.call(rbind, results)
base <- results$seconds[results$case == "tarvo-50-lists"][match(results$universe, c("default", "background"))]
results$ratio_to_one_call <- round(results$seconds / base, 2)
results$seconds <- signif(results$seconds, 3)
cat(sprintf("%d sets, %d genes in sets, 50 lists of 10 to 2,000 genes, background of 12,000; median of %d\n",
            nrow(fetch_sets(db)), length(in_sets), repeats))
if (!requireNamespace("fgsea", quietly = TRUE)) cat("fgsea is not installed: no fora() rows\n")
if (!requireNamespace("limma", quietly = TRUE)) cat("limma is not installed: no kegga() rows\n")
print(results, row.names = FALSE)
if (!is.na(out)) utils::write.csv(results, out, row.names = FALSE)
