# write_database() is called with its namespace: a test helper of the
# validation tests has a function of the same name.

test_that("a tiny database is written exactly as worked out by hand", {
  prefix <- fresh_prefix()
  on.exit(unlink(prefix, recursive = TRUE), add = TRUE)
  order <- write_tiny(prefix)
  # Collection 1's sets first (input rows 1 and 3), then collection 3's.
  expect_identical(order, c(1L, 3L, 2L))

  lines <- function(...) paste0(c(...), "\n", collapse = "")
  expected <- list(
    "collections.tsv" = lines("Curated\tPathways, v2\t9606\tAnn\thttps://x.org/c2",
                              "Empty\t\t0\t\t",
                              "Hallmark\tH \u03b2\t10090\tBo\th"),
    "collections.tsv.gz" = lines("Curated\tPathways, v2\t9606\tAnn\thttps://x.org/c2\t2",
                                 "Empty\t\t0\t\t\t0",
                                 "Hallmark\tH \u03b2\t10090\tBo\th\t1"),
    "collections.tsv.ranges.gz" = lines("46\t2", "10\t0", "24\t1"),
    "sets.tsv" = lines("KEGG_Cell-Cycle\tCell cycle; G1/S", "beta\u03b2cell\t", "H_APOPTOSIS\t-- cell death"),
    "sets.tsv.gz" = lines("KEGG_Cell-Cycle\tCell cycle; G1/S\t2", "beta\u03b2cell\t\t0",
                          "H_APOPTOSIS\t-- cell death\t3"),
    "sets.tsv.ranges.gz" = lines("32\t2", "11\t0", "25\t3"),
    # The non-ASCII letter separates "beta" from "cell"; "-" joins "cell-cycle".
    "tokens-names.tsv" = lines("2", "1", "1", "0", "2", "0"),
    "tokens-names.tsv.ranges.gz" = lines("apoptosis\t1", "beta\t1", "cell\t1", "cell-cycle\t1", "h\t1", "kegg\t1"),
    "tokens-descriptions.tsv" = lines("2", "0\t2", "0", "2", "0", "0"),
    "tokens-descriptions.tsv.ranges.gz" = lines("--\t1", "cell\t3", "cycle\t1", "death\t1", "g1\t1", "s\t1"),
    "set2gene.tsv" = lines("1\t3", "", "0\t1\t2"),
    "set2gene.tsv.gz" = lines("1\t3", "", "0\t1\t2"),
    "set2gene.tsv.ranges.gz" = lines("3", "0", "5"),
    "gene2set.tsv" = lines("2", "0\t2", "", "2", "0", ""),
    "gene2set.tsv.gz" = lines("2", "0\t2", "", "2", "0", ""),
    "gene2set.tsv.ranges.gz" = lines("1", "3", "0", "1", "1", "0")
  )
  expect_setequal(list.files(prefix, all.files = TRUE, no.. = TRUE), names(expected))
  for (name in names(expected)) {
    expect_identical(file_text(paste0(prefix, name)), enc2utf8(expected[[name]]), label = name)
  }
  # The gzip copies really are gzip, and the plain files are not.
  magic <- as.raw(c(0x1f, 0x8b))
  for (name in names(expected)) {
    head <- readBin(paste0(prefix, name), "raw", 2L)
    expect_identical(identical(head, magic), endsWith(name, ".gz"), label = name)
  }
  expect_true(validate_database_files(prefix, 6L))
})

# Random texts from pieces with upper case, digits, punctuation, dashes and
# UTF-8 letters; some empty.
random_text <- function(n) {
  pieces <- c("Alpha", "beta", "KEGG_", "p53", "-", "--", "Cell-Cycle", " ", ", ", ";", "(x)", "\u03b2",
              "\u00e9t\u00e9", "NA", "na", "100", "G1/S", "_", "A-1", "\u00fcber-Gene", "\r", "\u4e2d")
  vapply(seq_len(n), function(i) paste(sample(pieces, sample(0:5, 1), replace = TRUE), collapse = ""), "")
}

