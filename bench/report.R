# Summarises bench/run's results.csv: the minimum over repeats of every
# measurement, the ratios against the floors and the targets, and a plot of
# time against database size.
# With PREVIOUS (the ratios.csv of an earlier run), each ratio is also
# compared with that run's.
#   Rscript bench/report.R RESULTS.csv OUTDIR [PREVIOUS]
args <- commandArgs(TRUE)
results <- read.csv(args[1], stringsAsFactors = FALSE)
out <- args[2]
previous <- if (length(args) >= 3) args[3] else ""
# Read first: the earlier run's file may be the one this run writes.
before <- if (nzchar(previous) && isTRUE(file.size(previous) > 0)) read.csv(previous, stringsAsFactors = FALSE)

pick <- function(measure, column, size = NULL, fun = min) {
  rows <- results$measure == measure & (is.null(size) | results$size %in% size)
  vapply(split(results[[column]][rows], results$size[rows]), fun, 0, na.rm = TRUE)
}
mib <- function(bytes) bytes / 2^20
verdict <- function(ok) ifelse(ok, "met", "NOT met")

sizes <- sort(unique(results$size[results$measure == "validate"]))
largest <- max(sizes)
bytes <- pick("validate", "extra")
v_cpu <- pick("validate", "cpu")
v_wall <- pick("validate", "wall")
f_cpu <- pick("validate-floor", "cpu")
f_wall <- pick("validate-floor", "wall")
g_cpu <- pick("genes", "cpu")
gf_cpu <- pick("genes-floor", "cpu")
g_wall <- pick("genes", "wall")
gf_wall <- pick("genes-floor", "wall")
rss <- pick("validate", "rss_kib", fun = max) * 1024
must <- pick("must-hold", "extra")
writer <- pick("writer", "wall")
compress <- pick("compress-floor", "wall")
compress_cpu <- pick("compress-floor", "cpu")

# Validation overlaps decompression with parsing on worker threads, so its
# ratios are taken in elapsed (wall) time, the time a user waits; the CPU
# ratios (all threads) are shown beside them.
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
  writer_s = round(writer, 1),
  zlib_s = round(compress, 2),
  writer_ratio = round(writer / compress, 2),
  ns_per_byte = round(v_wall / bytes * 1e9, 2),
  cpu_ns_per_byte = round(v_cpu / bytes * 1e9, 2)
)
cat("Minimum over repeats, one fresh process per measurement; times in seconds of\n",
    "elapsed (wall) time; *_cpu columns are ratios of CPU time (user + system, all\n",
    "threads). Database sizes: sets with sets/4 genes.\n\n", sep = "")
print(table, row.names = FALSE)

per_byte <- v_wall / bytes
spread <- max(per_byte) / min(per_byte) - 1
cpu_per_byte <- v_cpu / bytes
cpu_spread <- max(cpu_per_byte) / min(cpu_per_byte) - 1
at <- as.character(largest)
checks <- data.frame(
  target = c("validation <= 1.2x its floor",
             "gene-name validation <= 1.2x its floor",
             "peak memory <= 1.5x must-hold + 32 MiB",
             "writer <= 2x zlib at level 6",
             "time per byte within 20% across sizes"),
  measured = c(sprintf("%.2fx (CPU %.2fx)", v_wall[at] / f_wall[at], v_cpu[at] / f_cpu[at]),
               sprintf("%.2fx (CPU %.2fx)", g_wall[at] / gf_wall[at], g_cpu[at] / gf_cpu[at]),
               sprintf("%.1f MiB of %.1f MiB (must hold %.1f MiB)", mib(rss[at]), mib(1.5 * must[at]) + 32,
                       mib(must[at])),
               sprintf("%.2fx (%.1f s against %.2f s)", writer[at] / compress[at], writer[at], compress[at]),
               sprintf("%.0f%% (%.2f to %.2f ns per byte; CPU %.0f%%)", 100 * spread, 1e9 * min(per_byte),
                       1e9 * max(per_byte), 100 * cpu_spread)),
  verdict = verdict(c(v_wall[at] / f_wall[at] <= 1.2, g_wall[at] / gf_wall[at] <= 1.2,
                      rss[at] <= 1.5 * must[at] + 32 * 2^20, writer[at] / compress[at] <= 2, spread <= 0.2)),
  stringsAsFactors = FALSE
)

