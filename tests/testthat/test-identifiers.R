# Genes in and out of the query functions: identifiers by default, gene
# numbers only when marked, and warnings for what does not resolve to one
# gene.

test_that("bare numbers are refused wherever genes are taken, and say how to pass them", {
  db <- genesets_db()
  calls <- list(
    quote(fetch_gene_sets(db, 1009)),
    quote(fetch_gene_sets(db, 1:3)),
    quote(fetch_gene_names(db, c(1001, 1002))),
    quote(overlap_sets(db, c(1001L, 1002L))),
    quote(overlap_sets(db, "G1", universe = c(1001, 1002, 1003))),
    quote(find_genes(db, 1009))
  )
  for (call in calls) {
    err <- tryCatch(eval(call), error = function(e) e)
    expect_s3_class(err, "tarvo_argument_error")
    expect_match(conditionMessage(err), "as.character(", fixed = TRUE, info = deparse(call))
    if (!identical(call[[1]], quote(find_genes))) {
      expect_match(conditionMessage(err), "gene_numbers(", fixed = TRUE, info = deparse(call))
    }
  }
  expect_identical(tryCatch(overlap_sets(db, "G1", universe = c(1001, 1002)), error = function(e) e$arg),
                   "universe")
  # Other things that are not genes.
  for (bad in list(NULL, list("G1"), TRUE, data.frame(g = "G1"), matrix("G1"))) {
    expect_error(fetch_gene_sets(db, bad), class = "tarvo_argument_error")
  }
  expect_error(gene_numbers(c(1, 2.5)), "'x' should hold gene numbers", class = "tarvo_argument_error")
  expect_error(gene_numbers("7"), class = "tarvo_argument_error")
  expect_error(gene_numbers(0), class = "tarvo_argument_error")
  expect_error(fetch_gene_sets(db, gene_numbers(31)), "'genes' holds gene number 31, but the database has 30 genes",
               class = "tarvo_argument_error")
})

test_that("identifiers of any type, and marked numbers, reach the same genes", {
  fx <- genesets_fixture()
  db <- genesets_db()
  # Sets come back by name, or by number when asked.
  by_number <- fetch_gene_sets(db, gene_numbers(c(1L, 17L, 26L)))
  expect_identical(by_number, list(c("A1", "B1"), "B1", character(0)))
  expect_identical(fetch_gene_sets(db, gene_numbers(c(1L, 17L, 26L)), as = "number"), list(c(1L, 4L), 4L, integer(0)))
  expect_identical(fetch_gene_sets(db, c("G1", "1017", "G26")),
                   setNames(by_number, c("G1", "1017", "G26")))
  expect_error(fetch_gene_sets(db, "G1", as = "numbers"), "'as' should be \"name\" or \"number\"",
               class = "tarvo_argument_error")
  # A factor is taken by its labels, and a type can narrow the look-up.
  expect_identical(fetch_gene_sets(db, factor(c("G17", "G1"))), list(G17 = "B1", G1 = c("A1", "B1")))
  expect_identical(fetch_gene_sets(db, "1017", type = "entrez", as = "number"), list(`1017` = 4L))
  expect_warning(none <- fetch_gene_sets(db, "1017", type = "symbol"), class = "tarvo_unmatched_genes")
  expect_identical(none, list(`1017` = character(0)))
  # Names in every type, and from one type to another.
  names <- fetch_gene_names(db, c("1003", "G7"))
  expect_identical(names$query, rep(c("1003", "G7"), each = 3))
  expect_identical(names$name, c("G3", "P53", "1003", "G7", "1009", "1007"))
  expect_identical(names$type, rep(c("symbol", "symbol", "entrez"), 2))
  expect_identical(names$gene, rep(c(3L, 7L), each = 3))
  expect_identical(fetch_gene_names(db, "1003", type = "symbol")$name, c("G3", "P53"))
  expect_identical(fetch_gene_names(db, gene_numbers(c(25L, 2L)), type = "entrez")$name, "1002")
  expect_identical(fetch_gene_names(db, gene_numbers(integer(0)))$name, character(0))
  # Genes returned: the first type by default, or the type asked for.
  expect_identical(fetch_set_genes(db, "A3"), list(A3 = c("G13", "G14", "G15", "G16")))
  expect_identical(fetch_set_genes(db, "A3", type = "entrez"), list(A3 = as.character(1013:1016)))
  expect_identical(fetch_set_genes(db, 1:5, type = "number"), setNames(fx$sets, names(fx$sets)))
  # A gene with several symbols is given by its first.
  expect_identical(fetch_set_genes(db, "B1")$B1, c("G1", "G2", "G3", "G4", "G17", "G18", "G19", "G20"))
  expect_identical(fetch_set_genes(db, integer(0)), setNames(list(), character(0)))
})

