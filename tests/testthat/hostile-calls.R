# Hostile arguments against every exported function, as a table. This file
# is sourced by test-hostile-arguments.R (for the table's names) and by the
# child R process that makes the calls (so that a crash, an allocation of
# gigabytes or a hang cannot take the test run with it).
#
# Every row of `hostile_rows` is one exported function (or S3 method) with
# a valid call: the arguments as expressions evaluated among the fixtures
# of hostile_fixtures(), so that writers get a fresh prefix each call. Each
# argument in turn is replaced by each hostile value, and the call must end
# in a tarvo_error or give a documented answer:
#   "same"   the value means what `clean(v)` does (strings marked as bytes
#            mean the same as marked UTF-8): the call must end as the call
#            with the clean value does, in a tarvo_error or the identical
#            answer;
#   "any"    an answer of the valid call's kind (class, type, columns) is
#            taken as what the function documents for that input;
#   "value"  any answer (an object of a package class forged by hand
#            given to its print method);
#   "error"  nothing but a tarvo_error is right (a forged database).
# A row may require an error for some values of an argument (`errors`: a
# URL given to a writer as its prefix). An argument error must name the
# argument replaced (its `arg` field, or one of its parts such as
# "sets$name"), unless the row says which other argument may be named
# instead (`blame`).

# A hostile value: `make(v)` turns the argument's valid value into the value
# passed (NULL from make() skips the argument).
hostile <- function(make, answer = "any", clean = identity) list(make = make, answer = answer, clean = clean)

# Every string in x (a vector, or lists and data frames of them; not other
# objects) through f.
plain_list <- function(x) is.list(x) && (!is.object(x) || is.data.frame(x))

map_strings <- function(x, f, ...) {
  if (is.character(x)) return(f(x, ...))
  if (plain_list(x)) {
    at <- attributes(x)
    x <- lapply(x, map_strings, f = f, ...)
    attributes(x) <- at
  }
  x
}

with_accent <- function(v) map_strings(v, paste0, "\u00e9")

has_strings <- function(x) {
  is.character(x) && length(x) > 0L || plain_list(x) && any(vapply(x, has_strings, NA))
}

as_bytes <- function(x) {
  Encoding(x) <- "bytes"
  x
}

hostile_values <- list(
  null = hostile(function(v) NULL),
  na = hostile(function(v) NA),
  na_string = hostile(function(v) NA_character_),
  no_strings = hostile(function(v) character(0)),
  two_strings = hostile(function(v) c("G1", "G2")),
  empty_string = hostile(function(v) ""),
  # Every string of the valid value with a non-ASCII letter, marked as
  # bytes or converted to latin1: the same text as marked UTF-8.
  marked_bytes = hostile(function(v) if (has_strings(v)) map_strings(with_accent(v), as_bytes), "same", with_accent),
  latin1 = hostile(function(v) if (has_strings(v)) map_strings(with_accent(v), iconv, from = "UTF-8", to = "latin1"),
                   "same", with_accent),
  # Every string of the valid value with a byte that is not UTF-8 after it.
  invalid_utf8 = hostile(function(v) if (has_strings(v)) map_strings(v, function(s) paste0(s, "\xff"))),
  invalid_utf8_alone = hostile(function(v) "\xff"),
  invalid_bytes = hostile(function(v) as_bytes("G\xff")),
  control = hostile(function(v) "a\tb\nc\rd"),
  long_string = hostile(function(v) strrep("x", 1e5)),
  negative = hostile(function(v) -1),
  fraction = hostile(function(v) 1.5),
  huge_count = hostile(function(v) 2^31 - 1),
  past_integer = hostile(function(v) 2^31),
  infinite = hostile(function(v) Inf),
  nan = hostile(function(v) NaN),
  true = hostile(function(v) TRUE),
  complex = hostile(function(v) 1i),
  raw = hostile(function(v) as.raw(1:3)),
  matrix = hostile(function(v) matrix(1:4, 2)),
  empty_list = hostile(function(v) list()),
  mixed_list = hostile(function(v) list(1, "a", NULL)),
  data_frame = hostile(function(v) data.frame(x = 1)),
  factor = hostile(function(v) factor(c("G1", NA))),
  a_function = hostile(function(v) function() 1),
  environment = hostile(function(v) new.env()),
  classed = hostile(function(v) structure(list(1), class = "something_else")),
  huge_gene_number = hostile(function(v) gene_numbers(.Machine$integer.max)),
  http_url = hostile(function(v) "http://127.0.0.1:1/tarvo/"),
  file_url = hostile(function(v) paste0("file://", tempdir(), "/tarvo/")),
  not_a_directory = hostile(function(v) "/dev/null/tarvo/"),
  # Databases that open_database() never made.
  forged_empty = hostile(function(v) if (inherits(v, "tarvo_database")) structure(list(), class = "tarvo_database"),
                         "error"),
  forged_state = hostile(function(v) {
    if (!inherits(v, "tarvo_database")) return(NULL)
    state <- new.env()
    state$collections <- data.frame(title = "x")
    structure(list(location = "x", remote = FALSE, state = state), class = "tarvo_database")
  }, "error"),
  forged_fields = hostile(function(v) if (inherits(v, "tarvo_database")) {
    structure(list(location = 1, remote = NA, state = list()), class = "tarvo_database")
  }, "error"),
  # Gene numbers marked by hand.
  forged_numbers = hostile(function(v) structure(c(NA, -1L), class = "tarvo_gene_numbers")),
  forged_number_text = hostile(function(v) structure("G1", class = "tarvo_gene_numbers")),
  unclassed = hostile(function(v) if (inherits(v, "tarvo_database")) unclass(v), "error"),
  # A database saved and read back: the same database.
  restored = hostile(function(v) if (inherits(v, "tarvo_database")) unserialize(serialize(v, NULL)), "same"),
  # A folder holding a file whose name is bytes but no text.
  directory_with_stray_name = hostile(function(v) stray_directory())
)

