# HTTP servers for the query tests, on 127.0.0.1 only: nginx (from the
# system's packages) and a small scripted server (range-server.py, run by
# python3). Each is started on first use, serves the directory
# `query_www()`, and is stopped when the test run ends; as a backstop each
# runs under `timeout` (or its own timer) and stops by itself after ten
# minutes.

query_servers <- new.env(parent = emptyenv())
server_lifetime <- 600

# The directory served: example/ (the example database) and qdb/ (a larger
# database written by write_database(), with gene-name files).
query_www <- function() {
  if (is.null(query_servers$www)) {
    www <- tempfile("tarvo-www")
    dir.create(file.path(www, "example"), recursive = TRUE)
    example <- system.file("extdata", "example", package = "tarvo")
    file.copy(list.files(example, full.names = TRUE), file.path(www, "example"))
    write_query_db(file.path(www, "qdb", ""))
    query_servers$www <- www
  }
  query_servers$www
}

# A deterministic database of 400 sets in 3 collections over 1500 genes,
# with searchable names and descriptions, and gene names of two types
# (some genes with two symbols, some without an Entrez name). `shift`
# changes the set contents (for tests of changed files).
write_query_db <- function(prefix, num_sets = 400L, shift = 0L) {
  num_genes <- 1500L
  vocab <- c("apoptosis", "cell", "cycle", "signaling", "pathway", "immune", "response", "p53",
             "dna-repair", "hypoxia", "Apoptotic", "G2/M")
  i <- seq_len(num_sets)
  sets <- data.frame(
    name = paste0(toupper(gsub("[^A-Za-z0-9]", "_", vocab[i %% 12 + 1])), "_", vocab[(i * 5) %% 7 + 1], "_", i),
    description = paste("Genes of", vocab[(i * 7) %% 12 + 1], "and", vocab[(i * 3) %% 11 + 1], "in set", i),
    collection = 1 + (i > 150) + (i > 320)
  )
  set_genes <- lapply(i, function(s) {
    size <- (s * 13 + shift) %% 60
    unique(((s * 37 + seq_len(size) * 101 + shift) %% num_genes) + 1)
  })
  collections <- data.frame(title = c("Alpha", "Beta", "Gamma"), description = c("first", "second", "third"),
                            species = 9606, maintainer = "tests", source = "https://example.org")
  write_database(prefix, collections, sets, set_genes, num_genes = num_genes)
  symbols <- as.list(paste0("G", seq_len(num_genes)))
  symbols[[7]] <- c("G7", "SEVEN")
  entrez <- as.list(as.character(100000 + seq_len(num_genes)))
  entrez[[9]] <- character(0)
  write_gene_files(prefix, list(symbol = symbols, entrez = entrez))
  invisible(prefix)
}

# Registers `fun` to run when the test run ends: teardown-query-servers.R
# calls stop_query_servers(); when the tests run some other way, R's exit
# does.
at_end_of_tests <- function(fun) {
  if (is.null(query_servers$stops)) {
    query_servers$stops <- list()
    reg.finalizer(query_servers, function(e) stop_query_servers(), onexit = TRUE)
  }
  query_servers$stops <- c(query_servers$stops, fun)
}

stop_query_servers <- function() {
  stops <- query_servers$stops
  query_servers$stops <- list()
  rm(list = setdiff(ls(query_servers), c("www", "stops", "marks")), envir = query_servers)
  for (fun in stops) try(fun(), silent = TRUE)
}

nginx_binary <- function() {
  path <- Sys.which("nginx")
  if (!nzchar(path) && file.exists("/usr/sbin/nginx")) path <- "/usr/sbin/nginx"
  unname(path)
}

skip_without_nginx <- function() {
  skip_if(!nzchar(nginx_binary()), "nginx is not installed")
  skip_if(!nzchar(Sys.which("timeout")), "timeout is not available")
}

skip_without_python <- function() {
  skip_if(!file.exists("/usr/bin/python3"), "python3 is not installed")
  skip_if(!nzchar(Sys.which("timeout")), "timeout is not available")
}

free_port <- function() {
  for (attempt in 1:100) {
    port <- sample(20000:60000, 1)
    socket <- tryCatch(serverSocket(port), error = function(e) NULL)
    if (!is.null(socket)) {
      close(socket)
      return(port)
    }
  }
  stop("no free port found")
}

# Waits until `url` answers (any status); FALSE after `seconds`.
wait_for_server <- function(url, seconds = 10) {
  deadline <- Sys.time() + seconds
  while (Sys.time() < deadline) {
    ok <- tryCatch({
      curl::curl_fetch_memory(url, handle = curl::new_handle(connecttimeout = 1))
      TRUE
    }, error = function(e) FALSE)
    if (ok) return(TRUE)
    Sys.sleep(0.05)
  }
  FALSE
}

