# The commit of a write: a writer killed at any instant leaves the earlier
# files or the new ones, and readers never read a half-replaced database;
# a database open while its files are replaced never answers with a mix.

# Two GMT files of the same shape: each makes a database and its gene-name
# files (of another identifier type, so that the second write also removes
# the first's type file).
commit_gmt <- function(dir, which) {
  path <- file.path(dir, paste0(which, ".gmt"))
  genes <- if (which == "old") c("TP53", "MDM2", "BAX", "CASP3") else c("MYC", "MAX", "E2F1", "RB1", "CDK4")
  writeLines(c(paste("SET_ONE", paste0(which, " one"), genes[1], genes[2], sep = "\t"),
               paste("SET_TWO", "", genes[2], genes[3], genes[4], sep = "\t"),
               paste(paste0(toupper(which), "_ONLY"), "x", genes[length(genes)], sep = "\t")), path)
  path
}

commit_type <- c(old = "symbol", new = "entrez")

# The files at a prefix, decompressed, by their names after the prefix;
# what writers leave of their own (temporaries, locks) aside.
prefix_contents <- function(prefix) {
  dir <- dirname(paste0(prefix, "x"))
  start <- if (endsWith(prefix, "/")) "" else basename(prefix)
  names <- list.files(dir, all.files = TRUE, no.. = TRUE)
  names <- sort(names[startsWith(names, start) & !grepl(".tarvo-", names, fixed = TRUE)])
  structure(lapply(file.path(dir, names), file_bytes), names = substring(names, nchar(start) + 1L))
}

test_that("a writer killed at any step of its commit leaves the old database or the new one", {
  skip_on_cran() # dozens of R processes
  skip_on_os("windows") # SIGKILL
  base <- fresh_prefix()
  on.exit(unlink(base, recursive = TRUE), add = TRUE)
  gmt <- c(old = commit_gmt(base, "old"), new = commit_gmt(base, "new"))
  connections <- showConnections(all = TRUE)
  kinds <- list(
    "folder" = c("db/", "db/"),
    "start of names" = c("db/mydb-", "db/mydb-"),
    # Two journals, one at each prefix, for one commit.
    "gene-name files at another prefix" = c("db/", "genes/g-")
  )
  for (kind in names(kinds)) {
    at <- function(where) paste0(base, where, "/", kinds[[kind]])
    contents <- function(prefixes) lapply(unique(prefixes), prefix_contents)
    write <- function(v, prefixes, ...) {
      tarvo::import_gmt(gmt[[v]], prefixes[1], type = commit_type[[v]], gene_prefix = prefixes[2], ...)
    }
    unlink(file.path(base, c("ref-old", "ref-new")), recursive = TRUE)
    expected <- lapply(c(old = "old", new = "new"), function(v) {
      write(v, at(paste0("ref-", v)))
      contents(at(paste0("ref-", v)))
    })
    prefixes <- at("now")
    seen <- character(0)
    for (step in 1:200) {
      unlink(file.path(base, "now"), recursive = TRUE)
      write("old", prefixes)
      done <- file.path(base, "done")
      unlink(done)
      # The writer kills itself with SIGKILL (which nothing can catch or
      # clean up after) on reaching the step-th step of its commits.
      run_child(c(".steps <- 0L",
                  sprintf(paste("trace('commit_step', where = asNamespace('tarvo'), print = FALSE,",
                                "tracer = quote({.GlobalEnv$.steps <- .GlobalEnv$.steps + 1L;",
                                "if (.GlobalEnv$.steps == %dL) tools::pskill(Sys.getpid(), tools::SIGKILL)}))"),
                          step),
                  sprintf("tarvo::import_gmt(%s, %s, type = 'entrez', gene_prefix = %s, overwrite = TRUE)",
                          deparse(gmt[["new"]]), deparse(prefixes[1]), deparse(prefixes[2])),
                  sprintf("writeLines('done', %s)", deparse(done))))
      label <- paste(kind, "step", step)
      # The first reader finishes what the journal lists, through either
      # prefix.
      if (step %% 2L) {
        db <- open_database(prefixes[1], genes = prefixes[2])
        expect_identical(nrow(fetch_sets(db)), 3L, label = label)
      } else {
        valid <- vapply(4:5, function(n) {
          isTRUE(tryCatch(validate_database_files(prefixes[1], n), error = function(e) FALSE))
        }, TRUE)
        expect_identical(sum(valid), 1L, label = label)
      }
      now <- contents(prefixes)
      version <- if (identical(now, expected$new)) "new" else if (identical(now, expected$old)) "old" else "mixed"
      expect_false(version == "mixed", label = label)
      seen <- c(seen, version)
      n <- if (version == "new") 5L else 4L
      expect_identical(validate_gene_files(prefixes[2]), n, label = label)
      expect_true(validate_database_files(prefixes[1], n), label = label)
      if (file.exists(done)) break
    }
    expect_true(file.exists(done), label = kind)
    # Killed before the journal the old database stays; after it, the new.
    expect_identical(seen[1], "old", label = kind)
    expect_identical(seen[length(seen)], "new", label = kind)
    expect_identical(seen, sort(seen, decreasing = TRUE), label = kind)
    expect_gt(length(seen), 20L)
    # The next write at the prefix takes over whatever the last kill left.
    write("old", prefixes, overwrite = TRUE)
    expect_identical(contents(prefixes), expected$old, label = kind)
    for (dir in unique(dirname(paste0(prefixes, "x")))) {
      expect_length(list.files(dir, pattern = "tarvo-", all.files = TRUE), 0L)
    }
  }
  # Readers that finished commits, and those that found none, left no
  # connection open.
  expect_identical(showConnections(all = TRUE), connections)
})