random_database <- function() {
  n_coll <- sample(1:4, 1)
  n_sets <- sample(0:15, 1)
  num_genes <- sample(0:30, 1)
  list(
    collections = data.frame(
      title = random_text(n_coll), description = random_text(n_coll),
      species = sample(c(0, 9606, 10090, 2^40), n_coll, replace = TRUE),
      maintainer = random_text(n_coll), source = random_text(n_coll), stringsAsFactors = FALSE
    ),
    sets = data.frame(
      # Set names must be distinct; the number keeps them so.
      name = sprintf("%s_%d", random_text(n_sets), seq_len(n_sets)), description = random_text(n_sets),
      collection = sample.int(n_coll, n_sets, replace = TRUE), stringsAsFactors = FALSE
    ),
    set_genes = lapply(seq_len(n_sets), function(i) sample.int(num_genes, sample(0:min(num_genes, 8), 1))),
    num_genes = num_genes
  )
}

test_that("random databases validate and read back as written", {
  set.seed(20240611)
  for (round in 1:25) {
    db <- random_database()
    prefix <- fresh_prefix()
    order <- tarvo::write_database(prefix, db$collections, db$sets, db$set_genes, db$num_genes,
                                   compression = round %% 10)
    label <- paste("round", round)
    expect_no_error(validate_database_files(prefix, db$num_genes))

    # Grouped by collection, stable within a collection.
    expect_identical(order, order(db$sets$collection), label = label)
    set_lines <- sprintf("%s\t%s\n", db$sets$name, db$sets$description)[order]
    expect_identical(file_text(paste0(prefix, "sets.tsv")), enc2utf8(paste(set_lines, collapse = "")), label = label)
    genes <- lapply(db$set_genes[order], function(g) sort(as.integer(g)) - 1L)
    expect_identical(decode_lists(file_text(paste0(prefix, "set2gene.tsv"))), genes, label = label)
    counts <- table(factor(db$sets$collection, levels = seq_len(nrow(db$collections))))
    ranges <- strsplit(file_text(paste0(prefix, "collections.tsv.ranges.gz")), "\n")[[1]]
    expect_identical(sub(".*\t", "", ranges), as.character(as.vector(counts)), label = label)

    gene_names <- list(symbol = sprintf("G%d", seq_len(db$num_genes)),
                       other = lapply(seq_len(db$num_genes), function(g) setdiff(random_text(g %% 3), "")))
    expect_identical(tarvo::write_gene_files(prefix, gene_names), db$num_genes, label = label)
    expect_identical(validate_gene_files(prefix), db$num_genes, label = label)
    unlink(prefix, recursive = TRUE)
  }
})

test_that("an empty database and a database without sets validate", {
  prefix <- fresh_prefix()
  on.exit(unlink(prefix, recursive = TRUE), add = TRUE)
  none <- data.frame(title = character(0), description = character(0), species = numeric(0),
                     maintainer = character(0), source = character(0))
  no_sets <- data.frame(name = character(0), description = character(0), collection = integer(0))
  tarvo::write_database(prefix, none, no_sets, list(), 0)
  expect_true(validate_database_files(prefix, 0L))
  expect_identical(unique(vapply(list.files(prefix, full.names = TRUE), file_text, "", USE.NAMES = FALSE)), "")

  tarvo::write_database(prefix, tiny_collections(), no_sets, list(), 3, overwrite = TRUE)
  expect_true(validate_database_files(prefix, 3L))
  expect_identical(file_text(paste0(prefix, "gene2set.tsv")), "\n\n\n")
})

test_that("species may be given as digit strings, other columns are ignored, set_genes may be named", {
  prefix <- fresh_prefix()
  on.exit(unlink(prefix, recursive = TRUE), add = TRUE)
  collections <- tiny_collections()
  collections$species <- c("9606", "0", "18446744073709551615")
  collections$extra <- 1:3
  set_genes <- structure(tiny_set_genes(), names = tiny_sets()$name)
  tarvo::write_database(prefix, collections, tiny_sets(), set_genes, 6)
  expect_identical(file_text(paste0(prefix, "set2gene.tsv")), "1\t3\n\n0\t1\t2\n")
  expect_match(file_text(paste0(prefix, "collections.tsv")), "\t18446744073709551615\tBo\t", fixed = TRUE)
  expect_true(validate_database_files(prefix, 6L))
})

