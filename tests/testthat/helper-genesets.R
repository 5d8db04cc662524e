# A small database for the identifier, enrichment and export tests, written
# by the package's writers, with its contents kept beside it so that tests
# can compute what to expect without the package.
#
# 30 genes. Collection "Alpha" holds sets A1 to A3 over genes 1 to 16,
# collection "Beta" sets B1 and B2 over genes 1 to 4 and 17 to 25; genes 26
# to 30 are in no set. Symbols are G1 to G30, and also: "SHARED" for genes
# 12 and 30, "P53" for gene 3. Entrez IDs are "1001" to "1030", except that
# gene 25 has none, and gene 7 has the second symbol "1009", the Entrez ID
# of gene 9.
genesets_fixture <- function() {
  sets <- list(
    A1 = 1:8, A2 = 5:12, A3 = 13:16,
    B1 = c(1:4, 17:20), B2 = 21:25
  )
  symbols <- as.list(paste0("G", 1:30))
  symbols[[12]] <- c("G12", "SHARED")
  symbols[[30]] <- c("G30", "SHARED")
  symbols[[3]] <- c("G3", "P53")
  symbols[[7]] <- c("G7", "1009")
  entrez <- as.list(as.character(1000 + 1:30))
  entrez[[25]] <- character(0)
  list(
    sets = sets,
    collection = c(1L, 1L, 1L, 2L, 2L),
    descriptions = c("First alpha set", "Second alpha set, overlapping the first",
                     paste(rep("A long description of the third alpha set", 5), collapse = "; "),
                     "Beta one", "Beta two"),
    symbols = symbols, entrez = entrez, num_genes = 30L
  )
}

# Writes the fixture (and its gene-name files, unless `genes` is FALSE) under
# a fresh prefix and returns the prefix.
write_genesets_db <- function(fixture = genesets_fixture(), genes = TRUE) {
  prefix <- file.path(tempfile("tarvo-genesets-"), "")
  collections <- data.frame(title = c("Alpha", "Beta"), description = c("first", "second"),
                            species = 9606, maintainer = "tests", source = "https://example.org")
  sets <- data.frame(name = names(fixture$sets), description = fixture$descriptions,
                     collection = fixture$collection)
  write_database(prefix, collections, sets, unname(fixture$sets), num_genes = fixture$num_genes)
  if (genes) write_gene_files(prefix, list(symbol = fixture$symbols, entrez = fixture$entrez))
  prefix
}

genesets_db <- function(...) open_database(write_genesets_db(...))

# The one-sided hypergeometric p-value computed through Fisher's exact test
# of the 2 x 2 table, as a check independent of phyper().
fisher_p <- function(k, K, N, n) {
  table <- matrix(c(k, n - k, K - k, N - n - K + k), 2)
  stats::fisher.test(table, alternative = "greater")$p.value
}

# An export or result without the provenance it carries, to compare its
# content alone.
without_provenance <- function(x) {
  attr(x, "provenance") <- NULL
  x
}
