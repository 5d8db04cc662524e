# Queries on databases on disk, checked against the files decoded directly.

qdb_prefix <- function() file.path(query_www(), "qdb", "")

# The gene lists of an index-list file, decoded without the package: 1-based.
decode_file <- function(path) {
  lapply(strsplit(readLines(path), "\t", fixed = TRUE), function(x) as.integer(cumsum(as.numeric(x)) + 1))
}

# The tokens of a text, split as the database splits them.
tokens_of <- function(text) {
  words <- strsplit(tolower(gsub("[^A-Za-z0-9-]", " ", iconv(text, "UTF-8", "ASCII", sub = " "))), " +")[[1]]
  words[nzchar(words)]
}

test_that("set and gene lists are the decoded lines of the files", {
  for (prefix in c(qdb_prefix(), write_genesets_db())) {
    db <- open_database(prefix)
    sets <- fetch_sets(db)
    set2gene <- decode_file(paste0(prefix, "set2gene.tsv"))
    gene2set <- decode_file(paste0(prefix, "gene2set.tsv"))
    all <- fetch_set_genes(db, sets$set, type = "number")
    expect_identical(unname(all), set2gene)
    expect_identical(names(all), sets$name)
    expect_identical(lengths(all), setNames(sets$size, sets$name))
    # Any order, repeats included.
    picked <- c(nrow(sets), 2L, 2L, 1L)
    expect_identical(unname(fetch_set_genes(db, picked, type = "number")), set2gene[picked])
    genes <- c(length(gene2set), 1L, length(gene2set) %/% 2L, 1L)
    expect_identical(fetch_gene_sets(db, gene_numbers(genes), as = "number"), gene2set[genes])
    expect_identical(fetch_gene_sets(db, gene_numbers(genes)), lapply(gene2set[genes], function(k) sets$name[k]))
    expect_identical(fetch_set_genes(db, integer(0)), setNames(list(), character(0)))
    expect_identical(fetch_gene_sets(db, gene_numbers(integer(0)), as = "number"), list())
  }
})

test_that("collections and sets come with their numbering", {
  db <- open_database(qdb_prefix())
  collections <- fetch_collections(db)
  sets <- fetch_sets(db)
  expect_identical(collections$collection, 1:3)
  expect_identical(collections$num_sets, c(150L, 170L, 80L))
  expect_identical(collections$species, c(9606, 9606, 9606))
  expect_identical(sets$set, seq_len(400))
  # A set's collection by title, its number when asked.
  expect_identical(sets$collection, factor(rep(c("Alpha", "Beta", "Gamma"), c(150, 170, 80)),
                                           levels = c("Alpha", "Beta", "Gamma")))
  expect_identical(as.integer(sets$collection), rep(1:3, c(150, 170, 80)))
  expect_identical(search_sets(db, "apoptosis")$collection, sets$collection[search_sets(db, "apoptosis")$set])
  # Tables read from a database write it again as they are.
  copy <- file.path(tempfile("tarvo-copy-"), "")
  write_database(copy, collections, sets, unname(fetch_set_genes(db, sets$set, type = "number")),
                 num_genes = tarvo:::db_num_genes(db$state))
  expect_identical(fetch_sets(open_database(copy, genes = NULL)), sets)
  # Collections that share a title are told apart by number.
  same <- file.path(tempfile("tarvo-same-"), "")
  write_database(same, data.frame(title = c("Same", "Other", "Same"), description = "", species = 0, maintainer = "",
                                  source = ""),
                 data.frame(name = c("a", "b", "c"), description = "", collection = c(3, 1, 2)), list(1, 2, 1),
                 num_genes = 2)
  shared <- fetch_sets(open_database(same, genes = NULL))
  expect_identical(levels(shared$collection), c("Same (collection 1)", "Other", "Same (collection 3)"))
  expect_identical(as.integer(shared$collection), c(1L, 2L, 3L))
  expect_identical(sets$number, sequence(c(150, 170, 80)))
  plain <- read.delim(paste0(qdb_prefix(), "sets.tsv"), header = FALSE, quote = "", encoding = "UTF-8",
                      colClasses = "character", na.strings = character(0))
  expect_identical(sets$name, plain$V1)
  expect_identical(sets$description, enc2utf8(plain$V2))
  expect_identical(fetch_sets(db, sets$name[c(17, 1)])$set, c(17L, 1L))
  expect_identical(fetch_sets(db, factor(sets$name[c(17, 1)]))$set, c(17L, 1L))
  expect_identical(fetch_sets(db, c(400, 1))$name, sets$name[c(400, 1)])
  expect_output(print(db), "3 collections, 400 sets")
  expect_output(print(db), "gene identifier types: symbol, entrez")
  one <- small_db()
  one$collections <- one$collections[1, ]
  one$collections$sets <- 1
  one$sets <- one$sets[1]
  expect_output(print(open_database(make_fixture_db(one), genes = NULL)), "  1 collection, 1 set\n")
  expect_output(print(open_database(make_fixture_db(empty_db()), genes = NULL)), "  0 collections, 0 sets\n")
})