stray_name <- function(dir) paste0(dir, "/stray-\xff.tsv.gz")

stray_directory <- function() {
  dir <- tempfile("tarvo-stray-")
  dir.create(dir)
  file.create(stray_name(dir))
  paste0(dir, "/")
}

# The fixtures the calls use, made at test time: the small database of
# helper-genesets.R, a GMT file, an empty cache, and fresh prefixes.
hostile_fixtures <- function(test_dir) {
  source(file.path(test_dir, "helper-genesets.R"), local = TRUE)
  fx <- new.env()
  root <- tempfile("tarvo-hostile-")
  dir.create(root)
  fx$root <- root
  # Prefixes such as "" or "x" are files of the working directory.
  setwd(root)
  fx$prefix <- write_genesets_db()
  fx$db <- open_database(fx$prefix)
  fx$gmt <- file.path(root, "hallmark.gmt")
  writeLines(c("HALLMARK_APOPTOSIS\tcell death\tCASP3\tBAX", "HALLMARK_P53\t\tTP53\tBAX"), fx$gmt)
  fx$cache <- file.path(root, "cache")
  dir.create(fx$cache)
  # Fresh folders, each holding a file whose name is not UTF-8 (as a folder
  # may), which the writers list.
  counter <- 0L
  fx$fresh <- function() {
    counter <<- counter + 1L
    dir <- file.path(root, paste0("w", counter))
    dir.create(dir)
    file.create(stray_name(dir))
    paste0(dir, "/")
  }
  fx$collections <- data.frame(title = c("Hallmark", "Pathways"), description = c("signatures", "curated"),
                               species = c(9606, 9606), maintainer = "tests", source = "https://example.org")
  fx$sets <- data.frame(name = c("KEGG_CELL_CYCLE", "HALLMARK_APOPTOSIS", "HALLMARK_P53"),
                        description = c("Cell cycle", "Cell death", "p53 targets"), collection = c(2, 1, 1))
  fx$set_genes <- list(c(4, 5), c(1, 3, 2), c(2, 6))
  fx$genes <- list(symbol = c("TP53", "BRCA1", "MYC"), entrez = list("7157", c("672", "100"), character(0)))
  fx$sets_table <- fetch_sets(fx$db)
  fx$overlap <- overlap_sets(fx$db, c("G1", "G2", "G3", "G13"), min_size = 1)
  fx$gene_lists <- fx$overlap$genes
  fx$provenance <- provenance(fx$db)
  fx$numbers <- gene_numbers(1:3)
  fx$body <- charToRaw(paste0("--B\r\nContent-Range: bytes 0-3/20\r\n\r\n0123\r\n--B\r\n",
                              "Content-Range: bytes 8-9/20\r\n\r\n89\r\n--B--\r\n"))
  fx
}

