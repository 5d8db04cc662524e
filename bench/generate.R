# Makes a seeded synthetic database with tarvo's writer.
#   Rscript bench/generate.R DIR NUM_SETS NUM_GENES SEED [PROFILE]
# PROFILE is "synthetic" (the default: sets of about 100 genes, short
# descriptions) or "ontology" (shaped like real ontology collections: sets
# of median size 6 with a long tail to about 20,000 genes, a quarter of the
# genes in any set, lines of sets.tsv of about 180 bytes from a large
# vocabulary). Writes DIR/db/ (write_database, compression level 6), DIR/genes/
# (write_gene_files, versioned layout, types "symbol" and "ensembl") and
# DIR/inputs.rds (the arguments of write_database, for bench/write.R to time
# the writer on), and prints one line
#   total_bytes num_sets num_genes num_indices
suppressPackageStartupMessages(library(tarvo))

args <- commandArgs(TRUE)
dir <- args[1]
num_sets <- as.integer(args[2])
num_genes <- as.integer(args[3])
set.seed(as.integer(args[4]))
profile <- if (length(args) >= 5) args[5] else "synthetic"
stopifnot(profile %in% c("synthetic", "ontology"))
ontology <- profile == "ontology"

# A vocabulary of made-up words with a Zipf-like use frequency: syllable
# words in lower case, gene-symbol-like words (upper case and digits),
# dashed compounds and numbers with units.
make_vocabulary <- function(n) {
  onset <- c("b", "c", "d", "f", "g", "h", "k", "l", "m", "n", "p", "r", "s", "t", "v", "w", "z",
             "ch", "th", "st", "tr", "pr", "gl", "sp")
  nucleus <- c("a", "e", "i", "o", "u", "y", "ea", "io", "ou", "ae")
  syllables <- sample.int(3L, n, replace = TRUE, prob = c(0.3, 0.45, 0.25)) + 0L
  pieces <- paste0(sample(onset, sum(syllables), TRUE), sample(nucleus, sum(syllables), TRUE))
  words <- vapply(split(pieces, rep.int(seq_len(n), syllables)), paste, "", collapse = "")
  kind <- sample.int(4L, n, replace = TRUE, prob = c(0.78, 0.12, 0.06, 0.04))
  symbol <- kind == 2L
  words[symbol] <- paste0(toupper(substr(words[symbol], 1, 4)), sample.int(30L, sum(symbol), TRUE))
  dashed <- kind == 3L
  words[dashed] <- paste0(words[dashed], "-", sample(words, sum(dashed)))
  number <- kind == 4L
  words[number] <- paste0(sample.int(500L, sum(number), TRUE) - 1L,
                          sample(c("", "h", "uM", "nM", "d", "%"), sum(number), TRUE))
  common <- c("of", "the", "and", "in", "genes", "cell", "regulation", "to", "response", "signaling",
              "pathway", "up", "down", "regulated", "expression", "by", "with", "from", "activity", "process",
              "positive", "negative", "protein", "binding", "cells", "treated", "vs", "control", "in", "a")
  words <- unique(c(common, words))
  list(words = words, weights = 1 / seq_along(words)^0.95)
}

draw <- function(vocabulary, n) {
  vocabulary$words[sample.int(length(vocabulary$words), n, replace = TRUE, prob = vocabulary$weights)]
}

# Joins consecutive runs of `pieces` (counts[i] of them for entry i).
join_runs <- function(pieces, counts, sep) {
  unname(vapply(split(pieces, rep.int(seq_along(counts), counts)), paste, "", collapse = sep))
}

# An ontology's term definitions use many distinct words.
vocabulary <- make_vocabulary(if (ontology) 40000L else max(4000L, num_sets %/% 2L))

if (ontology) {
  num_collections <- 4L
  collection_codes <- c("GOBP_1", "GOCC_2", "GOMF_3", "HP_4")
} else {
  num_collections <- max(4L, num_sets %/% 2000L)
  codes <- c("GOBP", "GOMF", "GOCC", "KEGG_MEDICUS", "REACTOME", "WP", "HP", "BIOCARTA", "PID", "MODULE",
             "HALLMARK", "GSE")
  collection_codes <- paste0(sample(codes, num_collections, TRUE), "_", seq_len(num_collections))
}
collections <- data.frame(
  title = paste0("Collection ", seq_len(num_collections), ": ", collection_codes),
  description = paste0("Gene sets (", collection_codes, ") curated from ",
                       sample(c("GO", "KEGG", "Reactome", "WikiPathways", "HPO"), num_collections, TRUE),
                       ", release 2024-", sprintf("%02d", sample.int(12L, num_collections, TRUE)), "."),
  species = sample(c(9606, 10090), num_collections, TRUE, prob = c(0.8, 0.2)),
  maintainer = "tarvo bench <bench@example.org>",
  source = paste0("https://example.org/collections/", collection_codes),
  stringsAsFactors = FALSE
)

collection <- sort(sample.int(num_collections, num_sets, replace = TRUE,
                             prob = if (ontology) c(0.55, 0.2, 0.15, 0.1)))