stop_pid <- function(pid) {
  if (length(pid) == 1L && !is.na(pid)) tools::pskill(pid, tools::SIGTERM)
}

# The base URL of nginx serving query_www(): "/" answers byte ranges as
# asked, "/one/" with `max_ranges 1` (a multi-range request gets the whole
# file), "/zero/" with `max_ranges 0` (every request gets the whole file),
# "/noetag/" without ETags (Last-Modified only) and "/moved/" redirects
# (301) every request to the same path without "/moved". Its access log lists, per request, the URI, status, bytes sent,
# Range and Accept-Encoding headers.
nginx_url <- function() {
  skip_without_nginx()
  if (!is.null(query_servers$nginx)) return(query_servers$nginx$url)
  www <- query_www()
  for (attempt in 1:5) {
    dir <- tempfile("tarvo-nginx")
    dir.create(file.path(dir, "tmp"), recursive = TRUE)
    port <- free_port()
    conf <- file.path(dir, "nginx.conf")
    writeLines(c(
      if (Sys.info()[["effective_user"]] == "root") "user root;",
      "daemon off;", "master_process off;", "worker_processes 1;",
      sprintf("pid %s;", file.path(dir, "nginx.pid")),
      sprintf("error_log %s;", file.path(dir, "error.log")),
      "events { worker_connections 64; }",
      "http {",
      "  log_format ranges '$request_uri $status $bytes_sent \"$http_range\" \"$http_accept_encoding\"';",
      sprintf("  access_log %s ranges;", file.path(dir, "access.log")),
      sprintf("  client_body_temp_path %s;", file.path(dir, "tmp", "body")),
      sprintf("  proxy_temp_path %s;", file.path(dir, "tmp", "proxy")),
      sprintf("  fastcgi_temp_path %s;", file.path(dir, "tmp", "fastcgi")),
      sprintf("  uwsgi_temp_path %s;", file.path(dir, "tmp", "uwsgi")),
      sprintf("  scgi_temp_path %s;", file.path(dir, "tmp", "scgi")),
      "  default_type text/plain;",
      "  server {",
      sprintf("    listen 127.0.0.1:%d;", port),
      sprintf("    root %s;", www),
      sprintf("    location /one/ { alias %s/; max_ranges 1; }", www),
      sprintf("    location /zero/ { alias %s/; max_ranges 0; }", www),
      sprintf("    location /noetag/ { alias %s/; etag off; }", www),
      "    location /moved/ { rewrite ^/moved/(.*)$ /$1 permanent; }",
      "  }",
      "}"
    ), conf)
    system2("timeout", c(server_lifetime, nginx_binary(), "-e", file.path(dir, "error.log"), "-p", dir, "-c", conf),
            wait = FALSE, stdout = file.path(dir, "out.log"), stderr = file.path(dir, "out.log"))
    url <- sprintf("http://127.0.0.1:%d/", port)
    if (wait_for_server(url)) {
      pid_file <- file.path(dir, "nginx.pid")
      for (i in 1:100) if (!file.exists(pid_file)) Sys.sleep(0.02)
      pid <- suppressWarnings(as.integer(readLines(pid_file, warn = FALSE)[1]))
      query_servers$nginx <- list(url = url, dir = dir, pid = pid)
      at_end_of_tests(function() stop_pid(pid))
      return(url)
    }
  }
  stop("nginx did not start: ", paste(readLines(file.path(dir, "error.log"), warn = FALSE), collapse = "\n"))
}

# The lines of nginx's access log, as a data frame of uri, status, bytes,
# range and encoding.
nginx_log <- function() {
  path <- file.path(query_servers$nginx$dir, "access.log")
  lines <- if (file.exists(path)) readLines(path, warn = FALSE) else character(0)
  m <- regmatches(lines, regexec('^(\\S+) (\\d+) (\\d+) "([^"]*)" "([^"]*)"$', lines))
  data.frame(uri = vapply(m, `[`, "", 2), status = as.integer(vapply(m, `[`, "", 3)),
             bytes = as.numeric(vapply(m, `[`, "", 4)), range = vapply(m, `[`, "", 5),
             encoding = vapply(m, `[`, "", 6), stringsAsFactors = FALSE)
}

# Waits until nginx has logged a request for a mark of its own, so that
# every request before it is in the log; returns the number of log lines.
nginx_sync <- function() {
  query_servers$marks <- (if (is.null(query_servers$marks)) 0 else query_servers$marks) + 1
  mark <- paste0("/sync-mark-", query_servers$marks)
  try(curl::curl_fetch_memory(paste0(sub("/$", "", query_servers$nginx$url), mark)), silent = TRUE)
  for (i in 1:200) {
    log <- nginx_log()
    if (mark %in% log$uri) return(nrow(log))
    Sys.sleep(0.01)
  }
  stop("nginx did not log its sync mark")
}

