# Genes as users give and get them: identifiers of the database's types, or
# gene numbers when the caller marks them as such. Every query function that
# takes or returns genes goes through these helpers, so the rules (and their
# warnings) are the same everywhere.

#' Gene identifiers and gene numbers
#'
#' The query functions take and return genes as identifiers, such as gene
#' symbols or Entrez Gene IDs, of the identifier types the database's
#' gene-name files provide (see `print(db)`). Gene numbers (gene \emph{k} is
#' line \emph{k} of the gene-name files, counted from 1) are used only when
#' asked for: `gene_numbers()` marks a vector as gene numbers wherever genes
#' are taken, and `type = "number"` asks for gene numbers wherever genes are
#' returned.
#'
#' @section Genes given:
#' Functions that take genes ([fetch_gene_sets()], [fetch_gene_names()],
#' [overlap_sets()] with its `universe`) accept
#' \itemize{
#'   \item a character vector of identifiers (a factor is taken by its
#'     labels), looked up exactly and case-sensitively in every identifier
#'     type of the database, or only in `type` when it is given;
#'   \item `gene_numbers(x)`, gene numbers from 1 to the number of genes.
#' }
#' A bare numeric vector is an error: Entrez IDs read from a table arrive as
#' numbers, and taking them for gene numbers would silently give the sets of
#' other genes. Pass such IDs as `as.character(x)`, and gene numbers as
#' `gene_numbers(x)`.
#'
#' An identifier that names several genes (a symbol shared by two genes, or
#' a string that is a name in two types) stands for every gene it names, with
#' a warning of class `tarvo_ambiguous_genes` that lists such identifiers and
#' how many genes each matched; give identifiers of a type that names one
#' gene, or gene numbers, to choose. Identifiers that name no gene (`NA` and
#' `""` included) are left out with a warning of class
#' `tarvo_unmatched_genes` that names them, each once, and suggests the
#' names of the database that differ from them only in case (`"tp53"`:
#' `"TP53"`); these are not taken, since case tells genes of different
#' species apart. An Ensembl identifier with a version suffix
#' (`"ENSG00000141510.17"`) that names no gene as given is taken without its
#' suffix where that names one, which a message of class
#' `tarvo_version_suffix` says. When none matches, the result is
#' empty, of the usual form. [find_genes()], which reports every match and
#' non-match in its result, does not warn.
#'
#' @section Genes returned:
#' Functions that return genes ([fetch_set_genes()], [overlap_sets()],
#' [write_gmt()], [as_gene_set_list()], [as_term_to_gene()],
#' [as_gene_set_collection()]) return identifiers of one type, chosen by
#' their `type` argument; `type = "number"` returns gene numbers instead. By
#' default `type` is the database's first identifier type (the first listed
#' by `print(db)`); [overlap_sets()] by default returns the type in which
#' most query identifiers were found. A database opened without gene-name
#' files knows its genes by number only, and returns numbers.
#'
#' A gene with several names in the type is given by its first name (the
#' first on its line of the gene-name file). A gene without a name in the
#' type cannot be given in it: it is left out of the sets returned, with a
#' warning of class `tarvo_unnamed_genes` that says how many genes were left
#' out; choose a type that names them, or `type = "number"`. Within one set
#' an identifier appears once, even when two genes of the set share it.
#'
#' @param x Gene numbers: whole numbers from 1.
#'
#' @return `gene_numbers()`: `x` as an integer vector of class
#'   `tarvo_gene_numbers`.
#'
#' @examples
#' db <- open_database(system.file("extdata", "example", package = "tarvo"))
#' db
#' # Entrez IDs read from a table are numbers: pass them as text.
#' entrez <- c(7157, 4193)
#' fetch_gene_sets(db, as.character(entrez))
#' # Gene numbers of the database, marked as such.
#' fetch_gene_names(db, gene_numbers(1:3))
#' @md
#' @export
gene_numbers <- function(x) {
  structure(check_gene_numbers(x, "x"), class = "tarvo_gene_numbers")
}

# Gene numbers given as `arg`: whole numbers from 1, as an integer vector.
# Marked ones are checked again, since the class alone may have been put
# on anything.
check_gene_numbers <- function(x, arg) {
  if (inherits(x, "tarvo_gene_numbers")) x <- unclass(x)
  if (!is.numeric(x) || is.object(x) || !is.null(dim(x)) || anyNA(x) || any(x != trunc(x)) || any(x < 1) ||
      any(x > .Machine$integer.max)) {
    arg_error(arg, " should hold gene numbers, whole numbers from 1, not ", describe_value(x))
  }
  as.vector(x, "integer")
}

