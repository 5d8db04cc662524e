# Summarises the user operations of bench/run's results.csv (the rows
# "ops-*" and "battery-*"): the median over repeats of each operation and of
# its reference, measured in turn in the same run, their ratio and its
# target. Writes OUTDIR/ops-ratios.csv; with PREVIOUS (the ops-ratios.csv of
# an earlier run), sets each ratio beside that run's.
#   Rscript bench/report-ops.R RESULTS.csv OUTDIR ROUND_TRIP_MS [PREVIOUS]
args <- commandArgs(TRUE)
results <- read.csv(args[1], stringsAsFactors = FALSE)
out <- args[2]
round_trip <- as.numeric(args[3]) / 1000
previous <- if (length(args) >= 4) args[4] else ""
before <- if (nzchar(previous) && isTRUE(file.size(previous) > 0)) read.csv(previous, stringsAsFactors = FALSE)
proxy <- results[startsWith(results$measure, "proxy-"), , drop = FALSE]
results <- results[grepl("^(ops|battery)-", results$measure), , drop = FALSE]
if (!nrow(results)) {
  cat("No user operations were measured.\n")
  quit(save = "no")
}

median_of <- function(measure, profile, size) {
  x <- results$wall[results$measure == measure & results$profile == profile & results$size == size]
  if (any(!is.na(x))) median(x, na.rm = TRUE) else NA_real_
}
count_of <- function(measure, profile, size) {
  sum(results$measure == measure & results$profile == profile & results$size == size & !is.na(results$wall))
}

# Each operation, its reference and the ratio it should not exceed (or, for
# "<", stay below).
pairs <- data.frame(
  measure = c("open", "first-query", "import", "write", "as-list", "as-collection"),
  operation = c("open_database()", "first fetch_set_genes() of 100 sets", "import_gmt() of the GMT",
                "write_database()", "as_gene_set_list() of every set", "as_gene_set_collection() of every set"),
  reference = c("validate", "validate", "import-zlib", "write-zlib", "strsplit", "getgmt"),
  against = c("validate_database_files()", "validate_database_files()", "zlib level 6, same files",
              "zlib level 6, same files", "strsplit(readLines(gmt))", "GSEABase::getGmt(gmt)"),
  limit = c(0.1, 0.1, 1, 1, 0.5, 1),
  strict = c(FALSE, FALSE, FALSE, FALSE, FALSE, TRUE),
  stringsAsFactors = FALSE
)
steps <- c("open", "fetch100", "fetch1000", "search", "enrichment")
step_names <- c(open = "open_database()", fetch100 = "fetch_set_genes(), 100 sets",
                fetch1000 = "fetch_set_genes(), 1,000 sets", search = "search_sets()",
                enrichment = "overlap_sets(), 20 genes")

rows <- list()
add <- function(...) rows[[length(rows) + 1L]] <<- data.frame(..., stringsAsFactors = FALSE)
databases <- unique(results[, c("profile", "size")])
databases <- databases[order(databases$profile, databases$size), , drop = FALSE]
servers <- unique(sub("^battery-([^-]+)-.*$", "\\1", results$measure[startsWith(results$measure, "battery-")]))
servers <- setdiff(servers, "local")