# A half-committed prefix made by hand: the state a writer killed between
# its second and third rename leaves.
half_committed <- function(prefix, sets) {
  write_tiny(prefix)
  staged <- fresh_prefix()
  tarvo::write_database(staged, tiny_collections(), sets, tiny_set_genes(), num_genes = 6)
  files <- tarvo:::database_file_names()
  temps <- paste0(prefix, ".tarvo-tmp-999999-x-", files, ".tmp")
  file.rename(paste0(staged, files), temps)
  unlink(staged, recursive = TRUE)
  journal <- paste0(normalizePath(prefix), "/.tarvo-commit")
  writeLines(c("tarvo commit 1", "pid: 999999", paste0("journal\t", journal),
               paste0("rename\t", normalizePath(temps), "\t", normalizePath(prefix), "/", files), "end"), journal)
  file.rename(temps[1:2], paste0(prefix, files[1:2]))
  journal
}

test_that("a reader that cannot finish a half-done commit refuses to read it, and one that can does", {
  prefix <- fresh_prefix()
  on.exit(unlink(prefix, recursive = TRUE), add = TRUE)
  sets <- tiny_sets()
  sets$name[1] <- "Renamed"
  journal <- half_committed(prefix, sets)
  # A writer on another host holds the lock: the reader cannot tell when
  # it ends, and says so at once.
  lock <- paste0(prefix, ".tarvo-lock")
  dir.create(lock)
  writeLines(c("pid: 1", "host: elsewhere.invalid", "token: x"), file.path(lock, "owner"))
  started <- Sys.time()
  for (read in list(function() open_database(prefix), function() validate_database_files(prefix, 6L))) {
    err <- expect_error(read(), class = "tarvo_validation_error")
    expect_identical(err$file, journal)
    expect_match(conditionMessage(err), "are half replaced: a write stopped while renaming them", fixed = TRUE)
    expect_match(conditionMessage(err), "another writer holds the lock", fixed = TRUE)
  }
  expect_lt(as.numeric(difftime(Sys.time(), started, units = "secs")), 5)
  unlink(lock, recursive = TRUE)

  # A journal that is not whole is never guessed at.
  good <- readLines(journal)
  writeLines(good[-length(good)], journal)
  err <- expect_error(open_database(prefix), class = "tarvo_validation_error")
  expect_match(conditionMessage(err), "is not whole", fixed = TRUE)
  expect_false(dir.exists(lock))
  writeLines(good, journal)

  db <- open_database(prefix)
  expect_identical(sort(fetch_sets(db)$name), sort(sets$name))
  expect_false(file.exists(journal))
  expect_true(validate_database_files(prefix, 6L))
})

test_that("a database open while its files are replaced answers from one version or says it changed", {
  skip_on_cran() # a writer rewrites for seconds
  skip_on_os("windows")
  base <- fresh_prefix()
  on.exit(unlink(base, recursive = TRUE), add = TRUE)
  # Two versions whose every line has the same length: only the files'
  # identity can tell them apart.
  versions <- list(
    a = list(sets = data.frame(name = c("ALPHA_1", "ALPHA_2"), description = c("a", "b"), collection = 1),
             genes = list(c(1, 3), c(2, 5, 7))),
    b = list(sets = data.frame(name = c("BRAVO_1", "BRAVO_2"), description = c("c", "d"), collection = 1),
             genes = list(c(2, 4), c(3, 6, 8)))
  )
  collections <- data.frame(title = "T", description = "", species = 9606, maintainer = "", source = "")
  write_version <- function(prefix, v) {
    tarvo::write_database(prefix, collections, versions[[v]]$sets, versions[[v]]$genes, num_genes = 9,
                          overwrite = TRUE)
  }
  answers <- lapply(c(a = "a", b = "b"), function(v) {
    write_version(paste0(base, v, "/"), v)
    fetch_set_genes(open_database(paste0(base, v, "/")), 1:2)
  })
  prefix <- paste0(base, "db/")
  write_version(prefix, "a")
  saveRDS(versions, file.path(base, "versions.rds"))
  pid <- start_child(c(
    sprintf("versions <- readRDS(%s)", deparse(file.path(base, "versions.rds"))),
    "collections <- data.frame(title = 'T', description = '', species = 9606, maintainer = '', source = '')",
    "for (i in 1:100000) {",
    "  v <- versions[[1 + i %% 2]]",
    sprintf("  tarvo::write_database(%s, collections, v$sets, v$genes, num_genes = 9, overwrite = TRUE)",
            deparse(prefix)),
    "}"))
  on.exit(kill_writer(pid), add = TRUE, after = FALSE)
  outcomes <- character(0)
  deadline <- Sys.time() + 8
  while (Sys.time() < deadline) {
    db <- tryCatch(open_database(prefix), tarvo_changed_error = function(e) NULL)
    if (is.null(db)) {
      outcomes <- c(outcomes, "changed")
      next
    }
    for (k in 1:3) {
      # Time for the writer to commit between opening and reading lines.
      Sys.sleep(0.02)
      got <- tryCatch(fetch_set_genes(db, 1:2), tarvo_changed_error = function(e) "changed")
      outcomes <- c(outcomes, if (identical(got, "changed")) "changed" else if (identical(got, answers$a)) "a" else
        if (identical(got, answers$b)) "b" else "mixed")
    }
  }
  expect_false("mixed" %in% outcomes)
  expect_true("changed" %in% outcomes)
  expect_true(all(c("a", "b") %in% outcomes))
})