#' @export
`[.tarvo_gene_numbers` <- function(x, i) {
  numbers <- check_gene_numbers(x, "x")
  if (missing(i)) return(gene_numbers(numbers))
  if (!(is.numeric(i) || is.logical(i)) || is.object(i) || !is.null(dim(i))) {
    arg_error("i", " should select gene numbers by position (numbers, or TRUE and FALSE), not ", describe_value(i))
  }
  out <- numbers[i]
  # Positions past the end, or NA, would give NA, which is no gene number.
  if (anyNA(out)) arg_error("i", " selects positions that the ", length(numbers), " gene numbers do not have")
  structure(out, class = "tarvo_gene_numbers")
}

#' @export
print.tarvo_gene_numbers <- function(x, ...) {
  cat("gene numbers:\n")
  print_passing_on(check_gene_numbers(x, "x"), ...)
  invisible(x)
}

# Raises a warning of class `class` (also a `tarvo_warning`), with `fields`
# kept on the condition.
tarvo_warning <- function(class, ..., fields = list()) {
  cond <- structure(class = c(class, "tarvo_warning", "warning", "condition"),
                    c(list(message = paste0(...), call = NULL), fields))
  warning(cond)
}

# "1 gene has" or "2 genes have".
count_of <- function(n, one, many) paste(n, if (n == 1) one else many)

# At most `max` items of `x`, quoted and separated by commas, with "..." for
# the rest.
list_items <- function(x, max = 10L) {
  shown <- ifelse(is.na(x), "NA", paste0("'", x, "'"))
  paste0(paste(utils::head(shown, max), collapse = ", "), if (length(x) > max) ", ...")
}

# The identifier types to look genes up in: `type` when it names types of
# the database, every type when it is NULL or "number".
lookup_types <- function(state, type, arg) {
  if (is.null(type) || identical(type, "number")) return(state$gene_types)
  check_types(state, type)
}

# `type` checked against the database's identifier types.
check_types <- function(state, type) {
  if (!is.character(type) || !length(type) || anyNA(type)) {
    arg_error("type", " should name gene identifier types of the database, not ", describe_value(type))
  }
  type <- utf8_text(type)
  if (!length(state$gene_types)) {
    arg_error("type", " is ", describe_value(type), ", but the database was opened without gene-name files ",
              "and knows its genes by number only")
  }
  unknown <- setdiff(type, state$gene_types)
  if (length(unknown)) {
    arg_error("type", " names ", list_items(unknown), ", which is not a gene identifier type of the database ",
              "(it has ", list_items(state$gene_types), ")")
  }
  type
}

# The genes a caller gave as `arg`: identifiers looked up in `type` (see
# lookup_types()), or gene numbers marked by gene_numbers(). Returns a list:
#   query      the genes as given (identifiers, or the numbers)
#   matched    for each element of query, the gene numbers it names
#   numbers    TRUE when gene numbers were given
#   unmatched  the distinct identifiers that name no gene
#   ambiguous  the distinct identifiers that name several genes, with the
#              number of genes each names
#   types      the types searched, and `found`: per type, the number of
#              distinct identifiers found in it
# With `fallback`, identifiers that name no gene in `type` are looked up in
# the database's other types too: `type` then chooses among the names a
# string has in several types, without turning away identifiers of another
# type (Entrez IDs given while symbols are asked for).
#
# `hits`, when given, is what gene_hits() found for `genes`, looked up with
# other genes in one pass (see take_gene_lists()).
take_genes <- function(state, genes, type, arg = "genes", fallback = FALSE, hits = NULL) {
  if (inherits(genes, "tarvo_gene_numbers")) {
    numbers <- check_gene_numbers(genes, arg)
    n <- db_num_genes(state)
    if (length(numbers) && max(numbers) > n) {
      arg_error(arg, " holds gene number ", max(numbers), ", but the database has ", n, " genes")
    }
    return(list(query = numbers, matched = as.list(numbers), numbers = TRUE, unmatched = character(0),
                ambiguous = integer(0), types = character(0), found = integer(0)))
  }
  if (is.factor(genes)) genes <- as.character(genes)
  if (is.numeric(genes) && !is.object(genes)) {
    arg_error(arg, " is ", describe_value(genes), ", but genes are taken as identifiers: pass identifiers ",
              "that were read as numbers (such as Entrez IDs) as text, as.character(", arg, "), or mark ",
              "gene numbers of the database as such, gene_numbers(", arg, ")")
  }
  if (!is.character(genes) || !is.null(dim(genes))) {
    arg_error(arg, " should be gene identifiers (a character vector) or gene_numbers(), not ",
              describe_value(genes))
  }
  if (!length(state$gene_types)) {
    arg_error(arg, " holds gene identifiers, but the database was opened without gene-name files and ",
              "knows its genes by number only: give gene_numbers(), or open it with its gene-name files")
  }
  types <- lookup_types(state, type, arg)
  genes <- utf8_text(genes)
  if (is.null(hits)) hits <- gene_hits(state, genes, types, fallback)
  types <- hits$types
  hits <- hits$hits
  versions <- match_without_versions(state, genes, hits, types)
  hits <- versions$hits
  matched <- lapply(unname(split(hits$gene, factor(hits$query, levels = seq_along(genes)))), unique)
  count <- lengths(matched)
  first <- !duplicated(genes)
  ambiguous <- first & count > 1L
  found <- hits[!duplicated(hits[c("query", "type")]) & first[hits$query], , drop = FALSE]
  unmatched <- genes[first & count == 0L]
  list(query = genes, matched = matched, numbers = FALSE, unmatched = unmatched,
       ambiguous = stats::setNames(count[ambiguous], genes[ambiguous]), types = types,
       found = table(factor(found$type, levels = types)), versionless = versions$stripped,
       other_case = other_case_names(state, unmatched, types))
}

