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

# Replaces the single file `path` (named `name` in messages) by the lines
# of `text` (see lay_out()), gzip-compressed at `level` (-1 for plain
# text): written to a temporary beside it through the checked, synced sink,
# renamed over it, and the directory synced. On any failure, a full disk
# included, the temporary goes and the file that was there stays.
replace_file <- function(path, name, text, level) {
  if (dir.exists(path)) write_error("cannot write '", name, "': it is a directory", file = name)
  temp <- file.path(dirname(path), paste0(".", basename(path), temp_marker, Sys.getpid(), "-",
                                          basename(tempfile("")), ".tmp"))
  on.exit(unlink(temp))
  native_write(with_native_errors(
    .Call(`_tarvo_write_lines_file`, temp, name, text$fields, text$counts, level), "write"))
  if (!suppressWarnings(file.rename(temp, path))) write_error("cannot rename '", temp, "' to '", name, "'", file = name)
  sync_dirs(dirname(path), "the file was written, but syncing the directory '")
  invisible()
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
    # What a killed writer committed is finished before its temporaries,
    # named in its journal, could look like leftovers.
    recover_commit(commit_journal(prefix))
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
  # Through the writers' own checked and synced sink: a full disk or a
  # refused permission is named, and no connection is left open.
  failed <- tryCatch(.Call(`_tarvo_write_lines_file`, part, part, lines, rep.int(1L, length(lines)), -1L),
                     error = function(e) list(message = conditionMessage(e)))
  why <- if (!is.null(failed)) {
    sub("^cannot write '[^']*': ", "", failed$message)
  } else if (!suppressWarnings(file.rename(part, file.path(lock, "owner")))) {
    "the rename into place failed"
  }
  if (!is.null(why)) write_error("cannot write the owner of the lock '", lock, "': ", why, file = lock)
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
# Renaming sixteen files (and gene-name files with them) cannot be one
# atomic step, so the commit is made atomic by a journal: once every
# temporary is complete and synced, the writer writes the list of renames
# (and of removals of files that would no longer match) to
# "<start>.tarvo-commit" beside the files of each prefix of the group,
# synced before the first rename. From then on the new files have won: the
# renames go ahead, and the journal is removed only once they are all done
# and synced. A writer killed at any instant thus leaves either no journal
# (the old files, untouched, and temporaries that the next writer removes)
# or a journal whose renames the next writer or reader at the prefix
# finishes before anything else (recover_commit()): the old database or
# the new one, never a mix. Finishing is safe to repeat: a rename whose
# temporary is gone was done, and a removal happens only while the file is
# still the one the journal saw.
#
# Rolling forward rather than back is what the renames allow: a rename over
# a file destroys the old one, so only the new files can be completed. A
# swap of folders would do the same only for prefixes that are folders.

commit_name <- ".tarvo-commit"
commit_header <- "tarvo commit 1"

# The journal of a prefix: "<start>.tarvo-commit" in its directory.
commit_journal <- function(prefix) {
  vapply(prefix, function(p) {
    where <- split_prefix(p)
    file.path(normalizePath(where$dir, mustWork = FALSE), paste0(where$start, commit_name))
  }, "", USE.NAMES = FALSE)
}

# A path made absolute through its directory (which exists), so that a
# journal can be finished from any working directory.
absolute_path <- function(path) file.path(normalizePath(dirname(path), mustWork = TRUE), basename(path))

# Journal lines hold paths with tabs, newlines and percent signs escaped.
escape_path <- function(x) {
  x <- gsub("%", "%25", x, fixed = TRUE, useBytes = TRUE)
  x <- gsub("\t", "%09", x, fixed = TRUE, useBytes = TRUE)
  x <- gsub("\r", "%0D", x, fixed = TRUE, useBytes = TRUE)
  gsub("\n", "%0A", x, fixed = TRUE, useBytes = TRUE)
}

unescape_path <- function(x) {
  x <- gsub("%0A", "\n", x, fixed = TRUE, useBytes = TRUE)
  x <- gsub("%0D", "\r", x, fixed = TRUE, useBytes = TRUE)
  x <- gsub("%09", "\t", x, fixed = TRUE, useBytes = TRUE)
  gsub("%25", "%", x, fixed = TRUE, useBytes = TRUE)
}

# Test seam: the tests kill a writer at every step of a commit. When the
# environment variable TARVO_TEST_KILL_AT_STEP holds a number k, the
# process kills itself with SIGKILL (which nothing can catch or clean up
# after) on reaching the k-th step of the commits it makes; unset, as
# always outside the tests, a step does nothing.
commit_steps <- new.env(parent = emptyenv())
commit_steps$count <- 0L

commit_step <- function() {
  at <- Sys.getenv("TARVO_TEST_KILL_AT_STEP")
  if (!nzchar(at)) return(invisible())
  commit_steps$count <- commit_steps$count + 1L
  if (identical(as.character(commit_steps$count), at)) tools::pskill(Sys.getpid(), tools::SIGKILL)
  invisible()
}

sync_dirs <- function(dirs, what) {
  for (dir in unique(dirs)) {
    failed <- .Call(`_tarvo_sync_directory`, dir, dir)
    if (!is.null(failed)) write_error(what, dir, "' failed: ", failed$message, file = dir)
  }
}

# Files named `first` go first and `last` last (readers that know no
# journal then meet the version file before the type files, the types file
# after them), the rest in the order they were staged.
commit_files <- function(group) {
  dest <- group$dest
  rank <- ifelse(dest %in% group$first, 1L, ifelse(dest %in% group$last, 3L, 2L))
  within <- ifelse(rank == 1L, match(dest, group$first), ifelse(rank == 3L, match(dest, group$last), seq_along(dest)))
  order <- order(rank, within)
  from <- absolute_path(group$temp[order])
  to <- absolute_path(dest[order])
  remove <- unique(group$remove[file.exists(group$remove)])
  remove <- if (length(remove)) absolute_path(remove) else character(0)
  identities <- file_identities(remove)
  journals <- unique(commit_journal(group$prefixes))
  dirs <- unique(dirname(c(to, journals)))
  rows <- c(list(commit_header, paste("pid:", Sys.getpid()), paste("host:", this_host()),
                  paste("token:", group$token)),
            lapply(escape_path(journals), function(j) c("journal", j)),
            Map(function(f, t) c("rename", f, t), escape_path(from), escape_path(to)),
            Map(function(r, i) c("remove", r, i), escape_path(remove), identities),
            list("end"))
  lines <- lay_out(unlist(rows, use.names = FALSE), lengths(rows, use.names = FALSE))
  # The temporaries' own entries are made durable first: a journal must
  # never name temporaries that a crash could lose.
  sync_dirs(dirs, "syncing the directory '")
  commit_step()
  # From the first journal on, the commit must run to its end: an
  # interrupt would leave it to the next reader to finish.
  suspendInterrupts({
    write_journals(group, journals, lines)
    commit_step()
    # The temporaries belong to the journal now: an error from here on
    # leaves them for the next writer or reader to rename.
    group$temp[] <- NA_character_
    finish_commit(journals, from, to, remove, identities)
  })
  group$made_dirs <- character(0)
  invisible()
}

# Writes the journal to each of `journals`, under a temporary name then
# renamed, and syncs their directories: the commit point. On failure the
# journals already written are taken back, so nothing has changed.
write_journals <- function(group, journals, lines) {
  written <- character(0)
  tryCatch({
    for (journal in journals) {
      part <- file.path(dirname(journal), paste0(sub(paste0(commit_name, "$"), "", basename(journal)),
                                                 temp_marker, Sys.getpid(), "-", group$token, "-commit.tmp"))
      native_write(with_native_errors(.Call(`_tarvo_write_lines_file`, part, journal, lines$fields,
                                            lines$counts, -1L), "write"))
      commit_step()
      if (!suppressWarnings(file.rename(part, journal))) {
        unlink(part)
        write_error("cannot rename '", part, "' to '", journal, "'", file = journal)
      }
      written <- c(written, journal)
      commit_step()
    }
    sync_dirs(dirname(journals), "syncing the directory '")
  }, error = function(e) {
    unlink(written)
    # A journal that stays commits the write: its temporaries must too.
    if (any(file.exists(written))) group$temp[] <- NA_character_
    stop(e)
  })
  invisible()
}

# The renames and removals of a journal, then the journals themselves.
# Every step may already have been done (by a writer killed after it).
finish_commit <- function(journals, from, to, remove, identities) {
  for (k in seq_along(to)) {
    commit_step()
    if (!entry_exists(from[k])) next
    if (!suppressWarnings(file.rename(from[k], to[k])) && entry_exists(from[k])) {
      write_error("cannot rename '", from[k], "' to '", to[k], "'; the journal '", journals[1],
                  "' keeps the renames left, which the next write or opening at its prefix finishes",
                  file = to[k])
    }
  }
  for (k in seq_along(remove)) {
    commit_step()
    if (identical(file_identities(remove[k]), identities[k])) unlink(remove[k])
  }
  commit_step()
  dirs <- unique(dirname(c(to, remove, journals)))
  sync_dirs(dirs, "the files were renamed into place, but syncing the directory '")
  for (journal in journals) {
    commit_step()
    unlink(journal)
  }
  commit_step()
  sync_dirs(dirname(journals), "the files were renamed into place, but syncing the directory '")
  invisible()
}

# Reads a journal: NULL when it is gone; an error when it is not whole
# (which a synced journal, renamed into place, never is).
read_journal <- function(journal) {
  if (!entry_exists(journal)) return(NULL)
  bytes <- read_local_file(journal)
  lines <- tryCatch(strsplit(rawToChar(bytes), "\n", fixed = TRUE)[[1]], error = function(e) character(0))
  if (!length(lines) || lines[1] != commit_header || lines[length(lines)] != "end") {
    validation_error("the journal of an unfinished write '", journal, "' is not whole; remove it and write ",
                     "the database again", file = journal)
  }
  fields <- strsplit(lines, "\t", fixed = TRUE)
  kind <- vapply(fields, `[`, "", 1L)
  pick <- function(what, k) unescape_path(vapply(fields[kind == what], `[`, "", k))
  list(journals = pick("journal", 2L), from = pick("rename", 2L), to = pick("rename", 3L),
       remove = pick("remove", 2L), identities = vapply(fields[kind == "remove"], `[`, "", 3L))
}

# Finishes the commit whose journal is at the prefix, if any: run by
# writers once they hold the prefix's lock, and by readers (taking the
# lock for it) before they read anything.
recover_commit <- function(journal) {
  j <- read_journal(journal)
  if (is.null(j)) return(invisible(FALSE))
  finish_commit(j$journals, j$from, j$to, j$remove, j$identities)
  invisible(TRUE)
}

# Makes sure that no commit is unfinished at a local prefix before it is
# read: a journal left by a writer that was killed is finished under the
# prefix's lock; one whose writer is still at work is waited for (its
# renames take moments). A reader that cannot finish it (a read-only
# directory, a lock held elsewhere) stops rather than read a half-replaced
# database.
settle_prefix <- function(prefix, wait = 10) {
  journal <- commit_journal(prefix)
  if (!entry_exists(journal)) return(invisible())
  deadline <- Sys.time() + wait
  repeat {
    group <- new_file_group(0L)
    failed <- tryCatch({
      lock_prefix(group, prefix)
      NULL
    }, tarvo_error = function(e) e, finally = discard_files(group))
    if (!entry_exists(journal)) return(invisible())
    if (Sys.time() > deadline || (!is.null(failed) && !writer_at_work(prefix))) {
      why <- if (is.null(failed)) "its journal stays" else conditionMessage(failed)
      validation_error("the files at '", prefix, "' are half replaced: a write stopped while renaming them into ",
                       "place, and finishing it failed (", why, "); open the database where it can be ",
                       "written to, or write it again", file = journal)
    }
    Sys.sleep(0.05)
  }
}

# Whether the lock of a prefix is held by a writer running on this host
# (or one that has only just taken it): one worth waiting for.
writer_at_work <- function(prefix) {
  where <- split_prefix(prefix)
  lock <- file.path(normalizePath(where$dir, mustWork = FALSE), paste0(where$start, lock_name))
  if (!dir.exists(lock)) return(FALSE)
  owner <- read_lock_owner(lock)
  is.null(owner) || (identical(owner$host, this_host()) && !is.na(owner$pid) && process_alive(owner$pid))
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
