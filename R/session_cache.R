# The files the R session has read whole from servers. The session cache
# maps a URL to its bytes and validator. It lives as long as the R session;
# open_database(refresh = TRUE) drops the entries under a prefix, with the
# validators learned for them and what was learned about the server.

session_files <- new.env(parent = emptyenv())

session_get <- function(url) {
  if (exists(url, envir = session_files, inherits = FALSE)) get(url, envir = session_files) else NULL
}

session_put <- function(url, entry) assign(url, entry, envir = session_files)

# Forgets the files under `prefix`, their validators and what was learned
# about the server of `prefix`.
session_drop <- function(prefix) {
  for (env in list(session_files, session_validators)) {
    keys <- ls(env, all.names = TRUE)
    rm(list = keys[startsWith(keys, prefix)], envir = env)
  }
  origin <- url_origin(prefix)
  for (env in list(session_hosts, session_links)) {
    if (!is.null(origin) && exists(origin, envir = env, inherits = FALSE)) rm(list = origin, envir = env)
  }
}