# The matches of identifiers `genes` in `types` (see gene_matches()), and
# with `fallback` those of the identifiers that match none there in the
# database's other types; `types` comes back with the types searched.
gene_hits <- function(state, genes, types, fallback = FALSE) {
  hits <- gene_matches(state, genes, types)
  others <- setdiff(state$gene_types, types)
  if (fallback && length(others)) {
    none <- setdiff(seq_along(genes), hits$query)
    if (length(none)) {
      more <- gene_matches(state, genes[none], others)
      more$query <- none[more$query]
      hits <- rbind(hits, more)
      hits <- hits[order(hits$query, match(hits$type, c(types, others)), hits$gene), , drop = FALSE]
      rownames(hits) <- NULL
    }
    types <- c(types, others)
  }
  list(hits = hits, types = types)
}

# take_genes() of every element of `lists`, whose identifiers are looked
# up together: each lookup scans the names of a whole type, so one pass for
# all the lists costs what one list does. `args` names each list.
take_gene_lists <- function(state, lists, type, args, fallback = FALSE) {
  ids <- vapply(lists, function(l) (is.character(l) || is.factor(l)) && is.null(dim(l)), NA)
  hits <- vector("list", length(lists))
  if (sum(ids) > 1L && length(state$gene_types)) {
    types <- lookup_types(state, type, "type")
    given <- lapply(lists[ids], function(l) utf8_text(as.character(l)))
    all <- gene_hits(state, unlist(given, use.names = FALSE), types, fallback)
    owner <- rep.int(seq_along(given), lengths(given))
    start <- cumsum(c(0L, lengths(given)))
    parts <- split(all$hits, factor(owner[all$hits$query], levels = seq_along(given)))
    hits[ids] <- lapply(seq_along(given), function(j) {
      h <- parts[[j]]
      h$query <- h$query - start[j]
      rownames(h) <- NULL
      list(hits = h, types = all$types)
    })
  }
  lapply(seq_along(lists), function(i) take_genes(state, lists[[i]], type, args[i], fallback, hits[[i]]))
}

# Ensembl identifiers carry a version (ENSG00000141510.17) in many tables,
# while gene-name files usually hold them without. An identifier that names
# no gene as given, but does without its version suffix, is taken for that
# gene: returns the hits with those added, and `stripped`, the identifiers
# so matched named by what they were given as.
match_without_versions <- function(state, genes, hits, types) {
  none <- setdiff(seq_along(genes), hits$query)
  versioned <- none[grepl("^ENS[A-Z]*[0-9]+\\.[0-9]+$", genes[none])]
  if (!length(versioned)) return(list(hits = hits, stripped = character(0)))
  stems <- sub("\\.[0-9]+$", "", genes[versioned])
  more <- gene_matches(state, stems, types)
  if (!nrow(more)) return(list(hits = hits, stripped = character(0)))
  more$query <- versioned[more$query]
  hits <- rbind(hits, more)
  hits <- hits[order(hits$query, match(hits$type, types), hits$gene), , drop = FALSE]
  rownames(hits) <- NULL
  found <- versioned[versioned %in% more$query]
  list(hits = hits, stripped = stats::setNames(sub("\\.[0-9]+$", "", genes[found]), genes[found])[
    !duplicated(genes[found])])
}