test_that("the texts of sets and collections, made as they are first used, act as ordinary character vectors", {
  names <- c("alpha", "Beta_2", "gamma", "delta")
  descriptions <- c("M\u00fcller \u03b2-cell", "", "plain words", "last")
  prefix <- file.path(tempfile("tarvo-texts-"), "")
  write_database(prefix, data.frame(title = c("T\u00eftle", "Two"), description = c("", "d"), species = 9606,
                                    maintainer = "m", source = "s"),
                 data.frame(name = names, description = descriptions, collection = c(1, 1, 2, 2)),
                 list(1, 2, 1:2, 2), num_genes = 2)
  reopen <- function() open_database(prefix, genes = NULL)
  expected <- data.frame(set = 1:4, name = names, description = enc2utf8(descriptions), stringsAsFactors = FALSE)
  # Elements first touched one by one, in any order, then the whole vector.
  sets <- fetch_sets(reopen())
  expect_identical(sets$description[3:1], expected$description[3:1])
  expect_identical(Encoding(sets$description), c("UTF-8", "unknown", "unknown", "unknown"))
  expect_identical(match(c("gamma", "Beta_2", "x"), sets$name), c(3L, 2L, NA))
  expect_identical(as.data.frame(sets[c("set", "name", "description")]), expected)
  expect_identical(fetch_collections(reopen())$title, enc2utf8(c("T\u00eftle", "Two")))
  # Whole-vector uses from a fresh opening: sorting, pasting, writing to a file.
  sets <- fetch_sets(reopen())
  expect_identical(sort(sets$name, method = "radix"), sort(names, method = "radix"))
  expect_identical(paste(sets$description), expected$description)
  # A changed copy leaves the database's own untouched.
  db <- reopen()
  changed <- fetch_sets(db)$name
  changed[2] <- "changed"
  expect_identical(changed, replace(names, 2, "changed"))
  expect_identical(fetch_sets(db)$name, names)
  # Saved and read back, before and after any element was made.
  for (touch in c(FALSE, TRUE)) {
    sets <- fetch_sets(reopen())
    if (touch) force(sets$name[4])
    file <- tempfile(fileext = ".rds")
    saveRDS(sets, file)
    expect_identical(readRDS(file), sets)
    expect_identical(unserialize(serialize(sets$description, NULL)), expected$description)
  }
  # The texts outlive the database object and collections of garbage.
  sets <- fetch_sets(reopen())
  invisible(gc())
  expect_identical(sets$description, expected$description)
})

test_that("tables of sets print shortened, and their data stay whole", {
  db <- genesets_db()
  found <- search_sets(db, "alpha")
  expect_identical(found$name, c("A1", "A2", "A3"))
  long <- found$description[3]
  expect_gt(nchar(long), 150)
  out <- capture.output(print(found, width = 60))
  expect_identical(out[1], "<3 sets>")
  expect_true(all(nchar(out) <= 60))
  expect_true(any(grepl("A long description of[^.]*[.][.][.]", out)))
  expect_false(any(grepl(long, out, fixed = TRUE)))
  expect_identical(found$description[3], long)
  expect_identical(as.data.frame(found)$description[3], long)
  out <- capture.output(print(fetch_sets(db), n = 2))
  expect_identical(out[length(out)], "... 3 more sets; print(x, n = Inf) shows all")
  expect_output(print(fetch_sets(db, integer(0))), "<0 sets>")
})