# The requests nginx logs while `expr` runs, and its value.
nginx_requests <- function(expr) {
  before <- nginx_sync()
  value <- force(expr)
  after <- nginx_sync()
  log <- nginx_log()
  list(value = value, log = log[seq_len(nrow(log)) > before & seq_len(nrow(log)) < after, , drop = FALSE])
}

# Starts an instance of the scripted server serving `root`; returns its
# url, pid and log file. It is stopped when the test run ends, or earlier
# by stop_pid(server$pid).
start_scripted <- function(root = query_www()) {
  skip_without_python()
  dir <- tempfile("tarvo-scripted")
  dir.create(dir)
  port_file <- file.path(dir, "port")
  log_file <- file.path(dir, "requests.log")
  script <- test_path("range-server.py")
  system2("timeout", c(server_lifetime + 5, "/usr/bin/python3", script, root, port_file, log_file,
                       server_lifetime),
          wait = FALSE, stdout = file.path(dir, "out.log"), stderr = file.path(dir, "out.log"))
  for (i in 1:200) if (!file.exists(port_file)) Sys.sleep(0.05)
  if (!file.exists(port_file)) {
    stop("the scripted server did not start: ", paste(readLines(file.path(dir, "out.log")), collapse = "\n"))
  }
  fields <- scan(port_file, quiet = TRUE)
  pid <- fields[2]
  at_end_of_tests(function() stop_pid(pid))
  list(url = sprintf("http://127.0.0.1:%d/", fields[1]), dir = dir, pid = pid, log = log_file)
}

# The base URL of the scripted server shared by the tests; add a mode and a
# path, as in paste0(scripted_url(), "first/qdb/").
scripted_url <- function() {
  if (is.null(query_servers$scripted)) query_servers$scripted <- start_scripted()
  query_servers$scripted$url
}

# The requests a scripted server logs while `expr` runs: a data frame of
# path, range, encoding and status (0 for a request given no reply).
scripted_requests <- function(expr, server = query_servers$scripted) {
  path <- server$log
  read <- function() if (file.exists(path)) readLines(path, warn = FALSE) else character(0)
  before <- length(read())
  value <- force(expr)
  lines <- read()[-seq_len(before)]
  fields <- strsplit(lines, " ", fixed = TRUE)
  list(value = value, log = data.frame(
    path = vapply(fields, `[`, "", 1), range = vapply(fields, `[`, "", 2),
    encoding = vapply(fields, `[`, "", 3), status = as.integer(vapply(fields, `[`, "", 4)),
    stringsAsFactors = FALSE))
}

# A fresh path component, so that a scripted server's "once" faults strike
# again.
fresh_token <- function() paste0(sample(c(letters, 0:9), 10, TRUE), collapse = "")

# The number of ranges in each Range header of a log.
range_counts <- function(range) ifelse(range == "-", 0L, lengths(regmatches(range, gregexpr(",", range))) + 1L)

# Lowers by one the last digit of a line of a file in place (the first line
# from `line` on that ends in 2 to 9, so that the last index of an index line
# drops by one and stays above the one before), keeping the file's size, and
# optionally sets its modification time. Returns the line changed (from 1).
edit_digit <- function(path, line, mtime = NULL) {
  lines <- readLines(path)
  size <- file.size(path)
  k <- line - 1L + which(grepl("[2-9]$", lines[line:length(lines)]))[1]
  n <- nchar(lines[k])
  substr(lines[k], n, n) <- as.character(as.integer(substr(lines[k], n, n)) - 1L)
  writeLines(lines, path)
  stopifnot(file.size(path) == size)
  if (!is.null(mtime)) Sys.setFileTime(path, mtime)
  invisible(k)
}

# Every query of the test suite on one database, for comparing a remote
# database with the local one.
all_query_results <- function(db) {
  n <- nrow(fetch_sets(db))
  picked <- unique(c(1L, 2L, 3L, n %/% 2L, n, seq(5L, n, by = 7L)))
  num_genes <- tarvo:::db_num_genes(db$state)
  genes <- unique(c(1L, 7L, 9L, num_genes %/% 3L, num_genes))
  list(
    collections = fetch_collections(db),
    sets = fetch_sets(db),
    set_genes = fetch_set_genes(db, picked),
    gene_sets = fetch_gene_sets(db, genes),
    search = lapply(c("apoptosis", "signal* pathway", "G2/M", "dna-rep*", "cell immune", "nothing-here"),
                    function(q) search_sets(db, q)$set),
    find = find_genes(db, c("G7", "SEVEN", "100333", "none")),
    names = fetch_gene_names(db, genes),
    overlap = overlap_sets(db, c(genes, 20:60))
  )
}
