# What is done with an enrichment result: saving it, tracing it back to its
# database, grouping its sets, drawing it and handing it to Bioconductor.

# Runs `code` as if `package` were not installed.
with_no_package <- function(package, code) {
  ns <- asNamespace("tarvo")
  real <- get("package_available", ns)
  unlockBinding("package_available", ns)
  assign("package_available", function(p) p != package && real(p), envir = ns)
  on.exit({
    assign("package_available", real, envir = ns)
    lockBinding("package_available", ns)
  })
  code
}

test_that("results save with write.csv(), genes joined, with the columns other tools write", {
  db <- genesets_db()
  one <- suppressMessages(overlap_sets(db, c("G1", "G2", "G5", "G6", "G13", "G26"), min_size = 1))
  many <- overlap_sets(db, list(a = c("G1", "G2", "G5"), b = c("1013", "1014", "G15")), min_size = 1)
  for (res in list(one, many)) {
    file <- tempfile(fileext = ".csv")
    write.csv(res, file, row.names = FALSE)
    back <- read.csv(file, stringsAsFactors = FALSE)
    expect_identical(names(back), names(res))
    expect_identical(back$genes, vapply(res$genes, paste, "", collapse = "/"))
    n <- attr(res, "num_query_genes")
    expect_identical(back$GeneRatio, paste0(res$overlap, "/", if (is.null(res$list)) n else n[as.character(res$list)]))
    expect_identical(back$BgRatio, paste0(res$size, "/", attr(res, "universe_size")))
    expect_identical(back$Count, res$overlap)
    expect_equal(back$p_value, res$p_value)
    unlink(file)
  }
  expect_identical(many$genes[many$list == "b"][[1]], c("1013", "1014", "1015"))
  expect_identical(as.character(many$list), c("a", "a", "a", "b"))
  # The genes stay a list in R, through subsetting too.
  expect_true(is.list(one$genes))
  expect_identical(one[2:3, ]$genes[[2]], one$genes[[3]])
  empty <- suppressWarnings(overlap_sets(db, "NOPE"))
  expect_silent(write.csv(empty, tempfile()))
  # Identifiers holding a separator or a quote come back whole.
  odd <- one[1:2, ]
  odd$genes <- tarvo:::gene_list_column(list(c("A,1", "B;2"), c("C\"3", "D")))
  file <- tempfile(fileext = ".csv")
  write.csv(odd, file, row.names = FALSE)
  expect_identical(read.csv(file)$genes, c("A,1/B;2", "C\"3/D"))
  write.csv2(odd, file, row.names = FALSE)
  expect_identical(read.csv2(file)$genes, c("A,1/B;2", "C\"3/D"))
})

test_that("provenance() names the database, its files and collections, for a database, a result and exports", {
  prefix <- write_genesets_db()
  db <- open_database(prefix)
  p <- provenance(db)
  expect_s3_class(p, "tarvo_provenance")
  expect_identical(p$location, prefix)
  expect_false(p$remote)
  expect_setequal(basename(p$files$file), c(tarvo:::database_file_names(), "gene-version.tsv", "gene-types.tsv",
                                             "gene-type-symbol.tsv.gz", "gene-type-entrez.tsv.gz"))
  expect_identical(p$files$size, file.size(p$files$file))
  expect_equal(as.numeric(p$files$modified), as.numeric(file.mtime(p$files$file)), tolerance = 1)
  expect_identical(p$collections$title, c("Alpha", "Beta"))
  expect_identical(p$collections$source, rep("https://example.org", 2))
  expect_identical(p$tarvo, as.character(packageVersion("tarvo")))
  expect_lt(abs(as.numeric(difftime(Sys.time(), p$time, units = "secs"))), 60)
  res <- overlap_sets(db, c("G1", "G2"), min_size = 1)
  expect_identical(provenance(res)$location, prefix)
  expect_identical(provenance(res)$files, p$files)
  text <- capture.output(print(res, width = 200))
  expect_identical(grep(paste0("Database: ", prefix), text, fixed = TRUE), 3L)
  out <- capture.output(print(p))
  expect_match(out[1], paste0("Database: ", prefix), fixed = TRUE)
  expect_true(any(grepl("set2gene.tsv: [0-9]+ bytes, modified 20", out)))
  expect_true(any(grepl("Alpha (https://example.org)", out, fixed = TRUE)))
  for (x in list(as_gene_set_list(db), as_term_to_gene(db), write_gmt(db, file = tempfile()),
                 simplify_sets(res, db))) {
    expect_identical(provenance(x)$location, prefix)
  }
  expect_error(provenance(list()), "'x' is a list object of length 0, which is neither a database",
               class = "tarvo_argument_error")
})