test_that("text search finds the sets holding every word, with prefixes", {
  for (prefix in c(qdb_prefix(), write_genesets_db())) {
    db <- open_database(prefix)
    sets <- fetch_sets(db)
    name_tokens <- lapply(sets$name, tokens_of)
    description_tokens <- lapply(sets$description, tokens_of)
    brute <- function(words, prefix, fields) {
      hit <- rep(TRUE, nrow(sets))
      for (k in seq_along(words)) {
        match_one <- function(tokens) {
          vapply(tokens, function(t) any(if (prefix[k]) startsWith(t, words[k]) else t == words[k]), TRUE)
        }
        any_field <- rep(FALSE, nrow(sets))
        if ("names" %in% fields) any_field <- any_field | match_one(name_tokens)
        if ("descriptions" %in% fields) any_field <- any_field | match_one(description_tokens)
        hit <- hit & any_field
      }
      which(hit)
    }
    cases <- list(
      list("apoptosis", "apoptosis", FALSE),
      list("Apoptosis SIGNALING", c("apoptosis", "signaling"), c(FALSE, FALSE)),
      list("apop*", "apop", TRUE),
      list("signal* pathway", c("signal", "pathway"), c(TRUE, FALSE)),
      list("G2/M", c("g2", "m"), c(FALSE, FALSE)),
      list("dna-rep*", "dna-rep", TRUE),
      list("p53", "p53", FALSE),
      list("cell-death", "cell-death", FALSE),
      list("zzz", "zzz", FALSE)
    )
    for (case in cases) {
      for (fields in list(c("names", "descriptions"), "names", "descriptions")) {
        expect_identical(search_sets(db, case[[1]], fields = fields)$set, brute(case[[2]], case[[3]], fields),
                         info = paste(prefix, case[[1]], paste(fields, collapse = "+")))
      }
    }
    expect_identical(search_sets(db, c("apoptosis", "cell")), search_sets(db, "apoptosis cell"))
  }
})

test_that("a search of the set texts held in memory finds what the token files find", {
  # Texts with what splits words: case, digits, dashes, punctuation, bytes
  # beyond ASCII, empty descriptions, words that prefix others.
  set.seed(7)
  pieces <- c("Apoptosis", "apoptotic", "apop", "DNA-repair", "dna", "-", "--x", "p53", "P53-induced", "G2/M",
              "caf\u00e9", "na\u00efve", "x\u00e9y", "2", "a", "A1", "cell-cycle-", "signal", "signaling", ",", ".")
  text <- function() paste(sample(enc2utf8(pieces), sample(0:6, 1), replace = TRUE), collapse = sample(c(" ", "", "/"), 1))
  n <- 120L
  sets <- data.frame(name = paste0(vapply(seq_len(n), function(i) text(), ""), "_", seq_len(n)),
                     description = vapply(seq_len(n), function(i) text(), ""), collection = 1L)
  collections <- data.frame(title = "Mixed", description = "texts", species = 9606, maintainer = "tests",
                            source = "https://example.org")
  mixed <- file.path(tempfile("tarvo-words-"), "")
  write_database(mixed, collections, sets, lapply(seq_len(n), function(i) i %% 9 + 1L), num_genes = 10L)
  for (prefix in c(qdb_prefix(), write_genesets_db(), mixed)) {
    db <- open_database(prefix)
    state <- tarvo:::db_state(db)
    tokens <- unique(unlist(lapply(c("names", "descriptions"), function(f) {
      tarvo:::db_offsets(state, paste0("tokens-", f, ".tsv"))$tokens
    })))
    # Every token, whole and as prefixes of one and three bytes, alone and
    # with another word; and words that match nothing.
    every_word <- function(found) sort(Reduce(intersect, found))
    queries <- c(tokens, paste0(substr(tokens, 1, 1), "*"), paste0(substr(tokens, 1, 3), "*"),
                 paste(sample(tokens, 40, replace = TRUE), sample(tokens, 40, replace = TRUE)),
                 paste(paste0(sample(substr(tokens, 1, 2), 40, replace = TRUE), "*"), sample(tokens, 40, replace = TRUE)),
                 "zzz", "apoptosis zzz*", "*")
    for (q in unique(queries)) {
      words <- tarvo:::query_words(q)
      if (!length(words$words)) next
      for (fields in list(c("names", "descriptions"), "names", "descriptions")) {
        expect_identical(every_word(tarvo:::held_word_sets(state, fields, words)),
                         every_word(tarvo:::file_word_sets(state, fields, words)),
                         info = paste(prefix, q, paste(fields, collapse = "+")))
      }
    }
  }
})

