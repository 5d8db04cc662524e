# The files the R session has read whole from servers. The session cache
# maps a URL to its bytes and validator. It lives as long as the R session;
# open_database(refresh = TRUE) drops the entries under a prefix, with the
# validators learned for them and what was learned about the server.

session_files <- new.env(parent = emptyenv())

session_get <- function(url) {
  if (exists(url, envir = session_files, inherits = FALSE)) get(url, envir = session_files) else NULL
}

session_put <- function(url, entry) assign(url, entry, envir = session_files)

# How the layers above forget what they learned in the session under a
# prefix (the validators of its files, what was learned about its server),
# by name. Each layer keeps its own state and its own forgetting; .onLoad
# registers them here, so that dropping a prefix calls nothing above this
# file.
session_forgetters <- new.env(parent = emptyenv())

forget_with_session <- function(name, forget) assign(name, forget, envir = session_forgetters)

# Forgets the files under `prefix`, their validators and what was learned
# about the server of `prefix`.
session_drop <- function(prefix) {
  keys <- ls(session_files, all.names = TRUE)
  rm(list = keys[startsWith(keys, prefix)], envir = session_files)
  for (forget in mget(sort(ls(session_forgetters)), envir = session_forgetters)) forget(prefix)
}