test_that("provenance() of a remote database gives the validators of the files read", {
  skip_without_nginx()
  url <- paste0(nginx_url(), "/qdb/")
  db <- open_database(url)
  res <- overlap_sets(db, c("G1", "G2", "G3"))
  p <- provenance(res)
  expect_identical(p$location, url)
  expect_true(p$remote)
  expect_true(all(startsWith(p$files$file, url)))
  expect_true("gene2set.tsv" %in% basename(p$files$file))
  expect_false(anyNA(p$files$etag))
  local <- file.path(query_www(), "qdb", basename(p$files$file))
  expect_identical(p$files$size, as.numeric(file.size(local)))
  expect_output(print(p), "gene2set.tsv: ETag \"")
})

test_that("simplify_sets() keeps the best set of each group, and drops none without a kept set holding most of its genes", {
  # Sets S1 and S2 are the same genes; S4 holds 4 of its 5 genes in S3,
  # whose overlap with the query (11 to 14) is all in S4's; S5 shares only
  # 2 of its 6 genes with the others.
  prefix <- file.path(tempfile("tarvo-simplify-"), "")
  sets <- list(1:10, 1:10, 11:22, c(11:14, 30), c(1:2, 40:43))
  write_database(prefix, data.frame(title = "C", description = "", species = 9606, maintainer = "t", source = ""),
                 data.frame(name = paste0("S", 1:5), description = "", collection = 1), sets, num_genes = 50)
  db <- open_database(prefix, genes = NULL)
  query <- gene_numbers(c(1:6, 11:14, 30, 40, 41))
  res <- overlap_sets(db, query, min_size = 1, type = "number")
  simple <- simplify_sets(res, NULL)
  grouped <- attr(simple, "grouped")
  expect_setequal(c(simple$name, grouped$name), res$name)
  expect_identical(sort(grouped$name), c("S2", "S3"))
  expect_identical(grouped$kept_name[grouped$name == "S3"], "S4")
  # Identical sets always collapse, even for the strictest cutoff: S2 into
  # S1, as good and first.
  strict <- attr(simplify_sets(res, NULL, cutoff = 1), "grouped")
  expect_identical(strict$kept_name[strict$name == "S2"], "S1")
  expect_identical(simple$num_grouped, as.integer(1 + table(factor(grouped$kept_name, levels = simple$name))))
  # Every set left out shares at least the cutoff of its genes with the set
  # kept for it, which was better.
  for (i in seq_len(nrow(grouped))) {
    mine <- res$genes[[match(grouped$name[i], res$name)]]
    kept <- res$genes[[match(grouped$kept_name[i], res$name)]]
    expect_gte(mean(mine %in% kept), 0.7)
    expect_equal(grouped$shared[i], mean(mine %in% kept))
    expect_lte(match(grouped$kept_name[i], res$name), match(grouped$name[i], res$name))
  }
  expect_identical(simple$stands_for[simple$name == grouped$kept_name[1]],
                   paste(grouped$name[grouped$kept_name == grouped$kept_name[1]], collapse = "; "))
  # With the database, whole sets are compared: S3 has only 4 of its 12
  # genes in S4, and stays.
  whole <- simplify_sets(res, db)
  expect_identical(attr(whole, "grouped")$name, "S2")
  expect_setequal(whole$name, c("S1", "S3", "S4", "S5"))
  expect_error(simplify_sets(res, db, cutoff = 0.5), "'cutoff' should be a single number above 0.5",
               class = "tarvo_argument_error")
  expect_error(simplify_sets(res), "'db' is missing", class = "tarvo_argument_error")
  expect_error(simplify_sets(data.frame(), db), "'x' should be a result of overlap_sets()", class = "tarvo_argument_error")
})