for (helper in c("extract", "multipart")) {
  h <- pick(helper, "cpu")
  copy <- pick(paste0(helper, "-copy"), "cpu")
  duplicate <- pick(paste0(helper, "-duplicate"), "cpu")
  hw <- pick(helper, "wall")
  cw <- pick(paste0(helper, "-copy"), "wall")
  name <- if (helper == "extract") "extract_sorted_byte_ranges" else "parse_multipart_ranges"
  checks[nrow(checks) + 1L, ] <- list(
    sprintf("%s >= 0.5x the speed of a raw subset copy", name),
    sprintf("%.1fx (wall %.1fx; %.3f s against %.3f s; one 100 MB memcpy %.3f s)", copy / h, cw / hw, h, copy,
            duplicate),
    verdict(copy / h >= 0.5))
}
cat("\nTargets, on the largest database (", largest, " sets) and the 100 MB body:\n\n", sep = "")
print(checks, row.names = FALSE, right = FALSE)

# The ratios behind the targets, kept so that a later run can be set beside
# this one: a repeat should give each of them within 10%.
speedup <- function(helper) pick(paste0(helper, "-copy"), "cpu") / pick(helper, "cpu")
ratios <- data.frame(
  measure = c("validation / floor", "gene-name validation / floor", "peak memory / limit",
              "writer / zlib", "time per byte, slowest / fastest size",
              "extract_sorted_byte_ranges speed / copy", "parse_multipart_ranges speed / copy"),
  sets = largest,
  ratio = round(c(v_wall[at] / f_wall[at], g_wall[at] / gf_wall[at], rss[at] / (1.5 * must[at] + 32 * 2^20),
                  writer[at] / compress[at], 1 + spread, speedup("extract"), speedup("multipart")), 3),
  stringsAsFactors = FALSE
)
write.csv(ratios, file.path(out, "ratios.csv"), row.names = FALSE)
if (!is.null(before)) {
  then <- before$ratio[match(ratios$measure, before$measure)]
  change <- ratios$ratio / then - 1
  comparison <- data.frame(
    measure = ratios$measure,
    before = then,
    now = ratios$ratio,
    change = ifelse(is.na(change), "", sprintf("%+.1f%%", 100 * change)),
    within_10pct = ifelse(is.na(change), "", ifelse(abs(change) <= 0.1, "yes", "NO")),
    stringsAsFactors = FALSE
  )
  cat("\nAgainst the earlier run in ", previous, ":\n", sep = "")
  if (!is.null(before$sets) && !identical(as.numeric(before$sets[1]), as.numeric(largest))) {
    cat("(its largest database had ", before$sets[1], " sets, this run's ", largest, ")\n", sep = "")
  }
  cat("\n")
  print(comparison, row.names = FALSE, right = FALSE)
}

png(file.path(out, "time-vs-size.png"), width = 640, height = 420, pointsize = 13)
par(mar = c(4.2, 4.2, 2.5, 1))
mb <- bytes / 1e6
plot(mb, v_wall, type = "b", pch = 19, ylim = c(0, max(v_wall) * 1.05), xlim = c(0, max(mb) * 1.02),
     xlab = "database size (MB, all sixteen files)", ylab = "seconds (elapsed, best of repeats)",
     main = "validate_database against reading the same bytes", las = 1)
lines(mb, f_wall, type = "b", pch = 1, lty = 2)
legend("topleft", c("validate_database", "floor: same files, same readers, no parsing"), pch = c(19, 1),
       lty = c(1, 2), bty = "n")
invisible(dev.off())
