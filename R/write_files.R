# Shared machinery of the writers: argument checks, the layout of
# tab-separated lines as vectors of fields, and writing a group of files so
# that either all of them replace their destinations or none does, under a
# lock that keeps other writers off the same prefix.

check_compression <- function(compression, arg = "compression") {
  if (!is.numeric(compression) || length(compression) != 1L || is.na(compression) ||
      compression != trunc(compression) || compression < 0 || compression > 9) {
    arg_error(arg, " should be a whole number from 0 to 9, not ", describe_value(compression))
  }
  as.integer(compression)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    arg_error(arg, " should be TRUE or FALSE, not ", describe_value(x))
  }
  x
}

# Strings whose bytes are to be written: those marked latin1 are converted
# to UTF-8; all others (UTF-8, native, "bytes") are written byte for byte,
# so text that R cannot translate is never mangled.
utf8_bytes <- function(x) {
  latin1 <- Encoding(x) == "latin1"
  if (any(latin1)) x[latin1] <- enc2utf8(x[latin1])
  x
}

# A text field of n entries: character (factors are converted), no NA, no
# tab or newline.
check_text <- function(x, what, n) {
  if (is.factor(x)) x <- as.character(x)
  if (!is.character(x)) arg_error(what, " should be a character vector, not ", describe_value(x))
  if (length(x) != n) arg_error(what, " should have ", n, " entries, not ", length(x))
  bad <- which(is.na(x))
  if (length(bad)) arg_error(what, " should not hold NA (entry ", bad[1], ")")
  x <- utf8_bytes(x)
  bad <- which(holds_separator(x))
  if (length(bad)) arg_error(what, " should hold no tab or newline (entry ", bad[1], ")")
  x
}

# Whether each string holds a tab or a newline, byte by byte. PCRE finds
# them several times faster than R's default regular expressions, which
# counts on long texts such as set descriptions.
holds_separator <- function(x) grepl("[\t\n]", x, perl = TRUE, useBytes = TRUE)

# The lines of a file as fields: line i holds the next counts[i] fields,
# tab-separated, and is empty when counts[i] is 0 (see write_group_file()).
lay_out <- function(fields, counts) {
  list(fields = as.character(fields), counts = as.integer(counts))
}

# Raises the write error of a native writer's failure, list(message, file),
# or does nothing when it returned NULL.
native_write <- function(result) {
  if (!is.null(result)) write_error(result$message, file = result$file)
  invisible()
}

# A group of files written under temporary names beside their destinations.
# Nothing at a destination changes until commit_files(), which renames every
# temporary into place; discard_files() (run on exit by the writers) removes
# whatever temporaries are left, releases the group's locks and removes the
# directories it made.
#
# The staging functions lock each prefix before they look at what is there
# (lock_prefix()), list existing files that the commit removes (`remove`),
# and name the destinations to move first (`first`) and last (`last`); see
# commit_files() for why. `db_genes` records the gene count of a database
# staged at a prefix, for gene-name files staged at the same prefix.
new_file_group <- function(compression, overwrite = FALSE) {
  group <- new.env(parent = emptyenv())
  group$compression <- compression
  group$overwrite <- overwrite
  group$dest <- character(0)
  group$temp <- character(0)
  group$first <- character(0)
  group$last <- character(0)
  group$remove <- character(0)
  group$made_dirs <- character(0)
  group$prefixes <- character(0)
  group$locks <- character(0)
  group$db_genes <- list()
  # Tells this group's temporaries and locks from those of other writers of
  # the same process; tempfile() draws it without touching the session's
  # random numbers.
  group$token <- basename(tempfile(""))
  group
}

# Refuses destinations that are directories, so that commit_files() does
# not fail on them after other files have been replaced.
check_destinations <- function(paths) {
  taken <- paths[dir.exists(paths)]
  if (length(taken)) write_error("cannot write '", taken[1], "': it is a directory", file = taken[1])
}