# One row: the function's name (an S3 method by its registered name, called
# through its generic `call`), its valid arguments as expressions, hostile
# values for particular arguments (`extra`, which for the object an S3
# method dispatches on replace the table's), and `blame`: other arguments
# that an argument error may name when an argument is replaced (a sets
# table of another length is blamed on set_genes).
hostile_row <- function(name, args, call = name, extra = list(), blame = list(), errors = list(), needs = NULL) {
  list(name = name, call = call, args = args, extra = extra, blame = blame, errors = errors, needs = needs)
}

# Writers write local files only.
urls <- c("http_url", "file_url")

# Objects of a package class that the package did not make, from the valid
# one (`v`).
forged <- function(class, answer = "value") {
  list(empty = hostile(function(v) structure(list(), class = class), answer),
       emptied = hostile(function(v) {
         if (is.data.frame(v)) v[0, , drop = FALSE] else structure(unclass(v)[0], class = class)
       }, answer),
       number = hostile(function(v) structure(1, class = class), answer),
       stripped = hostile(function(v) structure(unclass(v)[1], class = class), answer),
       string = hostile(function(v) structure("\xff", class = class), answer))
}

# The arguments of extract_sorted_byte_ranges() describe one layout
# together: a fault in one shows as a disagreement with another.
byte_range_args <- c("blocks", "block_starts", "block_ends", "request_starts", "request_ends")

db_rows <- function(name, ..., needs = NULL) hostile_row(name, c(list(db = quote(db)), list(...)), needs = needs)

hostile_rows <- list(
  db_rows("as_gene_set_collection", sets = 1:2, type = "symbol", needs = "GSEABase"),
  db_rows("as_gene_set_list", sets = c("A1", "B2"), type = "entrez"),
  db_rows("as_term_to_gene", sets = 1:2, type = "symbol"),
  hostile_row("write_gmt", list(db = quote(db), sets = 1:2, file = quote(file.path(root, "sets.gmt")), type = "symbol"),
              errors = list(file = urls)),
  db_rows("fetch_collections"),
  db_rows("fetch_sets", sets = c("A1", "A2")),
  db_rows("fetch_set_genes", sets = c("A1", "B1"), type = "symbol"),
  db_rows("fetch_gene_sets", genes = c("G1", "P53"), type = "symbol", as = "name"),
  db_rows("fetch_gene_names", genes = c("G1", "1002"), type = "entrez"),
  db_rows("find_genes", names = c("G1", "SHARED"), type = "symbol"),
  db_rows("search_sets", query = "alpha set", fields = "descriptions"),
  hostile_row("overlap_sets", list(db = quote(db), genes = c("G1", "G2", "G5"), universe = quote(paste0("G", 1:20)),
                                   collections = "Alpha", min_size = 1, max_size = 100, min_overlap = 1,
                                   type = "symbol"),
              blame = list(min_size = "max_size")),
  hostile_row("gene_numbers", list(x = 1:3)),
  hostile_row("cache_info", list(cache = quote(cache))),
  hostile_row("cache_clear", list(prefix = "https://example.org/", cache = quote(cache))),
  hostile_row("extract_sorted_byte_ranges", list(blocks = list(as.raw(0:9)), block_starts = 0L,
                                                 block_ends = 10L, request_starts = 2L, request_ends = 5L),
              blame = stats::setNames(rep(list(byte_range_args), 5), byte_range_args)),
  hostile_row("parse_multipart_ranges", list(body = quote(body), boundary = "B")),
  hostile_row("open_database", list(location = quote(prefix), genes = quote(prefix), cache = FALSE,
                                    progress = FALSE, refresh = FALSE)),
  hostile_row("validate_database_files", list(prefix = quote(prefix), num_genes = 30L, progress = FALSE)),
  hostile_row("validate_gene_files", list(prefix = quote(prefix), types = NULL, progress = FALSE)),
  hostile_row("read_gmt", list(files = quote(gmt), titles = "Hallmark")),
  hostile_row("import_gmt", list(files = quote(gmt), prefix = quote(fresh()), titles = "Hallmark", species = 9606,
                                 type = "symbol", gene_prefix = quote(fresh()), layout = "versioned",
                                 compression = 1L, overwrite = FALSE),
              blame = list(files = "titles"), errors = list(prefix = urls, gene_prefix = urls)),
  hostile_row("write_database", list(prefix = quote(fresh()), collections = quote(collections), sets = quote(sets),
                                     set_genes = quote(set_genes), num_genes = 6, compression = 1L,
                                     overwrite = FALSE),
              blame = list(sets = "set_genes", collections = "sets$collection"), errors = list(prefix = urls)),
  hostile_row("write_gene_files", list(prefix = quote(fresh()), genes = quote(genes), layout = "versioned",
                                       compression = 1L, overwrite = FALSE),
              errors = list(prefix = urls)),
  hostile_row("print.tarvo_database", list(x = quote(db)), call = "print",
              extra = list(x = forged("tarvo_database", "error"))),
  hostile_row("close.tarvo_database", list(con = quote(db)), call = "close",
              extra = list(con = forged("tarvo_database"))),
  hostile_row("print.tarvo_sets", list(x = quote(sets_table), n = 2L, width = 60, digits = 3), call = "print",
              extra = list(x = forged(c("tarvo_sets", "data.frame")))),
  hostile_row("print.tarvo_overlap", list(x = quote(overlap), n = 2L, width = 60, right = FALSE), call = "print",
              extra = list(x = forged(c("tarvo_overlap", "data.frame")))),
  hostile_row("print.tarvo_gene_numbers", list(x = quote(numbers), max = 10), call = "print",
              extra = list(x = forged("tarvo_gene_numbers"))),
  hostile_row("[.tarvo_gene_numbers", list(x = quote(numbers), i = 2:3), call = "[",
              extra = list(x = forged("tarvo_gene_numbers")), blame = list(x = "i")),
  hostile_row("provenance", list(x = quote(db))),
  hostile_row("print.tarvo_provenance", list(x = quote(provenance)), call = "print",
              extra = list(x = forged("tarvo_provenance"))),
  hostile_row("simplify_sets", list(x = quote(overlap), db = quote(db), cutoff = 0.7)),
  hostile_row("as_enrich_result", list(x = quote(overlap)), needs = "DOSE"),
  hostile_row("plot.tarvo_overlap", list(x = quote(overlap), n = 5L, by = "gene_ratio", label_width = 30L),
              call = "plot", extra = list(x = forged(c("tarvo_overlap", "data.frame"))), needs = "ggplot2"),
  hostile_row("as.character.tarvo_gene_lists", list(x = quote(gene_lists)), call = "as.character",
              extra = list(x = forged("tarvo_gene_lists"))),
  hostile_row("format.tarvo_gene_lists", list(x = quote(gene_lists)), call = "format",
              extra = list(x = forged("tarvo_gene_lists"))),
  hostile_row("print.tarvo_gene_lists", list(x = quote(gene_lists)), call = "print",
              extra = list(x = forged("tarvo_gene_lists"))),
  hostile_row("[.tarvo_gene_lists", list(x = quote(gene_lists), i = 1:2), call = "[",
              extra = list(x = forged("tarvo_gene_lists")), blame = list(x = "i"))
)
names(hostile_rows) <- vapply(hostile_rows, `[[`, "", "name")

