# Sets out of a database: GMT files, named lists, term-to-gene tables and
# GSEABase's GeneSetCollection.

# Identifier sets of a read_gmt() result, by set name, for comparing sets
# whatever the order of their genes.
gmt_sets <- function(x) {
  ids <- lapply(x$set_genes, function(i) sort(x$genes[i]))
  names(ids) <- x$sets$name
  list(description = setNames(x$sets$description, x$sets$name), ids = ids)
}

test_that("GMT files survive import_gmt, write_gmt and read_gmt unchanged", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  first <- file.path(dir, "first.gmt")
  writeLines(enc2utf8(c(
    "SET_A\tFirst set\tTP53\tMDM2\tCDKN1A",
    "SET_B\t\tMDM2\t\u03b2-GENE",
    "EMPTY_SET\tno genes here",
    "SET_C\thttp://example.org/c\tZZZ\tTP53\tTP53"
  )), first, useBytes = TRUE)
  second <- file.path(dir, "second.gmt.gz")
  con <- gzfile(second, "wb")
  writeBin(charToRaw("OTHER\tfrom another file\tAAA\tMDM2\n"), con)
  close(con)
  original <- read_gmt(c(first, second))
  import_gmt(c(first, second), paste0(dir, "db/"))
  db <- open_database(paste0(dir, "db/"))
  for (out in c("back.gmt", "back.gmt.gz")) {
    path <- paste0(dir, out)
    expect_identical(without_provenance(write_gmt(db, file = path)), path)
    back <- read_gmt(path)
    expect_identical(gmt_sets(back), gmt_sets(original), info = out)
  }
  # Some sets, in the order asked.
  write_gmt(db, c("SET_C", "SET_A"), paste0(dir, "two.gmt"))
  expect_identical(readLines(paste0(dir, "two.gmt")), c("SET_C\thttp://example.org/c\tTP53\tZZZ",
                                                        "SET_A\tFirst set\tCDKN1A\tMDM2\tTP53"))
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE),
                   c("back.gmt", "back.gmt.gz", "db", "first.gmt", "second.gmt.gz", "two.gmt"))
})

test_that("sets come out as lists, term-to-gene tables and GMT lines in the type asked for", {
  fx <- genesets_fixture()
  db <- genesets_db()
  symbols <- lapply(fx$sets, function(g) vapply(fx$symbols[g], `[`, "", 1))
  expect_identical(without_provenance(as_gene_set_list(db)), symbols)
  expect_identical(without_provenance(as_gene_set_list(db, c("B2", "A1"), type = "number")), fx$sets[c("B2", "A1")])
  # Gene 25 has no Entrez ID.
  expect_warning(entrez <- as_gene_set_list(db, "B2", type = "entrez"), class = "tarvo_unnamed_genes")
  expect_identical(without_provenance(entrez), list(B2 = as.character(1021:1024)))
  table <- as_term_to_gene(db)
  expect_identical(names(table), c("term", "gene"))
  expect_identical(nrow(table), sum(lengths(fx$sets)))
  expect_identical(split(table$gene, factor(table$term, levels = names(fx$sets))), symbols)
  expect_identical(without_provenance(as_term_to_gene(db, "A3", type = "number")), data.frame(term = "A3", gene = 13:16))
  expect_identical(without_provenance(as_term_to_gene(db, integer(0))),
                   data.frame(term = character(0), gene = character(0)))
  path <- tempfile(fileext = ".gmt")
  on.exit(unlink(path), add = TRUE)
  write_gmt(db, c(4, 3), path, type = "entrez")
  expect_identical(readLines(path), c(paste0("B1\tBeta one\t", paste(1000 + c(1:4, 17:20), collapse = "\t")),
                                      paste0("A3\t", fx$descriptions[3], "\t1013\t1014\t1015\t1016")))
})

test_that("write_gmt refuses unusable files and leaves nothing behind on failure", {
  db <- genesets_db()
  for (bad in list(NA_character_, c("a", "b"), 1, "")) {
    expect_error(write_gmt(db, 1, bad), class = "tarvo_argument_error")
  }
  dir <- tempfile("gone")
  err <- tryCatch(write_gmt(db, 1, file.path(dir, "x.gmt")), error = function(e) e)
  expect_s3_class(err, "tarvo_write_error")
  expect_identical(err$file, file.path(dir, "x.gmt"))
  # A directory where the file should go: the rename fails, the temporary
  # file is removed.
  dir.create(file.path(dir, "x.gmt"), recursive = TRUE)
  expect_error(write_gmt(db, 1, file.path(dir, "x.gmt")), class = "tarvo_write_error")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "x.gmt")
  unlink(dir, recursive = TRUE)
})

# Fills the file system of `dir` to its last byte, with the file `name`.
fill_file_system <- function(dir, name = "filler") {
  system2("dd", c("if=/dev/zero", paste0("of=", file.path(dir, name)), "bs=4096"), stdout = FALSE, stderr = FALSE)
  invisible(file.path(dir, name))
}