# Temporaries are named "<start>.tarvo-tmp-<pid>-<token>-<file name>.tmp",
# beside their destination, where <start> is the last part of the prefix
# they were staged under: a later writer at that prefix finds the ones a
# killed writer left and tells from <pid> whether their writer still runs.
# The ".tmp" keeps them from ending in ".tsv.gz", which a reader of listed
# gene-name files would take for a gene-name file.
temp_marker <- ".tarvo-tmp-"

# What the names of every entry a writer makes beside a database's files
# (its lock, its temporaries) have in them, and no file of a database has:
# prefix hints pass over them.
writer_infix <- ".tarvo-"

temp_path <- function(group, dest) {
  own <- group$prefixes[startsWith(dest, group$prefixes)]
  start <- if (length(own)) split_prefix(own[which.max(nchar(own))])$start else ""
  file.path(dirname(dest), paste0(start, temp_marker, Sys.getpid(), "-", group$token, "-", basename(dest), ".tmp"))
}

# Registers a temporary for every path of dest, beside it (making missing
# directories), and returns their paths: the native writers write them,
# each complete and synced before it returns.
stage_paths <- function(group, dest) {
  temps <- character(length(dest))
  for (k in seq_along(dest)) {
    dir <- dirname(dest[k])
    if (!dir.exists(dir)) make_dirs(group, dir)
    temps[k] <- temp_path(group, dest[k])
    group$dest <- c(group$dest, dest[k])
    group$temp <- c(group$temp, temps[k])
  }
  temps
}

# Writes the lines of a text laid out by lay_out() to a temporary for dest,
# gzip-compressed when dest ends in ".gz".
write_group_file <- function(group, dest, text) {
  temp <- stage_paths(group, dest)
  level <- if (endsWith(dest, ".gz")) group$compression else -1L
  native_write(with_native_errors(
    .Call(`_tarvo_write_lines_file`, temp, dest, text$fields, text$counts, level), "write"))
}

# Creates dir and its missing parents, recording them in the group, deepest
# first, so that discard_files() can remove them again.
make_dirs <- function(group, dir) {
  d <- dir
  while (!dir.exists(d) && dirname(d) != d) {
    group$made_dirs <- c(group$made_dirs, d)
    d <- dirname(d)
  }
  if (!dir.create(dir, recursive = TRUE, showWarnings = FALSE) && !dir.exists(dir)) {
    write_error("cannot create the directory '", dir, "'", file = dir)
  }
}

# Locks ----------------------------------------------------------------
#
# Writers on one prefix exclude each other with a lock: a directory named
# "<start>.tarvo-lock" beside the files, made with dir.create(), which fails
# when the directory exists, so that of two writers only one makes it. It
# holds a file `owner` with the writer's process number, host, group token
# and start time, written under another name and renamed, so that it is read
# whole or not at all. The lock is released by discard_files() on every way
# out of a writer; a writer killed outright leaves it behind. Such a stale
# lock is broken by the next writer when it names this host and a process
# that no longer runs; one from another host, or whose owner cannot be read,
# is left for the user to remove, since its writer may still be running.

lock_name <- ".tarvo-lock"

# Takes the lock of prefix for the group, unless the group holds it
# already, and then removes what killed writers left at the prefix. Missing
# directories of the prefix are made first (and removed again if the write
# fails).
lock_prefix <- function(group, prefix) {
  if (prefix %in% group$prefixes) return(invisible())
  dir <- dirname(paste0(prefix, "x"))
  start <- split_prefix(prefix)$start
  if (!dir.exists(dir)) make_dirs(group, dir)
  lock <- file.path(normalizePath(dir, mustWork = TRUE), paste0(start, lock_name))
  if (!lock %in% group$locks) {
    take_lock(group, lock)
    remove_leftovers(dir, start)
  }
  group$prefixes <- c(group$prefixes, prefix)
  invisible()
}