# Messages of R's internals that a tarvo_error must not merely wrap.
internal_messages <- paste(c("translating strings with", "unable to translate", "invalid multibyte",
                             "cannot allocate", "bad_alloc", "pointer is dead", "missing value where TRUE/FALSE",
                             "argument is of length zero", "non-numeric argument", "subscript out of bounds",
                             "invalid 'type'", "object of type", "is not a function",
                             "cannot coerce", "NAs introduced", "attempt to apply"), collapse = "|")

# Whether an answer is of the kind the valid call gave.
same_kind <- function(x, y) {
  if (!identical(class(x), class(y)) || !identical(typeof(x), typeof(y))) return(FALSE)
  if (is.data.frame(y)) {
    return(identical(names(x), names(y)) && identical(vapply(x, typeof, ""), vapply(y, typeof, "")))
  }
  TRUE
}

# Whether an answer is the one expected: a database (which print() and
# close() return) by its location, a GeneSetCollection (whose sets get
# identifiers new in each call) by its sets' names and genes, the rest
# wholly.
same_answer <- function(x, y) {
  if (inherits(y, "tarvo_database")) return(inherits(x, "tarvo_database") && identical(x$location, y$location))
  if (inherits(y, "GeneSetCollection")) {
    return(inherits(x, "GeneSetCollection") && identical(names(x), names(y)) &&
             identical(GSEABase::geneIds(x), GSEABase::geneIds(y)))
  }
  # Where an answer came from includes when it was made.
  if (!is.null(attr(y, "provenance"))) attr(x, "provenance") <- attr(y, "provenance") <- NULL
  if (inherits(y, "tarvo_provenance")) x$time <- y$time <- NULL
  identical(x, y)
}

