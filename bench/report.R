# Summarises bench/run's results.csv: the minimum over repeats of every
# measurement, per database profile, the ratios against the floors and the
# targets, and a plot of time against database size.
# With PREVIOUS (the ratios.csv of an earlier run), each ratio is also
# compared with that run's.
#   Rscript bench/report.R RESULTS.csv OUTDIR [PREVIOUS]
args <- commandArgs(TRUE)
results <- read.csv(args[1], stringsAsFactors = FALSE)
out <- args[2]
previous <- if (length(args) >= 3) args[3] else ""
# Read first: the earlier run's file may be the one this run writes.
before <- if (nzchar(previous) && isTRUE(file.size(previous) > 0)) read.csv(previous, stringsAsFactors = FALSE)
# A run from before the profiles measured the synthetic one only.
if (!is.null(before) && is.null(before$profile)) before$profile <- "synthetic"

pick <- function(measure, column, profile, fun = min) {
  rows <- results$measure == measure & results$profile %in% profile
  vapply(split(results[[column]][rows], results$size[rows]), fun, 0, na.rm = TRUE)
}
mib <- function(bytes) bytes / 2^20
verdict <- function(ok) ifelse(ok, "met", "NOT met")
profiles <- unique(results$profile[results$measure == "validate"])

checks <- data.frame(profile = character(), target = character(), measured = character(), verdict = character(),
                     stringsAsFactors = FALSE)
ratios <- data.frame(measure = character(), profile = character(), sets = numeric(), ratio = numeric(),
                     stringsAsFactors = FALSE)
add_check <- function(profile, target, measured, ok) {
  checks[nrow(checks) + 1L, ] <<- list(profile, target, measured, verdict(ok))
}
add_ratio <- function(measure, profile, sets, ratio) {
  ratios[nrow(ratios) + 1L, ] <<- list(measure, profile, sets, round(ratio, 3))
}
curves <- list()

cat("Minimum over repeats, one fresh process per measurement; times in seconds of\n",
    "elapsed (wall) time; *_cpu columns are ratios of CPU time (user + system, all\n",
    "threads). Profiles: synthetic (sets with sets/4 genes), ontology (shaped like\n",
    "real ontology collections, 80,000 genes).\n", sep = "")
for (profile in profiles) {
  sizes <- sort(unique(results$size[results$measure == "validate" & results$profile == profile]))
  largest <- max(sizes)
  at <- as.character(largest)
  bytes <- pick("validate", "extra", profile)
  v_cpu <- pick("validate", "cpu", profile)
  v_wall <- pick("validate", "wall", profile)
  f_cpu <- pick("validate-floor", "cpu", profile)
  f_wall <- pick("validate-floor", "wall", profile)
  g_cpu <- pick("genes", "cpu", profile)
  gf_cpu <- pick("genes-floor", "cpu", profile)
  g_wall <- pick("genes", "wall", profile)
  gf_wall <- pick("genes-floor", "wall", profile)
  rss <- pick("validate", "rss_kib", profile, fun = max) * 1024
  must <- pick("must-hold", "extra", profile)

  # Validation overlaps decompression with parsing on a worker thread, so
  # its ratios are taken in elapsed (wall) time, the time a user waits; the
  # CPU ratios (both threads) are shown beside them.
  table <- data.frame(
    sets = sizes,
    MB = round(bytes / 1e6, 1),
    validate_s = round(v_wall, 3),
    floor_s = round(f_wall, 3),
    ratio = round(v_wall / f_wall, 2),
    ratio_cpu = round(v_cpu / f_cpu, 2),
    genes_ratio = round(g_wall / gf_wall, 2),
    genes_cpu = round(g_cpu / gf_cpu, 2),
    peak_MiB = round(mib(rss), 1),
    limit_MiB = round(mib(1.5 * must) + 32, 1),
    ns_per_byte = round(v_wall / bytes * 1e9, 2),
    cpu_ns_per_byte = round(v_cpu / bytes * 1e9, 2)
  )
  writer <- pick("writer", "wall", profile)
  if (length(writer)) {
    compress <- pick("compress-floor", "wall", profile)
    table$writer_s <- round(writer[as.character(sizes)], 1)
    table$zlib_s <- round(compress[as.character(sizes)], 2)
    table$writer_ratio <- round(writer[as.character(sizes)] / compress[as.character(sizes)], 2)
  }
  cat("\nProfile ", profile, ":\n\n", sep = "")
  print(table, row.names = FALSE)
  curves[[profile]] <- list(mb = bytes / 1e6, validate = v_wall, floor = f_wall)

  per_byte <- v_wall / bytes
  spread <- max(per_byte) / min(per_byte) - 1
  cpu_per_byte <- v_cpu / bytes
  cpu_spread <- max(cpu_per_byte) / min(cpu_per_byte) - 1
  add_check(profile, "validation <= 1.2x its floor (elapsed)",
            sprintf("%.2fx (%.3f s against %.3f s)", v_wall[at] / f_wall[at], v_wall[at], f_wall[at]),
            v_wall[at] / f_wall[at] <= 1.2)
  add_check(profile, "validation <= 2.0x its floor (CPU)", sprintf("%.2fx", v_cpu[at] / f_cpu[at]),
            v_cpu[at] / f_cpu[at] <= 2)
  add_check(profile, "gene-name validation <= 1.2x its floor",
            sprintf("%.2fx (CPU %.2fx)", g_wall[at] / gf_wall[at], g_cpu[at] / gf_cpu[at]),
            g_wall[at] / gf_wall[at] <= 1.2)
  add_check(profile, "peak memory <= 1.5x must-hold + 32 MiB",
            sprintf("%.1f MiB of %.1f MiB (must hold %.1f MiB)", mib(rss[at]), mib(1.5 * must[at]) + 32,
                    mib(must[at])),
            rss[at] <= 1.5 * must[at] + 32 * 2^20)
  add_check(profile, sprintf("time per byte within 20%% from %d to %d sets", min(sizes), largest),
            sprintf("%.0f%% (%.2f to %.2f ns per byte; CPU %.0f%%)", 100 * spread, 1e9 * min(per_byte),
                    1e9 * max(per_byte), 100 * cpu_spread),
            spread <= 0.2)
  add_ratio("validation / floor", profile, largest, v_wall[at] / f_wall[at])
  add_ratio("validation / floor, CPU", profile, largest, v_cpu[at] / f_cpu[at])
  add_ratio("gene-name validation / floor", profile, largest, g_wall[at] / gf_wall[at])
  add_ratio("peak memory / limit", profile, largest, rss[at] / (1.5 * must[at] + 32 * 2^20))
  add_ratio("time per byte, slowest / fastest size", profile, largest, 1 + spread)
  if (length(writer)) {
    add_check(profile, "writer <= 2x zlib at level 6",
              sprintf("%.2fx (%.1f s against %.2f s)", writer[at] / compress[at], writer[at], compress[at]),
              writer[at] / compress[at] <= 2)
    add_ratio("writer / zlib", profile, largest, writer[at] / compress[at])
  }
}