test_that("query words are split like database tokens", {
  cases <- list(
    list("Apoptosis", "apoptosis", FALSE),
    list("G2/M checkpoint", c("g2", "m", "checkpoint"), c(FALSE, FALSE, FALSE)),
    list("TNF-alpha*", "tnf-alpha", TRUE),
    list("signal* signal", c("signal", "signal"), c(TRUE, FALSE)),
    list("a * b*", c("a", "b"), c(FALSE, TRUE)),
    list("\u03b2-catenin", "-catenin", FALSE),
    list("foo_bar", c("foo", "bar"), c(FALSE, FALSE)),
    list("x x X", "x", FALSE),
    list("*** ,;", character(0), logical(0))
  )
  for (case in cases) {
    expect_identical(tarvo:::query_words(case[[1]]), list(words = case[[2]], prefix = case[[3]]), info = case[[1]])
  }
})

test_that("genes are found by name in every type, and named by number", {
  db <- open_database(file.path(query_www(), "qdb", ""))
  # Gene 9 has no Entrez name; gene 7 has two symbols.
  found <- find_genes(db, c("SEVEN", "G7", "100009", "100010", "none", "G7"))
  expect_identical(found$name, c("SEVEN", "G7", "100009", "100010", "none", "G7"))
  expect_identical(found$type, c("symbol", "symbol", NA, "entrez", NA, "symbol"))
  expect_identical(found$gene, c(7L, 7L, NA, 10L, NA, 7L))
  expect_identical(find_genes(db, "100010", type = "symbol")$gene, NA_integer_)
  names <- fetch_gene_names(db, gene_numbers(c(9L, 7L)))
  expect_identical(names$query, c("9", "7", "7", "7"))
  expect_identical(names$name, c("G9", "G7", "SEVEN", "100007"))
  expect_identical(names$type, c("symbol", "symbol", "symbol", "entrez"))
  expect_identical(names$gene, c(9L, 7L, 7L, 7L))
  expect_identical(fetch_gene_names(db, gene_numbers(1:3), type = "entrez")$name, c("100001", "100002", "100003"))
  expect_identical(fetch_gene_names(db, "SEVEN", type = "entrez")$name, "100007")
  expect_identical(fetch_gene_sets(db, c("G7", "100010")),
                   setNames(fetch_gene_sets(db, gene_numbers(c(7L, 10L))), c("G7", "100010")))
})

test_that("the listed layout of gene-name files is read for a separate local prefix", {
  dir <- tempfile("listed")
  prefix <- file.path(dir, "db", "")
  write_query_db(prefix)
  write_gene_files(file.path(dir, "genes_"), list(sym = paste0("S", 1:1500), ens = paste0("E", 1:1500)),
                   layout = "listed")
  db <- open_database(prefix, genes = file.path(dir, "genes_"))
  expect_setequal(db$state$gene_types, c("sym", "ens"))
  expect_identical(find_genes(db, c("S12", "E13"))$gene, c(12L, 13L))
  # The database's own prefix has no version file here: no gene names.
  unlink(paste0(prefix, c("gene-version.tsv", "gene-types.tsv")))
  db <- open_database(prefix)
  expect_output(print(db), "no gene-name files")
  expect_error(find_genes(db, "G1"), "opened without gene-name files", class = "tarvo_error")
  expect_identical(fetch_set_genes(db, 1)[[1]], fetch_set_genes(open_database(prefix, genes = NULL), 1)[[1]])
  unlink(dir, recursive = TRUE)
})

test_that("wrong arguments give clear errors", {
  db <- open_database(qdb_prefix())
  # Argument errors: the argument named, and in the message.
  cases <- list(
    list(quote(fetch_set_genes(db, 0)), "sets", "'sets' should hold set numbers from 1 to 400"),
    list(quote(fetch_set_genes(db, 401)), "sets", "'sets' should hold set numbers from 1 to 400"),
    list(quote(fetch_set_genes(db, 1.5)), "sets", "'sets' should hold set numbers"),
    list(quote(fetch_set_genes(db, NA)), "sets", "'sets' should hold set numbers"),
    list(quote(fetch_sets(db, "NO_SUCH_SET")), "sets", "'sets' names 'NO_SUCH_SET', which is no set"),
    list(quote(fetch_gene_sets(db, gene_numbers(1501))), "genes", "'genes' holds gene number 1501, but the database has 1500 genes"),
    list(quote(find_genes(db, "G1", type = "ensembl")), "type", "'type' names 'ensembl', which is not a gene identifier type"),
    list(quote(search_sets(db, "*  ;")), "query", "'query' holds no word to search for"),
    list(quote(search_sets(db, NA)), "query", "'query' should be a character vector"),
    list(quote(search_sets(db, "x", fields = "titles")), "fields", "'fields' should be \"names\", \"descriptions\" or both"),
    list(quote(fetch_sets(list(), 1)), "db", "'db' should be a database from open_database()")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = function(e) e)
    expect_s3_class(err, "tarvo_argument_error")
    expect_identical(err$arg, case[[2]], info = deparse(case[[1]]))
    expect_match(conditionMessage(err), case[[3]], fixed = TRUE, info = deparse(case[[1]]))
  }
  cases <- list(
    list(quote(open_database(c("a", "b"))), "'location' should be a single non-empty string"),
    list(quote(open_database(tempfile())), "cannot find '.*collections.tsv.gz'"),
    list(quote(open_database(qdb_prefix(), cache = 3)), "'cache' should be TRUE, FALSE or a directory")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "tarvo_error", info = deparse(case[[1]]))
  }
})