# A call's value, or its error, with the warnings R gave (tarvo's own
# warnings and messages are part of its answers).
outcome <- function(call, fx) {
  warnings <- character(0)
  result <- withCallingHandlers(
    tryCatch(list(value = eval(call, fx)), error = function(e) list(error = e)),
    warning = function(w) {
      if (!inherits(w, "tarvo_warning")) warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    },
    message = function(m) invokeRestart("muffleMessage"))
  result$warnings <- warnings
  result
}

# What went wrong in one call, or "" when it ended as the table allows.
# `expected` is the outcome of the valid call, or for "same" of the call
# with the clean value.
judge_call <- function(row, arg, answer, call, fx, expected) {
  result <- outcome(call, fx)
  e <- result$error
  # An argument the function passes on is named as "...".
  may_name <- c(arg, row$blame[[arg]])
  if (!arg %in% names(formals(get(row$name, envir = asNamespace("tarvo"))))) may_name <- c(may_name, "...")
  what <- if (!is.null(e)) {
    if (!inherits(e, "tarvo_error")) {
      paste0("an error of class ", class(e)[1], ": ", conditionMessage(e))
    } else if (!nzchar(conditionMessage(e)) || grepl(internal_messages, conditionMessage(e))) {
      paste0("a tarvo_error with R's message: ", conditionMessage(e))
    } else if (inherits(e, "tarvo_argument_error") &&
               !(is.character(e$arg) && length(e$arg) == 1L &&
                 sub("[$[].*", "", e$arg) %in% may_name)) {
      paste0("an argument error naming '", format(e$arg), "': ", conditionMessage(e))
    } else {
      ""
    }
  } else if (answer == "error") {
    "an answer where only a tarvo_error is right"
  } else if (answer == "same" && !is.null(expected$error)) {
    paste0("an answer where the clean value gives the error: ", conditionMessage(expected$error))
  } else if (answer == "same" && !same_answer(result$value, expected$value)) {
    "an answer other than that of the clean value"
  } else if (answer != "value" && !same_kind(result$value, expected$value)) {
    paste0("an answer of another kind: ", class(result$value)[1], " of type ", typeof(result$value))
  } else {
    ""
  }
  if (!nzchar(what) && length(result$warnings)) what <- paste0("a warning from R: ", result$warnings[1])
  what
}

# Runs every row, writing the name of each call to `progress` before it is
# made (so that a crash names it). Returns a data frame of the calls that
# went wrong (function, argument, value, what), the rows whose valid call
# failed among them.
run_hostile_rows <- function(fx, progress, rows = hostile_rows, values = hostile_values) {
  out <- list()
  note <- function(...) out[[length(out) + 1L]] <<- data.frame(..., stringsAsFactors = FALSE)
  for (row in rows) {
    # A function whose suggested package is missing has nothing more to say.
    if (!all(vapply(row$needs, requireNamespace, NA, quietly = TRUE))) next
    fun <- if (row$call == row$name) call("::", quote(tarvo), as.name(row$call)) else as.name(row$call)
    writeLines(paste(row$name, "(valid)"), progress)
    valid <- outcome(as.call(c(fun, row$args)), fx)
    if (!is.null(valid$error) || length(valid$warnings)) {
      note(fun = row$name, arg = "", value = "valid",
           what = if (is.null(valid$error)) valid$warnings[1] else conditionMessage(valid$error))
      next
    }
    for (arg in names(row$args)) {
      given <- eval(row$args[[arg]], fx)
      vals <- if (!is.null(row$extra[[arg]])) row$extra[[arg]] else values
      for (vname in names(vals)) {
        h <- vals[[vname]]
        if (vname %in% row$errors[[arg]]) h$answer <- "error"
        v <- h$make(given)
        if (is.null(v) && !identical(vname, "null")) next
        args <- row$args
        expected <- valid
        if (h$answer == "same") {
          args[arg] <- list(h$clean(given))
          expected <- outcome(as.call(c(fun, args)), fx)
        }
        args[arg] <- list(v)
        writeLines(paste(row$name, arg, vname), progress)
        what <- judge_call(row, arg, h$answer, as.call(c(fun, args)), fx, expected)
        if (nzchar(what)) note(fun = row$name, arg = arg, value = vname, what = what)
      }
    }
  }
  if (length(out)) do.call(rbind, out) else data.frame(fun = character(0), arg = character(0),
                                                       value = character(0), what = character(0))
}