# A valid set of arguments with one thing broken per case, the argument the
# error names and a fixed fragment of its message (the entry it names).
bad_database_cases <- list(
  list("title with a tab", function(a) { a$collections$title[2] <- "a\tb"; a },
       "collections$title", "should hold no tab or newline (entry 2)"),
  list("description with a newline", function(a) { a$sets$description[3] <- "x\ny"; a },
       "sets$description", "should hold no tab or newline (entry 3)"),
  list("NA maintainer", function(a) { a$collections$maintainer[1] <- NA; a },
       "collections$maintainer", "should not hold NA (entry 1)"),
  list("numeric set name", function(a) { a$sets$name <- 1:3; a }, "sets$name", "should be a character vector"),
  list("negative species", function(a) { a$collections$species[3] <- -1; a }, "collections$species", "(entry 3 is -1)"),
  list("fractional species", function(a) { a$collections$species[1] <- 1.5; a }, "collections$species", "(entry 1 is 1.5)"),
  list("NA species", function(a) { a$collections$species[2] <- NA; a }, "collections$species",
       "should hold non-negative whole numbers"),
  list("species with a leading zero", function(a) { a$collections$species <- c("1", "07", "2"); a },
       "collections$species", "(entry 2 is '07')"),
  list("species past 2^64 - 1", function(a) { a$collections$species <- c("1", "2", "18446744073709551616"); a },
       "collections$species", "(entry 3 is '18446744073709551616')"),
  list("collection 0", function(a) { a$sets$collection[2] <- 0; a }, "sets$collection", "from 1 to 3 (entry 2 is 0)"),
  list("collection past the last", function(a) { a$sets$collection[1] <- 4; a }, "sets$collection",
       "from 1 to 3 (entry 1 is 4)"),
  list("NA collection", function(a) { a$sets$collection[3] <- NA; a }, "sets$collection", "(entry 3 is NA)"),
  list("fractional collection", function(a) { a$sets$collection[1] <- 1.5; a }, "sets$collection", "(entry 1 is 1.5)"),
  list("collection as text", function(a) { a$sets$collection <- c("1", "3", "1"); a }, "sets$collection",
       "should hold row numbers of 'collections'"),
  list("gene 0", function(a) { a$set_genes[[2]] <- c(0, 1); a }, "set_genes[[2]]",
       "should hold whole gene numbers from 1 to num_genes (6), not 0"),
  list("gene past num_genes", function(a) { a$set_genes[[1]] <- 7; a }, "set_genes[[1]]", "not 7"),
  list("fractional gene", function(a) { a$set_genes[[1]] <- c(1, 2.5); a }, "set_genes[[1]]", "not 2.5"),
  list("NA gene", function(a) { a$set_genes[[3]] <- NA_integer_; a }, "set_genes[[3]]", "not NA"),
  list("gene twice in a set", function(a) { a$set_genes[[2]] <- c(4, 1, 4); a }, "set_genes[[2]]",
       "lists gene 4 more than once"),
  list("genes as text", function(a) { a$set_genes[[1]] <- "1"; a }, "set_genes[[1]]", "should be a numeric vector"),
  list("too few gene lists", function(a) { a$set_genes <- a$set_genes[1:2]; a }, "set_genes",
       "one element per set (3), not 2"),
  # Named in another order than the sets: the names are a promise the
  # positions do not keep.
  list("set_genes named in another order", function(a) { names(a$set_genes) <- a$sets$name[c(1, 3, 2)]; a },
       "set_genes", "element 2 is named 'beta\u03b2cell' where set 2 is 'H_APOPTOSIS'"),
  list("set_genes partly named", function(a) { names(a$set_genes) <- c(a$sets$name[1:2], ""); a },
       "set_genes", "element 3 is named ''"),
  list("repeated set names", function(a) { a$sets$name <- c("X", "Y", "X"); a }, "sets$name",
       "'X' appears more than once"),
  list("missing column", function(a) { a$sets$collection <- NULL; a }, "sets", "lacks the column 'collection'"),
  list("unequal columns", function(a) { a$collections <- as.list(a$collections); a$collections$source <- "x"; a },
       "collections", "should have columns of equal lengths"),
  list("negative num_genes", function(a) { a$num_genes <- -1; a }, "num_genes", "not the number -1"),
  list("fractional num_genes", function(a) { a$num_genes <- 6.5; a }, "num_genes", "not the number 6.5"),
  list("compression 10", function(a) { a$compression <- 10; a }, "compression", "from 0 to 9"),
  list("NA prefix", function(a) { a$prefix <- NA_character_; a }, "prefix", "should be a single string"),
  list("NA overwrite", function(a) { a$overwrite <- NA; a }, "overwrite", "should be TRUE or FALSE, not NA")
)

