# Times tarvo's writer on the data bench/generate.R drew.
#   Rscript bench/write.R DIR PREFIX
# reads DIR/inputs.rds, calls write_database(PREFIX, ...) once at compression
# level 6 and prints one line
#   elapsed_seconds cpu_seconds
# where the CPU time counts both threads of this process (the writer
# compresses on a worker thread as well as on the caller's).
suppressPackageStartupMessages(library(tarvo))

args <- commandArgs(TRUE)
inputs <- readRDS(file.path(args[1], "inputs.rds"))
invisible(gc())
times <- system.time(do.call(write_database, c(list(args[2]), inputs)))
cpu <- sum(times[c("user.self", "sys.self", "user.child", "sys.child")], na.rm = TRUE)
# No blank before the newline: bench/run turns each blank into a field.
cat(times[["elapsed"]], " ", cpu, "\n", sep = "")