# Names: the collection's code, two to seven words in upper case (three to
# eight for an ontology's terms), sometimes an _UP/_DN suffix or a number.
name_words <- sample.int(6L, num_sets, replace = TRUE) + if (ontology) 2L else 1L
name_body <- join_runs(toupper(draw(vocabulary, sum(name_words))), name_words, "_")
suffix <- if (ontology) "" else sample(c("", "", "", "_UP", "_DN", paste0("_", 1:9)), num_sets, TRUE)
set_names <- paste0(sub("_[0-9]+$", "", collection_codes[collection]), "_", name_body, suffix)
# Set names must be distinct: a name drawn again gets a number
# (REACTOME_X, REACTOME_X_V1).
set_names <- make.unique(set_names, sep = "_V")

# Descriptions: four to thirty words (fourteen to twenty-eight for an
# ontology's definitions) with mixed case, punctuation between them and, in
# a few, words with bytes above 127 (UTF-8).
description_words <- if (ontology) sample.int(15L, num_sets, replace = TRUE) + 13L else
  sample.int(27L, num_sets, replace = TRUE) + 3L
words <- draw(vocabulary, sum(description_words))
capital <- runif(length(words)) < 0.1
words[capital] <- paste0(toupper(substr(words[capital], 1, 1)), substring(words[capital], 2))
non_ascii <- runif(length(words)) < 0.004
words[non_ascii] <- sample(c("\u03b2-cell", "M\u00fcller", "\u03b1-synuclein", "na\u00efve", "5\u2032-UTR",
                             "\u00b5M", "Schwann\u2013cell"), sum(non_ascii), TRUE)
separators <- sample(c(" ", ", ", "; ", " (", ") ", ": ", "/", " - ", "'s ", " & "), length(words), TRUE,
                     prob = c(0.8, 0.06, 0.01, 0.03, 0.03, 0.02, 0.02, 0.01, 0.01, 0.01))
last <- cumsum(description_words)
separators[last] <- "."
descriptions <- join_runs(paste0(words, separators), description_words, "")
descriptions <- paste0(toupper(substr(descriptions, 1, 1)), substring(descriptions, 2))

if (ontology) {
  # Genes: a quarter of them in any set, drawn with a skewed popularity (a
  # few are in over a thousand sets); sizes with a median near 6 and a
  # power-law tail (P(size >= s) about 4 / s) up to about 20,000 genes.
  # The largest sets take genes evenly, as an ontology's broad terms do.
  pool <- sort(sample.int(num_genes, num_genes %/% 4L))
  sizes <- pmin(as.integer(0.99 * length(pool)), 20000L, as.integer(ceiling(4 / runif(num_sets))) - 2L)
  popularity <- sample(1 / seq_along(pool)^0.8)
  broad <- sizes > length(pool) %/% 20L
  genes <- pool[sample.int(length(pool), sum(sizes[!broad]), replace = TRUE, prob = popularity)]
  set_of <- rep.int(which(!broad), sizes[!broad])
  keep <- !duplicated(set_of * (num_genes + 1) + genes)
  set_genes <- split(genes[keep], factor(set_of[keep], levels = seq_len(num_sets)))
  set_genes[broad] <- lapply(sizes[broad], function(size) sample(pool, size))
} else {
  # Genes: sizes with a long tail around a mean of 100, genes drawn with a
  # skewed popularity, repeats within a set dropped.
  sizes <- pmin(num_genes, pmax(5L, as.integer(round(rlnorm(num_sets, log(66), 1)))))
  popularity <- sample(1 / sqrt(seq_len(num_genes)))
  genes <- sample.int(num_genes, sum(sizes), replace = TRUE, prob = popularity)
  set_of <- rep.int(seq_len(num_sets), sizes)
  keep <- !duplicated(set_of * (num_genes + 1) + genes)
  set_genes <- split(genes[keep], factor(set_of[keep], levels = seq_len(num_sets)))
}
names(set_genes) <- NULL

sets <- data.frame(name = set_names, description = descriptions, collection = collection,
                   stringsAsFactors = FALSE)

db <- file.path(dir, "db", "")
inputs <- list(collections = collections, sets = sets, set_genes = set_genes, num_genes = num_genes)
saveRDS(inputs, file.path(dir, "inputs.rds"), compress = FALSE)
do.call(write_database, c(list(db), inputs))

# Gene names: a symbol with zero to four aliases, and zero to two Ensembl
# identifiers per gene.
symbols <- paste0(toupper(substr(draw(vocabulary, num_genes), 1, 4)), seq_len(num_genes))
alias_count <- sample(0:4, num_genes, TRUE, prob = c(0.35, 0.3, 0.2, 0.1, 0.05))
aliases <- paste0(sample(symbols, sum(alias_count), TRUE), "-", sample(letters, sum(alias_count), TRUE),
                  seq_len(sum(alias_count)))
symbol_names <- split(c(symbols, aliases),
                      factor(c(seq_len(num_genes), rep.int(seq_len(num_genes), alias_count)),
                             levels = seq_len(num_genes)))
ensembl_count <- sample(0:2, num_genes, TRUE, prob = c(0.05, 0.85, 0.1))
ensembl <- split(sprintf("ENSG%011d", seq_len(sum(ensembl_count))),
                 factor(rep.int(seq_len(num_genes), ensembl_count), levels = seq_len(num_genes)))
names(symbol_names) <- names(ensembl) <- NULL
write_gene_files(file.path(dir, "genes", ""), list(symbol = symbol_names, ensembl = ensembl))

total_bytes <- sum(file.size(list.files(db, full.names = TRUE)))
cat(total_bytes, num_sets, num_genes, sum(lengths(set_genes)), "\n")
