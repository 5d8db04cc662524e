# How a database and tables of sets print.

#' @export
print.tarvo_database <- function(x, ...) {
  st <- db_state(x, "x")
  kind <- if (!x$remote) "" else if (isTRUE(st$src$offline)) " (remote, opened offline from the disk cache)" else " (remote)"
  cat("<tarvo database> ", x$location, kind, "\n", sep = "")
  counted <- function(n, noun) paste0(n, " ", noun, if (n != 1L) "s")
  cat("  ", counted(nrow(st$collections), "collection"), ", ", counted(nrow(st$sets), "set"), "\n", sep = "")
  if (length(st$gene_types)) {
    cat("  gene identifier types: ", paste(st$gene_types, collapse = ", "), "\n", sep = "")
  } else {
    cat("  no gene-name files\n")
  }
  invisible(x)
}

#' Print sets and overlaps without flooding the console
#'
#' Prints a table of sets (from [fetch_sets()] or [search_sets()]) or of
#' overlaps (from [overlap_sets()]) as a data frame, its first `n` rows only,
#' with texts longer than the console allows shortened and ended by `...`.
#' Only the printed copy is shortened: the data are unchanged, and
#' `as.data.frame(x)` prints in full. Overlaps are preceded by how the test
#' was done: the number of query genes tested (per list, for many lists)
#' and of sets tested, the universe, the sets left out by size, the
#' identifiers that matched no gene or lay outside the universe, the
#' p-value adjustment when it is not Benjamini-Hochberg's, and the
#' database the result came from (see [provenance()]); p-values and other
#' fractions are shown to three significant digits, and the overlapping
#' genes joined by commas.
#'
#' @param x A table of sets or of overlaps.
#' @param n The most rows to print.
#' @param width The width to fit texts in, by default the console's.
#' @param ... Passed on to [print.data.frame()].
#'
#' @return `x`, invisibly.
#' @md
#' @export
print.tarvo_sets <- function(x, n = 20L, width = getOption("width"), ...) {
  check_table_class(x, "a table of sets")
  n <- check_rows(n)
  width <- check_width(width)
  df <- as.data.frame(unclass_table(x))
  total <- nrow(df)
  cat("<", total, " set", if (total != 1L) "s", ">\n", sep = "")
  if (!total) return(invisible(x))
  shown <- utils::head(df, n)
  op <- options(width = width)
  on.exit(options(op))
  print_passing_on(shorten_texts(shown, width), ...)
  if (total > nrow(shown)) {
    cat("... ", total - nrow(shown), " more set", if (total - nrow(shown) != 1L) "s", "; print(x, n = Inf) ",
        "shows all\n", sep = "")
  }
  invisible(x)
}

# Prints x with the arguments a print method passes on (`...`). What R's
# print methods refuse, or coerce with a warning, ends in an error naming
# those arguments, not in R's words about its own internals.
print_passing_on <- function(x, ...) {
  refuse <- function(cond) {
    if (inherits(cond, "tarvo_error")) stop(cond)
    extra <- list(...)
    labels <- names(extra)
    if (is.null(labels)) labels <- character(length(extra))
    shown <- paste0(ifelse(nzchar(labels), paste0(labels, " = "), ""), vapply(extra, describe_value, ""),
                    collapse = ", ")
    arg_error("...", " (passed on to print()) holds what print() cannot use: ", shown)
  }
  tryCatch(withCallingHandlers(print(x, ...), warning = refuse), error = refuse)
}

# The tables the print methods take are data frames; another object given
# the class is refused rather than printed in pieces.
check_table_class <- function(x, what) {
  if (!is.data.frame(x)) arg_error("x", " should be ", what, " (a data frame), not ", describe_value(unclass(x)))
}

unclass_table <- function(x) {
  class(x) <- "data.frame"
  x
}

# A copy of a data frame in which the text columns are cut (and ended by
# "...") so that a printed row fits `width` characters where it can. The
# columns of `first` (long free text) are cut first, down to 12 characters,
# so that names stay whole as long as possible; then the others, to one
# common limit as high as fits, never below 12 characters.
shorten_texts <- function(df, width, first = c("description", "genes")) {
  df[] <- lapply(df, function(v) if (is.factor(v)) as.character(v) else v)
  texts <- names(df)[vapply(df, is.character, TRUE)]
  if (!length(texts)) return(df)
  col_width <- function(col) {
    max(nchar(col, type = "width"), nchar(format(df[[col]]), type = "width", allowNA = TRUE), na.rm = TRUE)
  }
  widths <- vapply(names(df), col_width, 0)
  others <- setdiff(names(df), texts)
  room <- width - 1 - max(nchar(rownames(df), type = "width"), 0) - sum(widths[others] + 1) - length(texts)
  limits <- widths[texts]
  over <- sum(limits) - room
  for (col in intersect(first, texts)) {
    cut <- min(max(over, 0), max(limits[[col]] - 12, 0))
    limits[[col]] <- limits[[col]] - cut
    over <- over - cut
  }
  rest <- setdiff(texts, first)
  if (over > 0 && length(rest)) {
    need <- limits[rest]
    space <- sum(need) - over
    cap <- max(need)
    for (cap in sort(unique(c(need, 12)), decreasing = TRUE)) {
      if (sum(pmin(need, cap)) <= space) break
    }
    cap <- max(12, cap + (space - sum(pmin(need, cap))) %/% max(1L, sum(need > cap)))
    limits[rest] <- pmin(need, cap)
  }
  for (col in texts) {
    v <- df[[col]]
    limit <- limits[[col]]
    long <- !is.na(v) & nchar(v, type = "width", allowNA = TRUE) > limit
    long[is.na(long)] <- FALSE
    v[long] <- paste0(strtrim(v[long], limit - 3L), "...")
    df[[col]] <- v
  }
  df
}