for (helper in c("extract", "multipart")) {
  rows <- function(measure) results$measure == measure
  h <- min(results$cpu[rows(helper)])
  copy <- min(results$cpu[rows(paste0(helper, "-copy"))])
  duplicate <- min(results$cpu[rows(paste0(helper, "-duplicate"))])
  hw <- min(results$wall[rows(helper)])
  cw <- min(results$wall[rows(paste0(helper, "-copy"))])
  if (!is.finite(h)) next
  name <- if (helper == "extract") "extract_sorted_byte_ranges" else "parse_multipart_ranges"
  add_check("-", sprintf("%s >= 0.5x the speed of a raw subset copy", name),
            sprintf("%.1fx (wall %.1fx; %.3f s against %.3f s; one 100 MB memcpy %.3f s)", copy / h, cw / hw, h,
                    copy, duplicate),
            copy / h >= 0.5)
  add_ratio(sprintf("%s speed / copy", name), "-", 100000, copy / h)
}
cat("\nTargets, on each profile's largest database and the 100 MB body:\n\n")
print(checks, row.names = FALSE, right = FALSE)

# The ratios behind the targets, kept so that a later run can be set beside
# this one: a repeat should give each of them within 10%.
write.csv(ratios, file.path(out, "ratios.csv"), row.names = FALSE)
if (!is.null(before)) {
  then <- before$ratio[match(paste(ratios$measure, ratios$profile), paste(before$measure, before$profile))]
  change <- ratios$ratio / then - 1
  comparison <- data.frame(
    measure = ratios$measure,
    profile = ratios$profile,
    before = then,
    now = ratios$ratio,
    change = ifelse(is.na(change), "", sprintf("%+.1f%%", 100 * change)),
    within_10pct = ifelse(is.na(change), "", ifelse(abs(change) <= 0.1, "yes", "NO")),
    stringsAsFactors = FALSE
  )
  cat("\nAgainst the earlier run in ", previous, ":\n\n", sep = "")
  print(comparison, row.names = FALSE, right = FALSE)
}

png(file.path(out, "time-vs-size.png"), width = 640 * length(curves), height = 420, pointsize = 13)
par(mfrow = c(1, length(curves)), mar = c(4.2, 4.2, 2.5, 1))
for (profile in names(curves)) {
  curve <- curves[[profile]]
  plot(curve$mb, curve$validate, type = "b", pch = 19, ylim = c(0, max(curve$validate, curve$floor) * 1.05),
       xlim = c(0, max(curve$mb) * 1.02), xlab = "database size (MB, all sixteen files)",
       ylab = "seconds (elapsed, best of repeats)", main = paste0("validate_database, ", profile, " profile"),
       las = 1)
  lines(curve$mb, curve$floor, type = "b", pch = 1, lty = 2)
  legend("topleft", c("validate_database", "floor: same files, same readers, no parsing"), pch = c(19, 1),
         lty = c(1, 2), bty = "n")
}
invisible(dev.off())
