# Fetching the files of a database or of gene-name files on a server into a
# temporary folder, for the validators to read as local files, with the
# bounds of what is fetched and the faults put back in the server's terms.

# A temporary folder (as a prefix ending in "/") for the files of one remote
# validation, removed when the calling function exits.
validation_folder <- function(env = parent.frame()) {
  dir <- tempfile("tarvo-validate-")
  dir.create(dir)
  do.call(on.exit, list(substitute(unlink(d, recursive = TRUE), list(d = dir)), add = TRUE), envir = env)
  paste0(dir, "/")
}

# The type list of the versioned layout and the file of each type it names
# (a name the validator will refuse is not fetched).
fetch_gene_types <- function(fetch, local) {
  fetch("gene-types.tsv", limit = small_file_bytes)
  types <- readLines(paste0(local, "gene-types.tsv"), warn = FALSE)
  for (t in types[grepl("^[A-Za-z0-9]+$", types)]) fetch(paste0("gene-type-", t, ".tsv.gz"), limit = gene_file_bytes())
}

# The bounds of the gene-name files fetched for validation: what the
# validator reads of the version and types files, and what a gene-name file
# may inflate to (with what gzip adds to incompressible data).
small_file_bytes <- 1048576

gene_file_bytes <- function() ceiling(max_inflated_bytes() * 1.01) + 65536

# Runs `expr`, a validation of the files fetched into `local`, with its
# errors naming the URLs they came from.
in_url_terms <- function(expr, local, url) {
  tryCatch(expr, tarvo_error = function(e) {
    e$message <- gsub(local, url, conditionMessage(e), fixed = TRUE)
    if (is.character(e$file)) e$file <- gsub(local, url, e$file, fixed = TRUE)
    stop(e)
  })
}

# A function that fetches the file `name` of the prefix `url` whole into
# the folder `local`: TRUE when fetched, FALSE for a missing file where
# `missing_ok`, a tarvo_remote_error otherwise. The transfers are those of
# queries (http_run(): retries, the low-speed floor, the deadline,
# redirects to http and https only, no decoding), written to disk and cut
# off as soon as the file passes its bound, whether or not the server
# announced its length. Every file counts against one budget, so that no
# server can fill the disk; NULL ends the progress line.
remote_fetcher <- function(url, local, progress) {
  budget <- max_download()
  src <- new_source(url, NULL, FALSE)
  fetched <- 0
  shown <- FALSE
  function(name, missing_ok = FALSE, limit = NULL) {
    if (is.null(name)) {
      if (shown) message(sprintf("\rtarvo: fetched %s, validating %-30s", format_bytes(fetched), ""))
      src$pool <- NULL
      return(invisible(TRUE))
    }
    where <- paste0(url, name)
    path <- paste0(local, name)
    if (isTRUE(progress)) {
      message(sprintf("\rtarvo: fetching %-34s (%s so far)", name, format_bytes(fetched)), appendLF = FALSE)
      shown <<- TRUE
    }
    left <- budget - fetched
    cap <- if (is.null(limit)) left else min(limit, left)
    reply <- http_run(src, list(list(url = where, limit = cap, file = path)))[[1]]
    if (!is.null(reply$error) || !identical(reply$status, 200L)) unlink(path)
    if (isTRUE(reply$too_large) && is.null(reply$encoding)) {
      if (cap < left) {
        remote_error("'", where, "' is larger than the database declares (more than ",
                     format(cap, scientific = FALSE), " bytes)", url = where)
      }
      remote_error("fetching '", where, "' would take the database over ", format_bytes(budget),
                   ", the most that validation downloads (the option tarvo.max_download)", url = where)
    }
    if (is.null(reply$error) && reply$status %in% c(404L, 410L) && missing_ok) return(FALSE)
    if (!is.null(reply$error) || reply$status != 200L) http_failure(where, reply)
    fetched <<- fetched + reply$received
    TRUE
  }
}