test_that("identifiers naming several genes or none are warned about, by name", {
  db <- genesets_db()
  # "SHARED" names genes 12 and 30, "1009" gene 7 (symbol) and gene 9 (Entrez).
  w <- tryCatch(fetch_gene_sets(db, c("SHARED", "G1", "1009", "SHARED")), tarvo_ambiguous_genes = function(w) w)
  expect_identical(w$identifiers, c("SHARED", "1009"))
  expect_identical(w$genes, c(2L, 2L))
  expect_match(conditionMessage(w), "'SHARED' (2 genes), '1009' (2 genes)", fixed = TRUE)
  expect_warning(sets <- fetch_gene_sets(db, c("SHARED", "1009")), class = "tarvo_ambiguous_genes")
  # Each stands for all the genes it names.
  expect_identical(sets, list(SHARED = "A2", `1009` = c("A1", "A2")))
  w <- tryCatch(fetch_gene_sets(db, c("G1", "NOPE", NA, "", "NOPE")), tarvo_unmatched_genes = function(w) w)
  expect_identical(w$identifiers, c("NOPE", NA, ""))
  expect_match(conditionMessage(w), "3 of the 4 gene identifiers name no gene")
  expect_warning(sets <- fetch_gene_sets(db, c("G1", "NOPE", NA), as = "number"), class = "tarvo_unmatched_genes")
  expect_identical(sets, setNames(list(c(1L, 4L), integer(0), integer(0)), c("G1", "NOPE", NA)))
  expect_warning(empty <- fetch_gene_names(db, "NOPE"), "none of the 1 gene identifiers names a gene")
  expect_identical(empty, data.frame(query = character(0), name = character(0), type = character(0),
                                     gene = integer(0)))
  # find_genes() reports every match and non-match in its rows instead.
  expect_silent(found <- find_genes(db, c("SHARED", "NOPE", NA)))
  expect_identical(found$gene, c(12L, 30L, NA, NA))
  # Nothing to warn about for nothing asked.
  expect_silent(expect_identical(fetch_gene_sets(db, character(0)), setNames(list(), character(0))))
})

test_that("genes without a name in the type asked for are left out with a warning", {
  db <- genesets_db()
  w <- tryCatch(fetch_set_genes(db, "B2", type = "entrez"), tarvo_unnamed_genes = function(w) w)
  expect_identical(w$genes, 25L)
  expect_match(conditionMessage(w), "left out of the gene lists returned: 1 gene without an identifier of type 'entrez'")
  expect_warning(ids <- fetch_set_genes(db, "B2", type = "entrez"), class = "tarvo_unnamed_genes")
  expect_identical(ids, list(B2 = as.character(1021:1024)))
  expect_silent(fetch_set_genes(db, "B2", type = "number"))
})

test_that("each list names a gene once per identifier and lists the unnamed genes once, as first met", {
  # Genes 1 and 3 share the symbol A; genes 2 and 5 have none.
  prefix <- file.path(tempfile("tarvo-shared-names-"), "")
  write_database(prefix, data.frame(title = "c", description = "", species = 9606, maintainer = "", source = ""),
                 data.frame(name = c("S1", "S2", "S3", "S4"), description = "", collection = 1),
                 list(c(3, 1, 5, 4), c(5, 2), integer(0), c(2, 3)), num_genes = 5)
  write_gene_files(prefix, list(symbol = list("A", character(0), "A", "B", character(0))))
  db <- open_database(prefix)
  w <- tryCatch(fetch_set_genes(db, 1:4), tarvo_unnamed_genes = function(w) w)
  expect_identical(w$genes, c(5L, 2L))
  expect_match(conditionMessage(w), "2 genes without an identifier of type 'symbol'")
  expect_identical(suppressWarnings(fetch_set_genes(db, 1:4)),
                   list(S1 = c("A", "B"), S2 = character(0), S3 = character(0), S4 = "A"))
  expect_identical(without_provenance(suppressWarnings(as_gene_set_list(db, c(4, 1)))), list(S4 = "A", S1 = c("A", "B")))
  expect_silent(expect_identical(fetch_set_genes(db, 3), list(S3 = character(0))))
})