test_that("write_gmt() on a full disk ends in a write error and leaves the earlier file whole", {
  dir <- mount_small_file_system("256k")
  on.exit(unmount_file_system(dir), add = TRUE)
  db <- genesets_db()
  connections <- showConnections(all = TRUE)
  for (name in c("sets.gmt", "sets.gmt.gz")) {
    path <- paste0(dir, name)
    write_gmt(db, 1:2, path)
    before <- readBin(path, "raw", file.size(path))
    filler <- fill_file_system(dir)
    err <- expect_error(write_gmt(db, NULL, path), class = "tarvo_write_error", label = name)
    expect_identical(err$file, path)
    expect_match(conditionMessage(err), paste0("cannot write '", path, "': No space left on device"), fixed = TRUE)
    expect_identical(readBin(path, "raw", file.size(path) + 1), before, label = name)
    expect_identical(sort(list.files(dir, all.files = TRUE, no.. = TRUE)),
                     sort(c("filler", "sets.gmt", if (name == "sets.gmt.gz") "sets.gmt.gz")), label = name)
    unlink(filler)
    # With room again, it is replaced, and reads back whole.
    write_gmt(db, NULL, path)
    expect_identical(nrow(read_gmt(path)$sets), nrow(fetch_sets(db)), label = name)
  }
  expect_identical(showConnections(all = TRUE), connections)
})

test_that("a GeneSetCollection holds the sets with GSEABase's identifier types", {
  skip_if_not_installed("GSEABase")  # tools/install-deps --test installs it (r-bioc-gseabase)
  fx <- genesets_fixture()
  db <- genesets_db()
  gsc <- as_gene_set_collection(db)
  expect_s4_class(gsc, "GeneSetCollection")
  expect_identical(names(gsc), names(fx$sets))
  expect_identical(GSEABase::geneIds(gsc), without_provenance(as_gene_set_list(db)))
  expect_identical(vapply(seq_along(gsc), function(i) GSEABase::description(gsc[[i]]), ""), fx$descriptions)
  for (i in seq_along(gsc)) expect_s4_class(GSEABase::geneIdType(gsc[[i]]), "SymbolIdentifier")
  # Each set is what GSEABase's own constructor makes of it, valid, with an
  # identifier of its own.
  expect_true(all(vapply(seq_along(gsc), function(i) isTRUE(methods::validObject(gsc[[i]])), TRUE)))
  expect_false(anyDuplicated(vapply(seq_along(gsc), function(i) GSEABase::setIdentifier(gsc[[i]]), "")) > 0)
  for (i in seq_along(gsc)) {
    one <- gsc[[i]]
    made <- GSEABase::GeneSet(GSEABase::geneIds(one), setName = names(gsc)[i], shortDescription = fx$descriptions[i],
                              geneIdType = GSEABase::SymbolIdentifier(), organism = "Homo sapiens",
                              setIdentifier = GSEABase::setIdentifier(one))
    expect_identical(one, made)
  }
  # The organism comes from the collection's taxon.
  expect_identical(unname(vapply(seq_along(gsc), function(i) GSEABase::organism(gsc[[i]]), "")),
                   rep("Homo sapiens", length(gsc)))
  prefix <- file.path(tempfile("tarvo-taxa-"), "")
  write_database(prefix, data.frame(title = c("mouse", "other", "none"), description = "", species = c(10090, 4242, 0),
                                    maintainer = "", source = ""),
                 data.frame(name = c("M", "O", "N"), description = "", collection = 1:3), list(1, 2, 3), num_genes = 3)
  taxa <- as_gene_set_collection(open_database(prefix, genes = NULL))
  expect_identical(unname(vapply(seq_along(taxa), function(i) GSEABase::organism(taxa[[i]]), "")),
                   c("Mus musculus", "NCBI taxon 4242", ""))
  expect_warning(entrez <- as_gene_set_collection(db, c("A3", "B2"), type = "entrez"), class = "tarvo_unnamed_genes")
  expect_s4_class(GSEABase::geneIdType(entrez[["B2"]]), "EntrezIdentifier")
  expect_identical(GSEABase::geneIds(entrez[["B2"]]), as.character(1021:1024))
  numbers <- as_gene_set_collection(db, "A1", type = "number")
  expect_s4_class(GSEABase::geneIdType(numbers[["A1"]]), "NullIdentifier")
  expect_identical(GSEABase::geneIds(numbers[["A1"]]), as.character(1:8))
  # Identifier types are mapped by name, case aside.
  types <- c(Symbol = "SymbolIdentifier", ENTREZ = "EntrezIdentifier", ncbigene = "EntrezIdentifier",
             Ensembl = "ENSEMBLIdentifier", uniprot = "UniprotIdentifier", refseq = "RefseqIdentifier",
             ec = "EnzymeIdentifier", genename = "GenenameIdentifier", mgi = "NullIdentifier",
             number = "NullIdentifier")
  for (type in names(types)) {
    expect_s4_class(tarvo:::gseabase_identifier(type), types[[type]])
  }
  # The sets of a collection have distinct names: sets sharing one are refused.
  shared <- small_db()
  shared$sets[[2]]$name <- shared$sets[[1]]$name
  prefix <- make_fixture_db(shared)
  err <- tryCatch(as_gene_set_collection(open_database(prefix)), error = function(e) e)
  expect_s3_class(err, "tarvo_argument_error")
  expect_match(conditionMessage(err), "share the name 'HALLMARK_APOPTOSIS'", fixed = TRUE)
  expect_identical(names(as_gene_set_collection(open_database(prefix), c(1, 3))),
                   c("HALLMARK_APOPTOSIS", "KEGG_CELL_CYCLE"))
})