test_that("bad arguments are refused, naming the argument, before anything is written", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  old <- paste0(dir, "old_")
  write_tiny(old)
  before <- dir_snapshot(dir)
  for (case in bad_database_cases) {
    for (prefix in c(paste0(dir, "new/"), old)) {
      args <- case[[2]](list(prefix = prefix, collections = tiny_collections(), sets = tiny_sets(),
                             set_genes = tiny_set_genes(), num_genes = 6, compression = 6L, overwrite = TRUE))
      err <- expect_error(do.call(tarvo::write_database, args), class = "tarvo_argument_error", label = case[[1]])
      expect_identical(err$arg, case[[3]], label = case[[1]])
      expect_true(startsWith(conditionMessage(err), paste0("'", case[[3]], "' ")), label = case[[1]])
      expect_match(conditionMessage(err), case[[4]], fixed = TRUE, label = case[[1]])
      expect_identical(dir_snapshot(dir), before, label = case[[1]])
    }
  }
})

test_that("a failed write leaves a previous database as it was, a good one replaces it", {
  prefix <- fresh_prefix()
  on.exit(unlink(prefix, recursive = TRUE), add = TRUE)
  write_tiny(prefix)
  before <- dir_snapshot(prefix)
  # A destination that is a directory stops the write before any file moves.
  unlink(paste0(prefix, "gene2set.tsv.ranges.gz"))
  dir.create(paste0(prefix, "gene2set.tsv.ranges.gz"))
  blocked <- dir_snapshot(prefix)
  sets <- tiny_sets()
  sets$name[1] <- "Renamed"
  err <- expect_error(tarvo::write_database(prefix, tiny_collections(), sets, tiny_set_genes(), 6, overwrite = TRUE),
                      class = "tarvo_write_error")
  expect_identical(err$file, paste0(prefix, "gene2set.tsv.ranges.gz"))
  expect_identical(dir_snapshot(prefix), blocked)
  unlink(paste0(prefix, "gene2set.tsv.ranges.gz"), recursive = TRUE)

  # Fewer genes and sets: every file is replaced.
  tarvo::write_database(prefix, tiny_collections()[1, ], sets[1, ], list(1), 1, overwrite = TRUE)
  expect_true(validate_database_files(prefix, 1L))
  expect_identical(file_text(paste0(prefix, "sets.tsv")), "Renamed\tCell cycle; G1/S\n")
  expect_setequal(names(dir_snapshot(prefix)), names(before))
})

test_that("a missing directory is created, and removed again when writing fails", {
  base <- fresh_prefix()
  on.exit(unlink(base, recursive = TRUE), add = TRUE)
  group <- tarvo:::new_file_group(6L)
  tarvo:::write_group_file(group, paste0(base, "a/b/x.tsv.gz"), tarvo:::lay_out("x", 1L))
  expect_length(list.files(paste0(base, "a/b"), all.files = TRUE, no.. = TRUE), 1L)
  tarvo:::discard_files(group)
  expect_identical(list.files(base, all.files = TRUE, no.. = TRUE), character(0))

  write_tiny(paste0(base, "a/b/db_"))
  expect_true(validate_database_files(paste0(base, "a/b/db_"), 6L))
})

test_that("a file the system will not write is named, and nothing is left behind", {
  skip_on_os("windows")
  base <- fresh_prefix()
  on.exit(unlink(base, recursive = TRUE), add = TRUE)
  # A link planted at the temporary's name is not followed: the write fails.
  group <- tarvo:::new_file_group(6L)
  dest <- paste0(base, "x.tsv.gz")
  file.symlink(file.path(base, "elsewhere"), tarvo:::temp_path(group, dest))
  err <- expect_error(tarvo:::write_group_file(group, dest, tarvo:::lay_out("x", 1L)), class = "tarvo_write_error")
  expect_identical(err$file, dest)
  expect_match(conditionMessage(err), paste0("cannot write '", dest, "': "), fixed = TRUE)
  tarvo:::discard_files(group)
  expect_identical(list.files(base, all.files = TRUE, no.. = TRUE), character(0))
})

