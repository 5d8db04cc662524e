# Times one operation a user waits on, or its reference, in this fresh R
# process, through the package's exported functions only.
#   Rscript bench/ops.R prepare DIR SEEDS
#   Rscript bench/ops.R MEASURE DIR [SEED] [OUT]
#   Rscript bench/ops.R battery LOCATION DIR SEED
# DIR holds a database as bench/generate.R writes it (db/, genes/,
# inputs.rds). `prepare` adds, untimed, what the measurements read:
# DIR/served/ (the files of db/ and genes/ under one prefix, as databases
# are published and opened by default: hard links, or copies),
# DIR/collection.gmt (every set, written by write_gmt() with the genes'
# symbols), DIR/imported/ (that GMT imported once, the files import_gmt()
# writes, for the zlib reference to compress), DIR/num-genes and
# DIR/queries.rds (per seed, from 1 to SEEDS: 100 and 1,000 random sets, a
# search word and 20 genes, by symbol, for an enrichment).
#
# MEASURE is one of
#   validate        validate_database_files() of DIR/db/ (the number of
#                   genes given, so that the gene-name files are not read)
#   open            open_database() of DIR/served/ (its gene-name files at
#                   the same prefix, the default)
#   first-query     fetch_set_genes() of the seed's 100 sets, just after
#                   opening (the opening is not timed)
#   import          import_gmt() of DIR/collection.gmt to OUT
#   as-list         as_gene_set_list() of every set (opening not timed)
#   strsplit        strsplit(readLines(DIR/collection.gmt), "\t")
#   as-collection   as_gene_set_collection() of every set (opening not timed)
#   getgmt          GSEABase::getGmt(DIR/collection.gmt)
# and prints one line "WALL CPU" (seconds of elapsed time, and of CPU time
# of this process and the children it waited for). GSEABase, where it is
# used, is loaded before the clock starts, as the package is.
#
# `battery` opens LOCATION (a prefix or URL of DIR/served/), then runs the
# seed's queries in turn, and prints one line "STEP WALL CPU" per step:
# open, fetch100, fetch1000, search, enrichment.
args <- commandArgs(TRUE)
if (length(args) < 2L) stop("usage: see the head of bench/ops.R")
mode <- args[1]
suppressPackageStartupMessages(library(tarvo))

# Seconds of elapsed and CPU time that evaluating `expr` takes.
timed <- function(expr) {
  invisible(gc())
  start <- proc.time()
  force(expr)
  used <- proc.time() - start
  c(used[["elapsed"]], sum(used[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE))
}
say <- function(...) cat(..., "\n", sep = "")
path_in <- function(dir, ...) file.path(normalizePath(dir), ...)
open_local <- function(dir) open_database(path_in(dir, "served", ""), cache = FALSE, progress = FALSE)

if (mode == "prepare") {
  dir <- args[2]
  seeds <- as.integer(args[3])
  served <- path_in(dir, "served")
  unlink(served, recursive = TRUE)
  dir.create(served)
  for (from in list.files(path_in(dir, c("db", "genes")), full.names = TRUE)) {
    to <- file.path(served, basename(from))
    if (!suppressWarnings(file.link(from, to)) && !file.copy(from, to)) stop("cannot put ", from, " in ", served)
  }
  db <- open_local(dir)
  num_sets <- nrow(fetch_sets(db))
  gmt <- path_in(dir, "collection.gmt")
  write_gmt(db, file = gmt)
  imported <- path_in(dir, "imported", "")
  unlink(imported, recursive = TRUE)
  import_gmt(gmt, imported)
  inputs <- readRDS(path_in(dir, "inputs.rds"))
  writeLines(as.character(inputs$num_genes), path_in(dir, "num-genes"))
  words <- c("regulation", "signaling", "response", "pathway", "expression", "protein", "positive", "binding")
  queries <- lapply(seq_len(seeds), function(seed) {
    set.seed(seed)
    # Genes from sets drawn at random: genes that some set holds, by symbol.
    genes <- unique(unlist(fetch_set_genes(db, sample(num_sets, min(num_sets, 200L)))))
    list(sets100 = sample(num_sets, min(num_sets, 100L)), sets1000 = sample(num_sets, min(num_sets, 1000L)),
         search = words[(seed - 1L) %% length(words) + 1L], genes = sample(genes, min(length(genes), 20L)))
  })
  saveRDS(queries, path_in(dir, "queries.rds"))
  quit(save = "no")
}

if (mode == "battery") {
  location <- args[2]
  queries <- readRDS(path_in(args[3], "queries.rds"))[[as.integer(args[4])]]
  db <- NULL
  steps <- list(
    open = quote(db <- open_database(location, cache = FALSE, progress = FALSE, refresh = TRUE)),
    fetch100 = quote(fetch_set_genes(db, queries$sets100)),
    fetch1000 = quote(fetch_set_genes(db, queries$sets1000)),
    search = quote(search_sets(db, queries$search)),
    enrichment = quote(overlap_sets(db, queries$genes))
  )
  for (step in names(steps)) {
    time <- timed(suppressMessages(eval(steps[[step]])))
    say(step, " ", time[1], " ", time[2])
  }
  quit(save = "no")
}

# Paths are made before the clock starts, and the timed expression calls the
# package's function itself: a helper of this script called inside it would
# be compiled by R's JIT there, in the time measured (about 20 ms).
dir <- args[2]
gmt <- path_in(dir, "collection.gmt")
served <- path_in(dir, "served", "")
if (mode %in% c("as-collection", "getgmt")) invisible(suppressPackageStartupMessages(loadNamespace("GSEABase")))
time <- switch(mode,
  validate = {
    num_genes <- as.numeric(readLines(path_in(dir, "num-genes")))
    prefix <- path_in(dir, "db", "")
    timed(validate_database_files(prefix, num_genes = num_genes))
  },
  open = timed(open_database(served, cache = FALSE, progress = FALSE)),
  "first-query" = {
    sets <- readRDS(path_in(dir, "queries.rds"))[[as.integer(args[3])]]$sets100
    db <- open_local(dir)
    timed(fetch_set_genes(db, sets))
  },
  import = timed(import_gmt(gmt, args[3], overwrite = TRUE)),
  "as-list" = {
    db <- open_local(dir)
    timed(as_gene_set_list(db))
  },
  strsplit = timed(strsplit(readLines(gmt), "\t")),
  "as-collection" = {
    db <- open_local(dir)
    timed(as_gene_set_collection(db))
  },
  getgmt = timed(GSEABase::getGmt(gmt)),
  stop("unknown measure '", mode, "'")
)
say(time[1], " ", time[2])