test_that("simplify_sets() over many lists and a larger database keeps its promise", {
  db <- open_database(file.path(query_www(), "qdb", ""))
  set.seed(21)
  lists <- list(a = paste0("G", sample(1500L, 300L)), b = paste0("G", sample(1500L, 500L)))
  res <- suppressMessages(overlap_sets(db, lists))
  simple <- simplify_sets(res, db, cutoff = 0.6)
  expect_lt(nrow(simple), nrow(res))
  members <- fetch_set_genes(db, unique(res$set), type = "number")
  names(members) <- unique(res$set)
  grouped <- attr(simple, "grouped")
  expect_gt(nrow(grouped), 0)
  for (i in seq_len(nrow(grouped))) {
    mine <- members[[as.character(grouped$set[i])]]
    kept <- members[[as.character(grouped$kept_set[i])]]
    expect_gte(mean(mine %in% kept), 0.6)
    expect_true(grouped$kept_set[i] %in% simple$set[simple$list == grouped$list[i]])
  }
  expect_identical(nrow(simple) + nrow(grouped), nrow(res))
})

test_that("plot() draws the dot plot for one list and several, and says when ggplot2 is missing", {
  skip_if_not_installed("ggplot2")
  skip_if_not_installed("png")
  db <- open_database(system.file("extdata", "example", package = "tarvo"))
  genes <- fetch_set_genes(db, c(3, 8, 20))
  query <- unique(c(genes[[1]][1:12], genes[[2]][1:8], genes[[3]][1:5]))
  res <- overlap_sets(db, query)
  many <- overlap_sets(db, list(first = query, second = unique(unlist(fetch_set_genes(db, c(30, 40))))[1:30]))
  for (case in list(list(res, "fold_enrichment"), list(res, "gene_ratio"), list(many, "fold_enrichment"))) {
    file <- tempfile(fileext = ".png")
    png(file, width = 900, height = 700, res = 110)
    p <- plot(case[[1]], by = case[[2]])
    dev.off()
    expect_s3_class(p, "ggplot")
    expect_gt(file.size(file), 10000)
    img <- png::readPNG(file)
    # Something was drawn: the picture is not one colour.
    expect_gt(length(unique(as.vector(img[, , 1]))), 10)
    data <- p$data
    expect_true(all(c("overlap", "fdr", "label") %in% names(data)))
  }
  pdf(NULL)
  p <- plot(res, n = 5)
  dev.off()
  expect_identical(nrow(p$data), 5L)
  expect_identical(as.character(rev(levels(p$data$label)))[1], tarvo:::set_labels(res$name[1], 40L))
  long <- tarvo:::set_labels(c(strrep("word ", 30), "short"), 20L)
  expect_true(all(nchar(strsplit(long[1], "\n")[[1]]) <= 20))
  expect_lte(nchar(gsub("\n", " ", long[1])), 40)
  expect_identical(long[2], "short")
  expect_error(plot(res, by = "size"), "'by' should be", class = "tarvo_argument_error")
  expect_error(plot(res[0, ]), "'x' has no rows", class = "tarvo_argument_error")
})

test_that("without the package it needs, plot() and as_enrich_result() say so", {
  res <- overlap_sets(genesets_db(), c("G1", "G2"), min_size = 1)
  if (!requireNamespace("DOSE", quietly = TRUE)) {
    err <- expect_error(as_enrich_result(res), "as_enrich_result() needs the package DOSE", fixed = TRUE,
                        class = "tarvo_dependency_error")
    expect_s3_class(err, "tarvo_error")
  }
  # A package missing for plot(): ggplot2 looked up where it cannot be found.
  err <- with_no_package("ggplot2", tryCatch(plot(res), error = identity))
  expect_s3_class(err, "tarvo_dependency_error")
  expect_match(conditionMessage(err), "plot() of an enrichment result needs the package ggplot2", fixed = TRUE)
})

test_that("as_enrich_result() gives DOSE's enrichResult", {
  skip_if_not_installed("DOSE")
  res <- overlap_sets(genesets_db(), c("G1", "G2", "G5"), min_size = 1)
  er <- as_enrich_result(res)
  expect_s4_class(er, "enrichResult")
  expect_identical(er@result$ID, res$name)
  expect_identical(er@result$GeneRatio, res$GeneRatio)
  expect_identical(as.data.frame(er)$p.adjust, res$fdr)
})