test_that("a database without gene-name files works by number, and says so for identifiers", {
  db <- open_database(write_genesets_db(genes = FALSE))
  expect_identical(fetch_set_genes(db, "A3"), list(A3 = 13:16))
  expect_identical(fetch_gene_sets(db, gene_numbers(5L)), list(c("A1", "A2")))
  err <- tryCatch(fetch_gene_sets(db, "G5"), error = function(e) e)
  expect_s3_class(err, "tarvo_argument_error")
  expect_match(conditionMessage(err), "opened without gene-name files")
  expect_error(fetch_set_genes(db, 1, type = "symbol"), "opened without gene-name files",
               class = "tarvo_argument_error")
  expect_identical(nrow(overlap_sets(db, gene_numbers(1:4), min_size = 1)), 2L)
})

test_that("unknown identifier types are argument errors naming the types there are", {
  db <- genesets_db()
  for (call in list(quote(fetch_set_genes(db, 1, type = "ensembl")), quote(fetch_gene_sets(db, "G1", type = "ensembl")),
                    quote(find_genes(db, "G1", type = "ensembl")), quote(as_gene_set_list(db, type = "ensembl")),
                    quote(overlap_sets(db, "G1", type = "ensembl")))) {
    err <- tryCatch(eval(call), error = function(e) e)
    expect_s3_class(err, "tarvo_argument_error")
    expect_identical(err$arg, "type")
    expect_match(conditionMessage(err), "'ensembl', which is not a gene identifier type of the database (it has 'symbol', 'entrez')",
                 fixed = TRUE, info = deparse(call))
  }
  expect_error(fetch_set_genes(db, 1, type = c("symbol", "entrez")), "'type' should be one gene identifier type",
               class = "tarvo_argument_error")
})

test_that("identifiers that nearly match: Ensembl versions are dropped and said so, other cases are suggested", {
  db <- open_database(system.file("extdata", "example", package = "tarvo"))
  tp53 <- fetch_gene_sets(db, "ENSG00000141510")[[1]]
  # A version suffix is matched without it, once per identifier, with a message.
  msg <- expect_message(sets <- fetch_gene_sets(db, c("ENSG00000141510.17", "ENSG00000141510.17", "TP53")),
                        class = "tarvo_version_suffix")
  expect_identical(unname(sets), list(tp53, tp53, tp53))
  expect_identical(msg$identifiers, "ENSG00000141510.17")
  expect_match(conditionMessage(msg), paste("1 Ensembl identifier of the gene identifiers names no gene with its version suffix",
                                                "and was taken without it: 'ENSG00000141510.17' as 'ENSG00000141510'"), fixed = TRUE)
  # What names no gene even without its suffix, or only in another case, is
  # left out and listed once; another case is suggested, never taken.
  w <- tryCatch(fetch_gene_sets(db, c("tp53", "ENSG00000000000.3", "tp53", "Brca1")),
                tarvo_unmatched_genes = identity)
  expect_identical(w$identifiers, c("tp53", "ENSG00000000000.3", "Brca1"))
  expect_identical(w$other_case, c(tp53 = "TP53", Brca1 = "BRCA1"))
  expect_match(conditionMessage(w), paste("'tp53', 'ENSG00000000000.3', 'Brca1'; matching is case-sensitive, and the",
                                          "database has 'TP53' for 'tp53', 'BRCA1' for 'Brca1'"), fixed = TRUE)
  expect_identical(suppressWarnings(fetch_gene_sets(db, "tp53")), list(tp53 = character(0)))
  # In an enrichment query and its background alike.
  expect_message(res <- suppressMessages(overlap_sets(db, "ENSG00000141510.17"), classes = "tarvo_genes_left_out"),
                 class = "tarvo_version_suffix")
  expect_identical(attr(res, "num_query_genes"), 1L)
  expect_message(overlap_sets(db, "TP53", universe = c("TP53", "brca1")), "'BRCA1' for 'brca1'",
                 class = "tarvo_unmatched_genes")
  # And in find_genes(), whose rows keep the name as given.
  msg <- expect_message(found <- find_genes(db, c("ENSG00000141510.17", "ENSG00000141510", "ENSG00000000000.3")),
                        class = "tarvo_version_suffix")
  expect_identical(msg$identifiers, "ENSG00000141510.17")
  expect_identical(found$name, c("ENSG00000141510.17", "ENSG00000141510", "ENSG00000000000.3"))
  expect_identical(found$gene[1:2], rep(find_genes(db, "TP53")$gene, 2))
  expect_identical(found$type[1:2], c("ensembl", "ensembl"))
  expect_identical(found$gene[3], NA_integer_)
})