test_that("a full disk ends in a write error naming the file, and the old database stays", {
  dir <- mount_small_file_system("200k")
  on.exit(unmount_file_system(dir), add = TRUE)
  prefix <- paste0(dir, "db_")
  write_tiny(prefix)
  tarvo::write_gene_files(prefix, list(symbol = paste0("G", 1:6)))
  before <- dir_snapshot(dir)

  # Too large for what is left: about 30,000 gene numbers, little of them
  # compressible.
  set.seed(3)
  n_sets <- 600
  sets <- data.frame(name = sprintf("SET_%04d", seq_len(n_sets)), description = "random",
                     collection = 1L, stringsAsFactors = FALSE)
  genes <- lapply(seq_len(n_sets), function(i) sample.int(60000L, 50L))
  err <- expect_error(tarvo::write_database(prefix, tiny_collections()[1, ], sets, genes, 60000L, overwrite = TRUE),
                      class = "tarvo_write_error")
  expect_true(startsWith(err$file, prefix))
  expect_match(conditionMessage(err), paste0("cannot write '", err$file, "': "), fixed = TRUE)
  expect_identical(dir_snapshot(dir), before)
  expect_true(validate_database_files(prefix, 6L))

  # import_gmt stages the database and the gene-name files together: a full
  # disk in either leaves both prefixes as they were.
  gmt <- tempfile(fileext = ".gmt")
  on.exit(unlink(gmt), add = TRUE)
  writeLines(vapply(seq_len(n_sets), function(i) {
    paste(c(sprintf("S%d", i), "", sprintf("GENE%05d", genes[[i]])), collapse = "\t")
  }, ""), gmt)
  err <- expect_error(tarvo::import_gmt(gmt, prefix, overwrite = TRUE), class = "tarvo_write_error")
  expect_true(startsWith(err$file, prefix))
  expect_identical(dir_snapshot(dir), before)
})

test_that("gene-name files are written exactly in both layouts", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  genes <- list(symbol = c("TP53", "BRCA1", "\u03b2-GENE"), entrez = list("7157", character(0), c("672", "x y")))
  prefix <- paste0(dir, "v_")
  expect_identical(tarvo::write_gene_files(prefix, genes), 3L)
  expect_identical(file_text(paste0(prefix, "gene-version.tsv")), "0.2.0\n")
  expect_identical(file_text(paste0(prefix, "gene-types.tsv")), "symbol\nentrez\n")
  expect_identical(file_text(paste0(prefix, "gene-type-symbol.tsv.gz")), "TP53\nBRCA1\n\u03b2-GENE\n")
  expect_identical(file_text(paste0(prefix, "gene-type-entrez.tsv.gz")), "7157\n\n672\tx y\n")
  expect_identical(validate_gene_files(prefix), 3L)

  prefix <- paste0(dir, "sub/l_")
  tarvo::write_gene_files(prefix, genes, layout = "listed")
  expect_setequal(list.files(paste0(dir, "sub")), c("l_symbol.tsv.gz", "l_entrez.tsv.gz"))
  expect_identical(file_text(paste0(prefix, "entrez.tsv.gz")), "7157\n\n672\tx y\n")
  expect_identical(validate_gene_files(prefix), 3L)
  # Writing again replaces the files in place.
  tarvo::write_gene_files(prefix, list(symbol = c("A", "B"), entrez = c("1", "2")), layout = "listed",
                          overwrite = TRUE)
  expect_identical(validate_gene_files(prefix), 2L)

  # No genes at all.
  tarvo::write_gene_files(paste0(dir, "e_"), list(symbol = character(0)))
  expect_identical(validate_gene_files(paste0(dir, "e_")), 0L)
})