take_lock <- function(group, lock) {
  for (attempt in 1:3) {
    why <- ""
    made <- withCallingHandlers(dir.create(lock), warning = function(w) {
      why <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    })
    if (made) {
      group$locks <- c(group$locks, lock)
      write_lock_owner(group, lock)
      return(invisible())
    }
    if (!file.exists(lock)) write_error("cannot create the lock '", lock, "': ", why, file = lock)
    owner <- read_lock_owner(lock)
    if (!lock_is_stale(owner)) break
    break_lock(group, lock, owner)
  }
  owner <- read_lock_owner(lock)
  who <- if (is.null(owner)) {
    "its owner cannot be read"
  } else {
    paste0("process ", owner$pid, " on ", owner$host, if (!is.na(owner$since)) paste0(", since ", owner$since))
  }
  write_error("another writer holds the lock '", lock, "' (", who, "); wait for it to finish, or, ",
              "if no writer is running any more, remove the directory '", lock, "' and write again",
              file = lock)
}

write_lock_owner <- function(group, lock) {
  lines <- c(paste("pid:", Sys.getpid()), paste("host:", this_host()), paste("token:", group$token),
             paste("since:", format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z")))
  part <- file.path(lock, "owner.part")
  done <- tryCatch({
    writeLines(lines, part)
    file.rename(part, file.path(lock, "owner"))
  }, error = function(e) FALSE, warning = function(w) FALSE)
  if (!isTRUE(done)) write_error("cannot write the owner of the lock '", lock, "'", file = lock)
}

# The owner of a lock as a list (pid, host, token, since), or NULL when it
# cannot be read.
read_lock_owner <- function(lock) {
  lines <- tryCatch(suppressWarnings(readLines(file.path(lock, "owner"))), error = function(e) NULL)
  if (is.null(lines)) return(NULL)
  field <- function(name) {
    hit <- lines[startsWith(lines, paste0(name, ": "))]
    if (length(hit)) substring(hit[1], nchar(name) + 3L) else NA_character_
  }
  pid <- field("pid")
  list(pid = if (grepl("^[0-9]{1,9}$", pid)) as.integer(pid) else NA_integer_,
       host = field("host"), token = field("token"), since = field("since"))
}

lock_is_stale <- function(owner) {
  !is.null(owner) && !is.na(owner$pid) && identical(owner$host, this_host()) && !process_alive(owner$pid)
}

# Moves a stale lock aside and removes it. Two writers may find the same
# stale lock: the rename lets only one of them move it, and a writer that
# finds it moved a lock other than the one it judged (taken meanwhile by
# another writer) puts it back.
break_lock <- function(group, lock, owner) {
  base <- basename(lock)
  start <- substr(base, 1L, nchar(base) - nchar(lock_name))
  aside <- file.path(dirname(lock), paste0(start, temp_marker, Sys.getpid(), "-", group$token, "-stale-lock"))
  if (!suppressWarnings(file.rename(lock, aside))) return(invisible())
  moved <- read_lock_owner(aside)
  if (!is.null(moved) && identical(moved$token, owner$token) && identical(moved$pid, owner$pid)) {
    unlink(aside, recursive = TRUE)
  } else if (!file.exists(lock)) {
    file.rename(aside, lock)
  }
  invisible()
}

# Releases the group's locks: each only while it still holds this group's
# token (or no owner at all, when writing the owner failed).
release_locks <- function(group) {
  for (lock in group$locks) {
    owner <- read_lock_owner(lock)
    if (is.null(owner) || identical(owner$token, group$token)) unlink(lock, recursive = TRUE)
  }
  group$locks <- character(0)
  invisible()
}

this_host <- function() Sys.info()[["nodename"]]

# Whether process pid runs on this host. Zombies (processes that ended but
# were not yet collected by their parent) count as ended. Where neither /proc
# nor ps can tell (Windows), every process counts as running, so that locks
# are never broken there.
process_alive <- function(pid) {
  if (pid == Sys.getpid()) return(TRUE)
  if (dir.exists("/proc/self")) {
    stat <- tryCatch(suppressWarnings(readLines(file.path("/proc", pid, "stat"), warn = FALSE)),
                     error = function(e) character(0))
    if (!length(stat)) return(FALSE)
    # The state follows the command name, which is in parentheses and may
    # hold blanks and parentheses itself.
    state <- substr(sub("^.*\\) ", "", stat[1]), 1L, 1L)
    return(!state %in% c("Z", "X"))
  }
  if (.Platform$OS.type != "unix") return(TRUE)
  out <- tryCatch(suppressWarnings(system2("ps", c("-o", "stat=", "-p", pid), stdout = TRUE, stderr = FALSE)),
                  error = function(e) NULL)
  if (is.null(out)) return(TRUE)
  status <- attr(out, "status")
  # ps exits with 1 when no process matches; anything else is no answer.
  if (!is.null(status)) return(status != 1L)
  !length(out) || !startsWith(trimws(out[1]), "Z")
}

# Removes the temporaries that writers no longer running left at a prefix
# (a writer killed outright cannot clean up). Called with the prefix's lock
# held, so no writer that honours it is at work there; temporaries of
# processes still running are kept all the same.
remove_leftovers <- function(dir, start) {
  marker <- paste0(start, temp_marker)
  entries <- dir_entries(dir)
  entries <- entries[startsWith(entries, marker)]
  if (!length(entries)) return(invisible())
  pid <- sub("-.*", "", substring(entries, nchar(marker) + 1L))
  known <- grepl("^[0-9]{1,9}$", pid)
  dead <- known
  dead[known] <- !vapply(as.integer(pid[known]), process_alive, TRUE)
  unlink(file.path(dir, entries[dead]), recursive = TRUE)
  invisible()
}

# Commit ---------------------------------------------------------------
#
# The temporaries are renamed into place one at a time, so a reader (or a
# writer killed meanwhile) can catch a prefix between the first rename and
# the last. The staging functions name `last` the files every reader needs
# first (a database's collection files, the gene-name types file), and
# their old copies are removed before anything else changes: until the last
# rename the prefix lacks them, and validation and opening fail instead of
# reading a mix of old and new files. Files to remove (`remove`) go next,
# then the files named `first` (the gene-name version file, without which
# the gene-name files would read as the listed layout), then the rest.
#
# Only the tests set the option tarvo.test.before_rename: a function called
# with the number of the rename about to happen, the number of renames and
# the destination, so that they can stop a writer between renames.
commit_files <- function(group) {
  dest <- group$dest
  rank <- ifelse(dest %in% group$first, 1L, ifelse(dest %in% group$last, 3L, 2L))
  within <- ifelse(rank == 1L, match(dest, group$first), ifelse(rank == 3L, match(dest, group$last), seq_along(dest)))
  order <- order(rank, within)
  withheld <- dest[rank == 3L]
  for (path in c(withheld, group$remove)) {
    if (file.exists(path) && (unlink(path) != 0L || file.exists(path))) {
      write_error("cannot remove '", path, "'", file = path)
    }
  }
  hook <- getOption("tarvo.test.before_rename")
  for (i in seq_along(order)) {
    k <- order[i]
    if (is.function(hook)) hook(i, length(order), dest[k])
    if (!suppressWarnings(file.rename(group$temp[k], dest[k]))) {
      write_error("cannot rename '", group$temp[k], "' to '", dest[k], "'",
                  if (i > 1L) paste0("; ", i - 1L, " file(s) before it were already replaced"), file = dest[k])
    }
    group$temp[k] <- NA_character_
  }
  group$made_dirs <- character(0)
  # The renames are durable once the directories holding them are synced.
  for (dir in unique(dirname(dest))) {
    failed <- .Call(`_tarvo_sync_directory`, dir, dir)
    if (!is.null(failed)) {
      write_error("the files were renamed into '", dir, "', but syncing the directory failed, so they may not ",
                  "survive a crash: ", failed$message, file = dir)
    }
  }
  invisible()
}

discard_files <- function(group) {
  left <- group$temp[!is.na(group$temp)]
  unlink(left)
  release_locks(group)
  for (d in group$made_dirs) {
    if (dir.exists(d) && !length(list.files(d, all.files = TRUE, no.. = TRUE))) {
      unlink(d, recursive = TRUE)
    }
  }
  invisible()
}