test_that("damaged or changed files are errors, never partial results", {
  copy_db <- function() {
    dir <- tempfile("damaged")
    write_query_db(file.path(dir, ""), num_sets = 50L)
    file.path(dir, "")
  }
  prefix <- copy_db()
  db <- open_database(prefix)
  expect_length(fetch_set_genes(db, 1:3), 3)
  # A line file rewritten after the database was opened, in place or by a
  # rename over it.
  cat("0\n", file = paste0(prefix, "set2gene.tsv"), append = TRUE)
  err <- expect_error(fetch_set_genes(db, 1), "has been replaced or changed since the database was opened",
                      class = "tarvo_changed_error")
  expect_identical(err$file, paste0(prefix, "set2gene.tsv"))
  prefix <- copy_db()
  db <- open_database(prefix)
  file.copy(paste0(prefix, "gene2set.tsv"), paste0(prefix, "copy"))
  file.rename(paste0(prefix, "copy"), paste0(prefix, "gene2set.tsv"))
  err <- expect_error(fetch_gene_sets(db, gene_numbers(1L)), class = "tarvo_changed_error")
  expect_identical(err$file, paste0(prefix, "gene2set.tsv"))
  # Lines shifted within a file of the same size, before it was opened.
  lines <- readLines(paste0(prefix, "gene2set.tsv"))
  swap <- c(1L, which(nchar(lines) != nchar(lines[1]))[1])
  lines[swap] <- lines[rev(swap)]
  writeLines(lines, paste0(prefix, "gene2set.tsv"))
  db <- open_database(prefix)
  expect_error(fetch_gene_sets(db, gene_numbers(1L)), "do not match its range file", class = "tarvo_validation_error")
  # Malformed whole files.
  prefix <- copy_db()
  # (on disk the sets are read from the plain file)
  writeBin(readBin(paste0(prefix, "sets.tsv"), raw(), 100), paste0(prefix, "sets.tsv"))
  expect_error(open_database(prefix), "sets.tsv'", class = "tarvo_error")
  prefix <- copy_db()
  con <- gzfile(paste0(prefix, "set2gene.tsv.ranges.gz"), "w")
  writeLines(c("13", "x7"), con)
  close(con)
  expect_error(fetch_set_genes(open_database(prefix), 1), "non-digit character detected in '.*set2gene.tsv.ranges.gz'  \\(line 2\\)",
               class = "tarvo_error")
  prefix <- copy_db()
  writeLines("0.2.0", paste0(prefix, "gene-version.tsv"))
  writeLines("symbol", paste0(prefix, "gene-types.tsv"))
  con <- gzfile(paste0(prefix, "gene-type-symbol.tsv.gz"), "w")
  writeLines(c("TP53", "BRCA1"), con)
  close(con)
  expect_error(find_genes(open_database(prefix), "TP53"), "lists 2 genes but the database has 1500",
               class = "tarvo_validation_error")
})