for (k in seq_len(nrow(databases))) {
  profile <- databases$profile[k]
  size <- databases$size[k]
  for (i in seq_len(nrow(pairs))) {
    p <- pairs[i, ]
    measured <- median_of(paste0("ops-", p$measure), profile, size)
    reference <- median_of(paste0("ops-", p$reference), profile, size)
    if (is.na(measured) || is.na(reference)) next
    ratio <- measured / reference
    add(measure = p$measure, profile = profile, sets = size, operation = p$operation, seconds = measured,
        reference = p$against, reference_seconds = reference, ratio = ratio,
        target = sprintf("%s %gx", if (p$strict) "<" else "<=", p$limit),
        met = if (p$strict) ratio < p$limit else ratio <= p$limit,
        repeats = min(count_of(paste0("ops-", p$measure), profile, size),
                      count_of(paste0("ops-", p$reference), profile, size)))
  }
  for (server in servers) {
    for (step in steps) {
      measured <- median_of(paste0("battery-", server, "-", step), profile, size)
      local <- median_of(paste0("battery-local-", step), profile, size)
      if (is.na(measured) || is.na(local)) next
      allowed <- local + 3 * round_trip
      add(measure = paste0("remote-", server, "-", step), profile = profile, sets = size,
          operation = paste0(server, ": ", step_names[[step]]), seconds = measured,
          reference = sprintf("local %.3f s + 3 trips", local),
          reference_seconds = allowed, ratio = measured / allowed, target = "<= 1x", met = measured <= allowed,
          repeats = min(count_of(paste0("battery-", server, "-", step), profile, size),
                        count_of(paste0("battery-local-", step), profile, size)))
    }
  }
}
table <- do.call(rbind, rows)

cat("Median over repeats, one fresh R process per measurement, each operation\n",
    "measured in turn with its reference in the same repeat; seconds of elapsed\n",
    "(wall) time. Remote rows: through a proxy adding ", 500 * round_trip, " ms each way (",
    1000 * round_trip, " ms round\ntrips) in front of a server on 127.0.0.1, against the same ",
    "queries on the local\nfiles; the first query reads the range files and gene names it needs.\n", sep = "")
# The proxy's delay, checked once its servers were up.
if (nrow(proxy)) cat("\n")
for (server in unique(sub("^proxy-(.*)-(new|open)-connection$", "\\1", proxy$measure))) {
  at <- function(kind) proxy$wall[proxy$measure == paste0("proxy-", server, "-", kind, "-connection")][1]
  cat(sprintf("Through the proxy to %s, a request took %.3f s on a new connection, %.3f s on an open one\n",
              server, at("new"), at("open")),
      sprintf("(%d and %d ms expected).\n", 2 * 1000 * round_trip, 1000 * round_trip), sep = "")
}
for (k in seq_len(nrow(databases))) {
  t <- table[table$profile == databases$profile[k] & table$sets == databases$size[k], , drop = FALSE]
  if (!nrow(t)) next
  cat(sprintf("\nProfile %s, %d sets (%d repeat%s):\n\n", databases$profile[k], databases$size[k], min(t$repeats),
              if (min(t$repeats) == 1) "" else "s"))
  line <- function(operation, seconds, reference, reference_seconds, ratio, target, verdict) {
    cat(sprintf("  %-40s %7s  %-26s %7s %7s  %-7s %s\n", operation, seconds, reference, reference_seconds, ratio,
                target, verdict))
  }
  line("operation", "s", "reference", "s", "ratio", "target", "")
  for (i in seq_len(nrow(t))) {
    line(t$operation[i], sprintf("%.3f", t$seconds[i]), t$reference[i], sprintf("%.3f", t$reference_seconds[i]),
         sprintf("%.2fx", t$ratio[i]), t$target[i], if (t$met[i]) "met" else "NOT met")
  }
}

ratios <- data.frame(measure = table$measure, profile = table$profile, sets = table$sets,
                     seconds = round(table$seconds, 4), reference_seconds = round(table$reference_seconds, 4),
                     ratio = round(table$ratio, 3), target = table$target,
                     verdict = ifelse(table$met, "met", "NOT met"), stringsAsFactors = FALSE)
write.csv(ratios, file.path(out, "ops-ratios.csv"), row.names = FALSE)

if (!is.null(before)) {
  key <- function(x) paste(x$measure, x$profile, x$sets)
  then <- before$ratio[match(key(ratios), key(before))]
  change <- ratios$ratio / then - 1
  cat("\nAgainst the earlier run in ", previous, ":\n\n", sep = "")
  print(data.frame(measure = ratios$measure, profile = ratios$profile, sets = ratios$sets, before = then,
                   now = ratios$ratio, change = ifelse(is.na(change), "", sprintf("%+.1f%%", 100 * change)),
                   stringsAsFactors = FALSE), row.names = FALSE, right = FALSE)
}
