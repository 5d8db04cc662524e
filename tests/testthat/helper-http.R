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
  # Some tests write again over the same prefix to change the files.
  write_database(prefix, collections, sets, set_genes, num_genes = num_genes, overwrite = TRUE)
  symbols <- as.list(paste0("G", seq_len(num_genes)))
  symbols[[7]] <- c("G7", "SEVEN")
  entrez <- as.list(as.character(100000 + seq_len(num_genes)))
  entrez[[9]] <- character(0)
  write_gene_files(prefix, list(symbol = symbols, entrez = entrez), overwrite = TRUE)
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
wait_for_server <- function(url, seconds = 10, curl_options = NULL) {
  deadline <- Sys.time() + seconds
  while (Sys.time() < deadline) {
    ok <- tryCatch({
      h <- curl::new_handle(connecttimeout = 1)
      if (length(curl_options)) do.call(curl::handle_setopt, c(list(h), curl_options))
      curl::curl_fetch_memory(url, handle = h)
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

# The lines of an nginx configuration that runs in the foreground as one
# process, keeps everything under `dir`, logs requests to `log` in
# `log_format` and serves what `server` (the lines of its server block) says.
nginx_config <- function(dir, log, log_format, server) {
  c(
    if (Sys.info()[["effective_user"]] == "root") "user root;",
    "daemon off;", "master_process off;", "worker_processes 1;",
    sprintf("pid %s;", file.path(dir, "nginx.pid")),
    sprintf("error_log %s;", file.path(dir, "error.log")),
    "events { worker_connections 64; }",
    "http {",
    sprintf("  log_format ranges '%s';", log_format),
    sprintf("  access_log %s ranges;", log),
    sprintf("  %s_temp_path %s;", c("client_body", "proxy", "fastcgi", "uwsgi", "scgi"),
            file.path(dir, "tmp", c("body", "proxy", "fastcgi", "uwsgi", "scgi"))),
    "  default_type text/plain;",
    "  server {", paste0("    ", server), "  }",
    "}"
  )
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
    writeLines(nginx_config(dir, file.path(dir, "access.log"),
                            '$request_uri $status $bytes_sent "$http_range" "$http_accept_encoding"', c(
      sprintf("listen 127.0.0.1:%d;", port),
      sprintf("root %s;", www),
      sprintf("location /one/ { alias %s/; max_ranges 1; }", www),
      sprintf("location /zero/ { alias %s/; max_ranges 0; }", www),
      sprintf("location /noetag/ { alias %s/; etag off; }", www),
      "location /moved/ { rewrite ^/moved/(.*)$ /$1 permanent; }"
    )), conf)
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

# Sets options until the calling function (a test) ends.
local_tarvo_options <- function(..., .frame = parent.frame()) {
  old <- options(...)
  do.call(on.exit, list(bquote(options(.(old))), add = TRUE, after = FALSE), envir = .frame)
  invisible(old)
}

# Evaluates `code` with options `opts` set.
with_tarvo_options <- function(opts, code) {
  old <- options(opts)
  on.exit(options(old))
  force(code)
}

# ---- More servers --------------------------------------------------------
#
# lighttpd, Apache, Caddy, Varnish (in front of nginx), nginx over HTTPS and
# the S3-compatible store s3rver, each started on first use on 127.0.0.1
# and stopped when the test run ends. Each is a record of `url` (serving
# query_www(), or the bucket for s3rver), `pid` and `read_log`, a function
# giving the requests logged so far as a data frame of uri, status and
# range ("" where not logged).

# Starts `command` with `args` through `sh`, which writes its process id and
# becomes `timeout`, so that the server stops by itself after
# server_lifetime seconds and when that process is sent SIGTERM (timeout
# passes it on). Waits until `url` answers. `env` sets environment
# variables for the server.
launch_server <- function(name, command, args, dir, url, env = character(0), curl_options = NULL) {
  pid_file <- file.path(dir, "launcher.pid")
  out <- file.path(dir, "out.log")
  script <- paste("echo $$ >", shQuote(pid_file), "; exec env", paste(shQuote(env), collapse = " "),
                  "timeout", server_lifetime, shQuote(command), paste(shQuote(args), collapse = " "))
  system2("sh", c("-c", shQuote(script)), wait = FALSE, stdout = out, stderr = out)
  for (i in 1:250) if (!file.exists(pid_file) || !length(readLines(pid_file, warn = FALSE))) Sys.sleep(0.02)
  pid <- suppressWarnings(as.integer(readLines(pid_file, warn = FALSE)[1]))
  at_end_of_tests(function() stop_pid(pid))
  if (!wait_for_server(url, 20, curl_options)) {
    stop_pid(pid)
    stop(name, " did not start: ", paste(readLines(out, warn = FALSE), collapse = "\n"))
  }
  pid
}

skip_without_binary <- function(name, paths) {
  found <- paths[file.exists(paths)]
  skip_if(!length(found), paste(name, "is not installed (tools/install-deps --test installs it)"))
  skip_if(!nzchar(Sys.which("timeout")), "timeout is not available")
  found[1]
}

# Requests logged as `URI STATUS BYTES "RANGE"` lines: uri, status, bytes
# sent and range.
plain_log_reader <- function(path) {
  function() {
    lines <- if (file.exists(path)) readLines(path, warn = FALSE) else character(0)
    m <- regmatches(lines, regexec('^(\\S+) (\\d+) (\\S+) "([^"]*)"', lines))
    m <- m[lengths(m) > 0L]
    data.frame(uri = vapply(m, `[`, "", 2), status = as.integer(vapply(m, `[`, "", 3)),
               bytes = suppressWarnings(as.numeric(vapply(m, `[`, "", 4))),
               range = sub("^-$", "", vapply(m, `[`, "", 5)), stringsAsFactors = FALSE)
  }
}

# The requests `server` logs while `expr` runs, and its value. A request
# for a mark of its own before and after brackets them, so that every
# request of `expr` has been logged.
server_requests <- function(server, expr) {
  sync <- function() {
    query_servers$marks <- (if (is.null(query_servers$marks)) 0 else query_servers$marks) + 1
    mark <- paste0("sync-mark-", query_servers$marks)
    try(curl::curl_fetch_memory(paste0(server$url, mark), handle = server_handle(server)), silent = TRUE)
    for (i in 1:300) {
      at <- which(endsWith(server$read_log()$uri, mark))
      if (length(at)) return(at[1])
      Sys.sleep(0.01)
    }
    stop("the server did not log its sync mark")
  }
  before <- sync()
  value <- force(expr)
  after <- sync()
  log <- server$read_log()
  list(value = value, log = log[seq_len(nrow(log)) > before & seq_len(nrow(log)) < after, , drop = FALSE])
}

server_handle <- function(server) {
  h <- curl::new_handle(connecttimeout = 2)
  if (!is.null(server$curl_options)) do.call(curl::handle_setopt, c(list(h), server$curl_options))
  h
}

# Starts, once per test run, a server on 127.0.0.1 serving query_www():
# `config(port, dir, log)` gives the lines of its configuration file
# `conf_name`, `args(conf)` its command line, `env(dir)` its environment.
# The record is kept as query_servers[[key]].
configured_server <- function(key, name, binary, conf_name, config, args, read_log = plain_log_reader,
                              env = function(dir) character(0)) {
  if (!is.null(query_servers[[key]])) return(query_servers[[key]])
  dir <- tempfile(paste0("tarvo-", key))
  dir.create(dir)
  port <- free_port()
  log <- file.path(dir, "access.log")
  conf <- file.path(dir, conf_name)
  writeLines(config(port, dir, log), conf)
  url <- sprintf("http://127.0.0.1:%d/", port)
  pid <- launch_server(name, binary, args(conf), dir, url, env = env(dir))
  query_servers[[key]] <- list(url = url, pid = pid, read_log = read_log(log))
  query_servers[[key]]
}

# lighttpd 1.4, as configured by default: it answers at most 10 ranges of a
# request (the first 10).
lighttpd_server <- function() {
  binary <- skip_without_binary("lighttpd", "/usr/sbin/lighttpd")
  configured_server("lighttpd", "lighttpd", binary, "lighttpd.conf", function(port, dir, log) c(
    sprintf('server.document-root = "%s"', query_www()),
    sprintf("server.port = %d", port),
    'server.bind = "127.0.0.1"',
    sprintf('server.errorlog = "%s"', file.path(dir, "error.log")),
    'server.modules = ("mod_accesslog", "mod_staticfile")',
    # A log file would be written every few seconds; a pipe is written at once.
    sprintf('accesslog.filename = "|/bin/cat >> %s"', log),
    'accesslog.format = "%U %>s %O \\"%{Range}i\\""',
    'mimetype.assign = ("" => "application/octet-stream")',
    'static-file.etags = "enable"'
  ), function(conf) c("-D", "-f", conf))
}

# Apache 2.4 with the prefork MPM; its processes end with the first one,
# which `timeout` starts (a single process, -X, would serve one connection
# at a time and keep each open for seconds after its last request). Apache
# does not serve files as root: run by root, it serves as www-data, so the
# session's temporary directory is opened for traversal (the served tree is
# world-readable already).
apache_server <- function() {
  binary <- skip_without_binary("Apache", "/usr/sbin/apache2")
  www <- query_www()
  modules <- "/usr/lib/apache2/modules"
  root <- Sys.info()[["effective_user"]] == "root"
  if (root) {
    # The session's temporary directory, and those it sits in: R CMD check
    # runs the tests with TMPDIR inside its own temporary directory.
    d <- tempdir()
    while (dirname(d) != d) {
      if (startsWith(basename(d), "Rtmp")) Sys.chmod(d, as.octmode(bitwOr(as.integer(file.info(d)$mode), 73L)))
      d <- dirname(d)
    }
  }
  configured_server("apache", "Apache", binary, "httpd.conf", function(port, dir, log) c(
    "ServerName 127.0.0.1",
    sprintf("Listen 127.0.0.1:%d", port),
    sprintf("PidFile %s", file.path(dir, "httpd.pid")),
    sprintf("ErrorLog %s", file.path(dir, "error.log")),
    sprintf("DefaultRuntimeDir %s", dir),
    sprintf("LoadModule mpm_prefork_module %s/mod_mpm_prefork.so", modules),
    "StartServers 2", "MinSpareServers 2", "MaxSpareServers 6", "MaxRequestWorkers 12",
    sprintf("LoadModule authz_core_module %s/mod_authz_core.so", modules),
    sprintf("LoadModule mime_module %s/mod_mime.so", modules),
    "TypesConfig /etc/mime.types",
    sprintf("DocumentRoot %s", www),
    sprintf("<Directory %s>", www), "  Require all granted", "</Directory>",
    'LogFormat "%U %>s %O \\"%{Range}i\\"" tarvo',
    sprintf("CustomLog %s tarvo", log),
    if (root) c("User www-data", "Group www-data")
  ), function(conf) c("-DFOREGROUND", "-f", conf))
}

# Caddy 2 with its file server; its log is JSON, one request a line.
caddy_server <- function() {
  binary <- skip_without_binary("Caddy", c("/usr/bin/caddy", "/usr/local/bin/caddy"))
  json_log_reader <- function(log) {
    function() {
      lines <- if (file.exists(log)) readLines(log, warn = FALSE) else character(0)
      field <- function(pattern) {
        vapply(regmatches(lines, regexec(pattern, lines)), function(m) if (length(m)) m[2] else "", "")
      }
      data.frame(uri = field('"uri":"([^"]*)"'), status = as.integer(field('"status":([0-9]+)')),
                 range = field('"Range":\\["([^"]*)"'), stringsAsFactors = FALSE)
    }
  }
  configured_server("caddy", "Caddy", binary, "Caddyfile", function(port, dir, log) c(
    "{", "  admin off", "  auto_https off", "}",
    sprintf("http://127.0.0.1:%d {", port),
    sprintf("  root * %s", query_www()),
    "  file_server",
    "  log {", sprintf("    output file %s", log), "    format json", "  }",
    "}"
  ), function(conf) c("run", "--config", conf, "--adapter", "caddyfile"), read_log = json_log_reader,
  env = function(dir) c(paste0("HOME=", dir), paste0("XDG_DATA_HOME=", dir), paste0("XDG_CONFIG_HOME=", dir)))
}

# Varnish 7 caching in front of nginx (its own log is read by varnishncsa,
# a second process).
varnish_server <- function() {
  binary <- skip_without_binary("Varnish", "/usr/sbin/varnishd")
  ncsa <- skip_without_binary("varnishncsa", "/usr/bin/varnishncsa")
  if (!is.null(query_servers$varnish)) return(query_servers$varnish)
  backend <- sub("/$", "", sub("^http://", "", nginx_url()))
  dir <- tempfile("tarvo-varnish")
  dir.create(dir)
  port <- free_port()
  log <- file.path(dir, "access.log")
  work <- file.path(dir, "work")
  url <- sprintf("http://127.0.0.1:%d/", port)
  pid <- launch_server("Varnish", binary, c("-F", "-j", "none", "-n", work, "-a", sprintf("127.0.0.1:%d", port),
                                            "-b", backend, "-s", "malloc,64m", "-T", "none"), dir, url)
  logdir <- file.path(dir, "ncsa")
  dir.create(logdir)
  launch_ncsa <- paste("echo $$ >", shQuote(file.path(logdir, "launcher.pid")), "; exec timeout", server_lifetime,
                       shQuote(ncsa), "-n", shQuote(work), "-w", shQuote(log), "-F", shQuote('%U %s %b "%{Range}i"'))
  system2("sh", c("-c", shQuote(launch_ncsa)), wait = FALSE, stdout = file.path(logdir, "out.log"),
          stderr = file.path(logdir, "out.log"))
  for (i in 1:250) if (!file.exists(file.path(logdir, "launcher.pid"))) Sys.sleep(0.02)
  ncsa_pid <- suppressWarnings(as.integer(readLines(file.path(logdir, "launcher.pid"), warn = FALSE)[1]))
  at_end_of_tests(function() stop_pid(ncsa_pid))
  query_servers$varnish <- list(url = url, pid = pid, read_log = plain_log_reader(log))
  # varnishncsa logs from when it attached: wait until it logs.
  server <- query_servers$varnish
  for (i in 1:100) {
    try(curl::curl_fetch_memory(paste0(url, "ncsa-ready")), silent = TRUE)
    if (nrow(server$read_log())) break
    Sys.sleep(0.1)
  }
  server
}

# nginx over HTTPS with a self-signed certificate made here by openssl for
# 127.0.0.1; `curl_options` trusts it.
nginx_tls_server <- function() {
  skip_without_nginx()
  openssl <- skip_without_binary("openssl", "/usr/bin/openssl")
  if (!is.null(query_servers$nginx_tls)) return(query_servers$nginx_tls)
  dir <- tempfile("tarvo-nginx-tls")
  dir.create(file.path(dir, "tmp"), recursive = TRUE)
  cert <- file.path(dir, "cert.pem")
  key <- file.path(dir, "key.pem")
  status <- system2(openssl, c("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                               "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0L) stop("openssl could not make a certificate")
  port <- free_port()
  log <- file.path(dir, "access.log")
  writeLines(nginx_config(dir, log, '$uri $status $bytes_sent "$http_range"', c(
    sprintf("listen 127.0.0.1:%d ssl;", port),
    sprintf("ssl_certificate %s;", cert),
    sprintf("ssl_certificate_key %s;", key),
    sprintf("root %s;", query_www())
  )), file.path(dir, "nginx.conf"))
  url <- sprintf("https://127.0.0.1:%d/", port)
  curl_options <- list(cainfo = cert)
  pid <- launch_server("nginx (HTTPS)", nginx_binary(), c("-e", file.path(dir, "error.log"), "-p", dir, "-c",
                                                          file.path(dir, "nginx.conf")), dir, url,
                       curl_options = curl_options)
  query_servers$nginx_tls <- list(url = url, pid = pid, read_log = plain_log_reader(log), curl_options = curl_options)
  query_servers$nginx_tls
}

# s3rver, an S3-compatible store from npm (installed by tools/install-deps
# --test under build/npm), with a bucket "tarvo" holding the qdb database,
# uploaded with public-read access. Its request log is its console output.
s3_server <- function() {
  script <- normalizePath(test_path("..", "..", "build", "npm", "node_modules", "s3rver", "bin", "s3rver.js"),
                          mustWork = FALSE)
  node <- Sys.which("node")
  skip_if(!nzchar(node), "node is not installed (tools/install-deps --test installs it)")
  skip_if(!file.exists(script), paste("s3rver is not installed under build/npm of the source tree (tools/install-deps",
                                      "--test installs it; a built package's tests run without it)"))
  if (!is.null(query_servers$s3)) return(query_servers$s3)
  dir <- tempfile("tarvo-s3rver")
  dir.create(file.path(dir, "data"), recursive = TRUE)
  port <- free_port()
  base <- sprintf("http://127.0.0.1:%d/", port)
  pid <- launch_server("s3rver", node, c(script, "-d", file.path(dir, "data"), "-a", "127.0.0.1", "-p", port,
                                         "--configure-bucket", "tarvo", "--no-vhost-buckets"), dir, base)
  url <- paste0(base, "tarvo/")
  qdb <- file.path(query_www(), "qdb")
  for (name in list.files(qdb)) {
    h <- curl::new_handle(customrequest = "PUT", copypostfields = readBin(file.path(qdb, name), raw(), file.size(file.path(qdb, name))))
    curl::handle_setheaders(h, `x-amz-acl` = "public-read", `Content-Type` = "application/octet-stream")
    res <- curl::curl_fetch_memory(paste0(url, "qdb/", name), handle = h)
    if (res$status_code != 200L) stop("s3rver did not store ", name, ": HTTP ", res$status_code)
  }
  out <- file.path(dir, "out.log")
  read_log <- function() {
    lines <- gsub("\033\\[[0-9;]*m", "", readLines(out, warn = FALSE))
    m <- regmatches(lines, regexec("^info: (/\\S*) ([0-9]{3}) ", lines))
    m <- m[lengths(m) > 0L]
    data.frame(uri = vapply(m, `[`, "", 2), status = as.integer(vapply(m, `[`, "", 3)), range = rep("", length(m)),
               stringsAsFactors = FALSE)
  }
  query_servers$s3 <- list(url = url, pid = pid, read_log = read_log)
  query_servers$s3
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
    gene_sets = fetch_gene_sets(db, gene_numbers(genes)),
    search = lapply(c("apoptosis", "signal* pathway", "G2/M", "dna-rep*", "cell immune", "nothing-here"),
                    function(q) search_sets(db, q)$set),
    find = find_genes(db, c("G7", "SEVEN", "100333", "none")),
    names = fetch_gene_names(db, gene_numbers(genes)),
    # Where it came from differs between copies; what it says may not.
    overlap = without_provenance(suppressMessages(overlap_sets(db, gene_numbers(c(genes, 20:60)))))
  )
}

# A session's queries: every query of the suite, then the genes of 100
# random sets and the sets of 100 random genes, three times.
session_queries <- function(db) {
  draws <- lapply(1:3, function(seed) {
    set.seed(seed)
    list(fetch_set_genes(db, sample(400L, 100L), type = "number"), fetch_gene_sets(db, gene_numbers(sample(1500L, 100L))))
  })
  list(all_query_results(db), draws)
}