test_that("bad gene names are refused before anything is written", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  write_tiny(dir)
  tarvo::write_gene_files(dir, list(symbol = letters[1:6]))
  before <- dir_snapshot(dir)
  cases <- list(
    list(list(c("a", "b")), "genes", "should be named by gene identifier type"),
    list(list(`bad-type` = "a"), "genes", "(type 1 is 'bad-type')"),
    list(structure(list("a", "b"), names = c("ok", "")), "genes", "(type 2 is '')"),
    list(list(a = "x", a = "y"), "genes", "the gene identifier type 'a' twice"),
    list(list(), "genes", "should be a named list"),
    list(list(a = c("x", "y"), b = "z"), "genes", "(2 for a, 1 for b)"),
    list(list(a = c("x", NA)), "genes$a", "holds NA for gene 2"),
    list(list(a = list("x", c("y", ""))), "genes$a", "holds an empty name for gene 2"),
    list(list(a = c("x", "y\tz")), "genes$a", "holds a name with a tab or a newline for gene 2"),
    list(list(a = list("x", c("y", "z", "y"))), "genes$a", "repeats the name 'y' for gene 2"),
    list(list(a = 1:3), "genes$a", "should be a character vector or a list"),
    list(list(a = list("x", 2)), "genes$a[[2]]", "should be a character vector of names")
  )
  for (case in cases) {
    err <- expect_error(tarvo::write_gene_files(dir, case[[1]], overwrite = TRUE), class = "tarvo_argument_error")
    expect_identical(err$arg, case[[2]])
    expect_match(conditionMessage(err), case[[3]], fixed = TRUE)
    expect_identical(dir_snapshot(dir), before)
  }
  for (args in list(list(layout = "tree"), list(overwrite = "yes"), list(compression = -1))) {
    err <- expect_error(do.call(tarvo::write_gene_files, c(list(dir, list(symbol = letters[1:6])), args)),
                        class = "tarvo_argument_error")
    expect_identical(err$arg, names(args))
  }
  # The listed layout would take the database's own .tsv.gz files for
  # gene-name files, and a version file would hide it.
  err <- expect_error(tarvo::write_gene_files(dir, list(symbol = letters[1:6]), layout = "listed", overwrite = TRUE),
                      class = "tarvo_write_error")
  expect_match(conditionMessage(err), "the listed layout would also take", fixed = TRUE)
  writeLines("0.2.0", paste0(dir, "x_gene-version.tsv"))
  before <- dir_snapshot(dir)
  err <- expect_error(tarvo::write_gene_files(paste0(dir, "x_"), list(symbol = letters[1:6]), layout = "listed"),
                      class = "tarvo_write_error")
  expect_identical(err$file, paste0(dir, "x_gene-version.tsv"))
  expect_identical(dir_snapshot(dir), before)
})

test_that("index lists longer than one write block come out whole", {
  # Lists are written about a million indices at a time; 1.25 million
  # indices in sets of 250000, with an empty set between them, cross block
  # ends inside lines and at empty lines in both membership files.
  prefix <- fresh_prefix()
  on.exit(unlink(prefix, recursive = TRUE), add = TRUE)
  set.seed(7)
  num_genes <- 300000
  set_genes <- c(lapply(1:3, function(i) sample.int(num_genes, 250000)), list(integer(0)),
                 lapply(1:2, function(i) sample.int(num_genes, 250000)))
  sets <- data.frame(name = paste("set", 1:6), description = "", collection = 1)
  tarvo::write_database(prefix, tiny_collections()[1, ], sets, set_genes, num_genes, compression = 1)
  expect_true(validate_database_files(prefix, num_genes))
  expect_identical(decode_lists(file_text(paste0(prefix, "set2gene.tsv"))),
                   lapply(set_genes, function(g) sort(g) - 1L))
})