test_that("blocks join nearby ranges within the over-fetch budget", {
  plan <- tarvo:::plan_blocks
  # Gaps up to 128 bytes are joined, larger ones are not.
  expect_identical(plan(c(0, 1000, 1300, 1420), c(1000, 1100, 1400, 1500), 1e6),
                   list(starts = c(0, 1300), ends = c(1100, 1500)))
  # Touching ranges always join.
  expect_identical(plan(c(10, 20), c(20, 30), 1e6), list(starts = 10, ends = 30))
  # Small ranges: the gaps joined may not add up to more than the wanted bytes.
  expect_identical(plan(c(0, 150, 300, 450), c(50, 200, 350, 500), 1e6),
                   list(starts = c(0, 450), ends = c(350, 500)))
  # When the wanted bytes are half the file or more, the whole file is one block.
  expect_identical(plan(c(0, 600), c(300, 1000), 1400), list(starts = 0, ends = 1400))
  # More blocks than one request takes: gaps are joined, smallest first,
  # as far as that saves requests and the budget allows.
  starts <- seq(0, by = 1000, length.out = 9)
  ends <- starts + 500
  for (per in c(1, 2, 3, 4, 8)) {
    expect_length(plan(starts, ends, 1e6, per_request = per)$starts, per)
  }
  expect_length(plan(starts, ends, 1e6, per_request = 9)$starts, 9)
  starts <- seq(0, by = 1500, length.out = 9)
  ends <- starts + 500
  # 4 gaps of 1000 bytes fit the budget of 4500: 6 blocks in 3 requests.
  expect_length(plan(starts, ends, 1e6, per_request = 2)$starts, 6)
  # Random plans: every range inside one block, at most twice the wanted bytes.
  set.seed(11)
  for (i in 1:50) {
    lengths <- sample(1:300, 400, replace = TRUE)
    ends <- cumsum(lengths)
    starts <- ends - lengths
    keep <- sort(sample(400, sample(1:60, 1)))
    p <- plan(starts[keep], ends[keep], max(ends), per_request = 5)
    k <- findInterval(starts[keep], p$starts)
    expect_true(all(k > 0 & ends[keep] <= p$ends[k]))
    expect_lte(sum(p$ends - p$starts), 2 * sum(lengths[keep]))
  }
})

test_that("blocks that take several rounds are joined further where a round is worth more than the bytes added", {
  plan <- tarvo:::plan_blocks
  # 100 ranges of 100 bytes, 900 bytes apart: 10 ranges a request and 4
  # requests a round carry 40 blocks a round. Joined as far as the budget
  # allows they are 90 blocks, 3 rounds; 2 rounds cost 10 gaps more (9,000
  # bytes), 1 round 50 (45,000).
  starts <- seq(0, by = 1000, length.out = 100)
  ends <- starts + 100
  blocks <- function(round_bytes) {
    length(plan(starts, ends, 1e6, per_request = 10, per_round = 4, round_bytes = round_bytes)$starts)
  }
  unmerged <- length(plan(starts, ends, 1e6, per_request = 10)$starts)
  expect_identical(unmerged, 90L)
  expect_identical(vapply(c(0, 5000, 30000, 40000, 1e9), blocks, 0L), c(90L, 90L, 80L, 40L, 40L))
  # Random plans: every range inside one block, never more than the file,
  # and never dearer (rounds at their worth plus bytes) than the plan
  # without joining for rounds, nor than the plan of fewest rounds.
  cost <- function(p, per_round_blocks, round_bytes) {
    ceiling(length(p$starts) / per_round_blocks) * round_bytes + sum(p$ends - p$starts)
  }
  set.seed(12)
  for (i in 1:40) {
    lengths <- sample(1:300, 2000, replace = TRUE)
    all_ends <- cumsum(lengths)
    keep <- sort(sample(2000, sample(50:400, 1)))
    s <- all_ends[keep] - lengths[keep]
    e <- all_ends[keep]
    per <- sample(c(1L, 10L, 50L), 1)
    rb <- sample(c(1e3, 3e4, 1e6), 1)
    p <- plan(s, e, max(all_ends), per_request = per, per_round = 4, round_bytes = rb)
    k <- findInterval(s, p$starts)
    expect_true(all(k > 0 & e <= p$ends[k]))
    expect_lte(sum(p$ends - p$starts), max(all_ends))
    expect_lte(cost(p, 4 * per, rb), cost(plan(s, e, max(all_ends), per_request = per), 4 * per, rb))
    fewest <- plan(s, e, max(all_ends), per_request = per, per_round = 4, round_bytes = 1e12)
    expect_lte(length(fewest$starts), 4 * per)
    expect_lte(cost(p, 4 * per, rb), cost(fewest, 4 * per, rb))
  }
})

test_that("progress is shown only for downloads that take a while, and not by default here", {
  meter <- tarvo:::progress_meter(TRUE, 2)
  expect_silent(meter$update(1, c(1e6, 1e5)))
  meter$start <- meter$start - 5
  meter$last <- meter$last - 5
  expect_message(meter$update(2, c(1e6, 5e5)), "tarvo: 586 kB downloaded of 1.9 MB")
  expect_message(meter$finish())
  expect_silent(tarvo:::progress_meter(TRUE, 1)$finish())
  expect_false(open_database(qdb_prefix())$state$src$progress)
})