# For identifiers that name no gene, the names of the database that equal
# them but for case ("tp53" for "TP53"): a named vector, by identifier. Only
# suggested, never taken: case tells genes apart across species (TP53,
# Trp53).
other_case_names <- function(state, ids, types) {
  # tolower() stops at bytes that are not UTF-8: such identifiers have no
  # other case, and such names of the database are kept as they are.
  ids <- ids[!is.na(ids) & nzchar(ids) & validUTF8(ids)]
  if (!length(ids)) return(character(0))
  lower <- function(x) {
    text <- validUTF8(x)
    x[text] <- tolower(x[text])
    x
  }
  low <- lower(ids)
  found <- rep(NA_character_, length(ids))
  for (t in types) {
    key <- paste0("lower:", t)
    if (is.null(state$memo[[key]])) state$memo[[key]] <- lower(db_gene_names(state, t)$names)
    k <- match(low, state$memo[[key]])
    fill <- is.na(found) & !is.na(k)
    found[fill] <- db_gene_names(state, t)$names[k[fill]]
  }
  stats::setNames(found[!is.na(found)], ids[!is.na(found)])
}

# Reports what take_genes() could not resolve cleanly: identifiers naming
# several genes, and identifiers naming none. `how` is "warning" for genes
# being asked about, "message" for a background, where genes unknown to the
# database are expected.
report_genes <- function(taken, what = "gene identifiers", how = "warning") {
  say <- function(class, text, fields) {
    if (how == "warning") tarvo_warning(class, text, fields = fields) else tarvo_message(class, text, fields = fields)
  }
  amb <- taken$ambiguous
  if (length(amb)) {
    say("tarvo_ambiguous_genes", paste0(
      length(amb), " of the ", what, " name several genes each and stand for all of them: ",
      paste0("'", utils::head(names(amb), 10L), "' (", utils::head(amb, 10L), " genes)", collapse = ", "),
      if (length(amb) > 10L) ", ...",
      "; give identifiers of a type that names one gene, or gene_numbers(), to choose"),
      list(identifiers = names(amb), genes = unname(amb)))
  }
  stripped <- taken$versionless
  if (length(stripped)) {
    one <- length(stripped) == 1L
    tarvo_message("tarvo_version_suffix", paste0(
      count_of(length(stripped), "Ensembl identifier", "Ensembl identifiers"), " of the ", what, " name",
      if (one) "s", " no gene with ", if (one) "its" else "their", " version suffix and ", if (one) "was" else "were",
      " taken without it: ",
      paste0("'", utils::head(names(stripped), 5L), "' as '", utils::head(stripped, 5L), "'", collapse = ", "),
      if (length(stripped) > 5L) ", ..."), fields = list(identifiers = names(stripped), as = unname(stripped)))
  }
  un <- taken$unmatched
  if (length(un)) {
    all <- length(un) == length(unique(taken$query))
    case <- taken$other_case
    say("tarvo_unmatched_genes", paste0(
      if (all) paste0("none of the ", length(un), " ", what, " names a gene of the database")
      else paste0(length(un), " of the ", length(unique(taken$query)), " ", what,
                  " name no gene of the database and are left out"),
      " (looked up in ", list_items(taken$types), "): ", list_items(un),
      if (length(case)) paste0(
        "; matching is case-sensitive, and the database has ",
        paste0("'", utils::head(case, 5L), "' for '", utils::head(names(case), 5L), "'", collapse = ", "),
        if (length(case) > 5L) ", ...")),
      list(identifiers = un, other_case = case))
  }
  invisible(NULL)
}

# The output form of genes: "number", or one identifier type. By default the
# type in which most identifiers of `taken` were found (the first type of
# the database when genes were given by number or not at all), and numbers
# for a database without gene-name files.
output_type <- function(state, type, taken = NULL) {
  if (identical(type, "number")) return("number")
  if (is.null(type)) {
    if (!length(state$gene_types)) return("number")
    found <- if (is.null(taken) || taken$numbers) integer(0) else taken$found
    if (length(found) && max(found) > 0L) return(names(found)[which.max(found)])
    return(state$gene_types[1])
  }
  if (!is.character(type) || length(type) != 1L) {
    arg_error("type", " should be one gene identifier type, or \"number\", not ", describe_value(type))
  }
  check_types(state, type)
}

# The gene numbers of a list of them, as one integer vector.
flat_genes <- function(x) as.integer(unlist(x, use.names = FALSE))

# Gene lists (gene numbers) as identifiers of `type`, or as they are for
# "number". Genes without a name in the type are left out with a warning;
# an identifier shared by two genes of a list is kept once.
gene_lists_as <- function(state, lists, type) {
  if (identical(type, "number")) return(lists)
  prefetch_gene_files(state, type)
  first <- db_first_names(state, type)
  if (!all(vapply(lists, is.integer, NA))) lists <- lapply(lists, as.integer)
  named <- .Call(`_tarvo_name_gene_lists`, lists, first)
  if (length(named$missing)) {
    tarvo_warning("tarvo_unnamed_genes",
                  "left out of the gene lists returned: ", count_of(length(named$missing), "gene", "genes"),
                  " without an identifier of type '", type, "'; choose another type, or type = \"number\"",
                  fields = list(type = type, genes = named$missing))
  }
  named$lists
}