test_that("writing over a database or gene-name files needs overwrite = TRUE, and leaves files that match", {
  prefix <- fresh_prefix()
  on.exit(unlink(prefix, recursive = TRUE), add = TRUE)
  genes <- list(symbol = letters[1:6], entrez = as.character(1:6))
  write_tiny(prefix)
  tarvo::write_gene_files(prefix, genes)
  before <- dir_snapshot(prefix)
  for (write in list(function() write_tiny(prefix), function() tarvo::write_gene_files(prefix, genes))) {
    err <- expect_error(write(), class = "tarvo_write_error")
    expect_true(startsWith(err$file, prefix))
    # How to replace them is part of the message.
    expect_match(conditionMessage(err), "pass overwrite = TRUE to replace", fixed = TRUE)
    expect_identical(dir_snapshot(prefix), before)
  }

  # As many genes as before: the gene-name files stay.
  sets <- tiny_sets()
  sets$name[1] <- "Renamed"
  tarvo::write_database(prefix, tiny_collections(), sets, tiny_set_genes(), 6, overwrite = TRUE)
  gene_files <- grep("^gene-", names(before), value = TRUE)
  expect_identical(dir_snapshot(prefix)[gene_files], before[gene_files])
  expect_identical(validate_gene_files(prefix), 6L)
  expect_true(validate_database_files(prefix, 6L))

  # A type no longer written goes with the write that drops it.
  tarvo::write_gene_files(prefix, list(symbol = LETTERS[1:6]), overwrite = TRUE)
  expect_false(file.exists(paste0(prefix, "gene-type-entrez.tsv.gz")))
  expect_identical(validate_gene_files(prefix), 6L)

  # Fewer genes: the gene-name files that no longer match go with the old
  # database, and gene-name files that do not match the database are refused.
  tarvo::write_database(prefix, tiny_collections()[1, ], sets[1, ], list(1), 1, overwrite = TRUE)
  expect_true(validate_database_files(prefix, 1L))
  expect_false(any(startsWith(list.files(prefix, all.files = TRUE), "gene-")))
  after <- dir_snapshot(prefix)
  err <- expect_error(tarvo::write_gene_files(prefix, genes, overwrite = TRUE), class = "tarvo_write_error")
  expect_identical(err$file, paste0(prefix, "gene2set.tsv.ranges.gz"))
  expect_match(conditionMessage(err), "has 1 genes, and gene-name files of 6 genes would not match", fixed = TRUE)
  expect_identical(dir_snapshot(prefix), after)
  tarvo::write_gene_files(prefix, list(symbol = "a"))
  expect_identical(validate_gene_files(prefix), 1L)
})

test_that("gene-name files may come before their database, and listed ones never beside it", {
  dir <- fresh_prefix()
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  tarvo::write_gene_files(dir, list(symbol = letters[1:6]))
  write_tiny(dir)
  expect_identical(validate_gene_files(dir), 6L)
  expect_true(validate_database_files(dir, 6L))

  # A different number of genes is refused unless they may go.
  prefix <- paste0(dir, "b_")
  tarvo::write_gene_files(prefix, list(symbol = letters[1:5]))
  before <- dir_snapshot(dir)
  err <- expect_error(write_tiny(prefix), class = "tarvo_write_error")
  expect_identical(err$file, paste0(prefix, "gene-types.tsv"))
  expect_identical(dir_snapshot(dir), before)
  write_tiny(prefix, overwrite = TRUE)
  expect_false(any(startsWith(list.files(dir), "b_gene-")))

  # Listed gene-name files would be read together with the database's own
  # .tsv.gz files, whatever overwrite says.
  prefix <- paste0(dir, "c_")
  tarvo::write_gene_files(prefix, list(symbol = letters[1:6]), layout = "listed")
  before <- dir_snapshot(dir)
  err <- expect_error(write_tiny(prefix, overwrite = TRUE), class = "tarvo_write_error")
  expect_identical(err$file, paste0(prefix, "symbol.tsv.gz"))
  expect_identical(dir_snapshot(dir), before)
  # Other files of that name, such as those of a database at a longer
  # prefix, are no gene-name files and do not stand in the way.
  write_tiny(paste0(dir, "sub/x_"))
  write_tiny(paste0(dir, "sub/"))
  tarvo::write_gene_files(paste0(dir, "sub/"), list(symbol = letters[1:6]))
  expect_true(validate_database_files(paste0(dir, "sub/"), 6L))
  expect_identical(validate_gene_files(paste0(dir, "sub/")), 6L)
})

test_that("a lock whose owner cannot be written says why, and leaves no lock or connection behind", {
  dir <- mount_small_file_system("128k")
  on.exit(unmount_file_system(dir), add = TRUE)
  prefix <- paste0(dir, "db_")
  system2("dd", c("if=/dev/zero", paste0("of=", dir, "filler"), "bs=4096"), stdout = FALSE, stderr = FALSE)
  connections <- showConnections(all = TRUE)
  err <- expect_error(write_tiny(prefix), class = "tarvo_write_error")
  lock <- paste0(dir, "db_.tarvo-lock")
  expect_identical(err$file, lock)
  expect_identical(conditionMessage(err),
                   paste0("cannot write the owner of the lock '", lock, "': No space left on device"))
  expect_identical(showConnections(all = TRUE), connections)
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "filler")
})

test_that("a lock whose writer may still run is never broken", {
  prefix <- fresh_prefix()
  on.exit(unlink(prefix, recursive = TRUE), add = TRUE)
  lock <- paste0(prefix, ".tarvo-lock")
  here <- Sys.info()[["nodename"]]
  owners <- list(
    "another host" = c("pid: 1", "host: elsewhere.invalid", "token: x"),
    "this process" = c(paste("pid:", Sys.getpid()), paste("host:", here), "token: x"),
    "no owner yet" = NULL
  )
  for (case in names(owners)) {
    dir.create(lock)
    if (!is.null(owners[[case]])) writeLines(owners[[case]], file.path(lock, "owner"))
    before <- dir_snapshot(prefix)
    err <- expect_error(write_tiny(prefix), class = "tarvo_write_error", label = case)
    expect_identical(err$file, lock, label = case)
    expect_identical(dir_snapshot(prefix), before, label = case)
    unlink(lock, recursive = TRUE)
  }
  write_tiny(prefix)
  expect_false(dir.exists(lock))
})

test_that("a write stopped with Ctrl-C ends with R's interrupt, leaving the earlier database whole and nothing else", {
  skip_on_cran()
  skip_on_os("windows") # the writer is sent SIGINT
  prefix <- fresh_prefix()
  dir <- tempfile("interrupted-writer-")
  dir.create(dir)
  on.exit(unlink(c(prefix, dir), recursive = TRUE), add = TRUE)
  write_tiny(prefix)
  before <- dir_snapshot(prefix)
  path <- function(name) deparse(file.path(dir, name))
  # 1,000 sets of 1,000 genes at compression 9: seconds of native writing
  # after a moment of preparing in R.
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", paste(deparse(.libPaths()), collapse = "")),
    "set.seed(1)",
    "lists <- lapply(1:1000, function(i) sort(sample.int(20000L, 1000L)))",
    "sets <- data.frame(name = paste0('S', 1:1000), description = 'd', collection = 1)",
    "collections <- data.frame(title = 'T', description = '', species = 9606, maintainer = '', source = '')",
    sprintf("writeLines(as.character(Sys.getpid()), %s)", path("ready.part")),
    sprintf("file.rename(%s, %s)", path("ready.part"), path("ready")),
    "result <- tryCatch({",
    sprintf("  tarvo::write_database(%s, collections, sets, lists, num_genes = 20000, compression = 9, overwrite = TRUE)",
            deparse(prefix)),
    "  'finished'",
    "}, interrupt = function(e) 'interrupted', error = function(e) conditionMessage(e))",
    sprintf("writeLines(result, %s)", path("result"))
  ), file.path(dir, "writer.R"))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(file.path(dir, "writer.R"))),
          wait = FALSE, stdout = FALSE, stderr = FALSE)
  wait_for <- function(name) {
    deadline <- Sys.time() + 120
    while (!file.exists(file.path(dir, name)) && Sys.time() < deadline) Sys.sleep(0.05)
    expect_true(file.exists(file.path(dir, name)), label = name)
  }
  wait_for("ready")
  pid <- as.integer(readLines(file.path(dir, "ready")))
  on.exit(kill_writer(pid), add = TRUE, after = FALSE)
  # Into the native writer, whose temporaries are then on disk.
  deadline <- Sys.time() + 60
  while (!length(grep("tarvo-tmp", list.files(prefix, all.files = TRUE))) && Sys.time() < deadline) Sys.sleep(0.01)
  Sys.sleep(0.2)
  tools::pskill(pid, tools::SIGINT)
  wait_for("result")
  expect_identical(readLines(file.path(dir, "result")), "interrupted")
  # No temporary, no lock: the prefix holds the earlier database, unchanged.
  expect_identical(dir_snapshot(prefix), before)
  expect_true(validate_database_files(prefix, 6L))
})
