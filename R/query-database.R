# What the query functions read of a database, each part once and kept in
# the database's state: the collections and sets (at opening), the gene
# identifier types, the line offsets of a line file from its range file,
# chosen index lines, and the gene-name files. The records are decoded by
# the core (format-records.R).

# The state of a database given as `arg`. An object of the class that
# open_database() did not make (built by hand, or a list with the class put
# on) would otherwise answer queries as an empty database.
db_state <- function(db, arg = "db") {
  if (!inherits(db, "tarvo_database")) arg_error(arg, " should be a database from open_database(), not ", describe_value(db))
  state <- if (is.list(db)) db[["state"]]
  parts <- c("src", "gene_source", "memo", "collections", "sets", "gene_types")
  if (!is.environment(state) || !all(vapply(parts, exists, NA, envir = state, inherits = FALSE)) ||
      !is.environment(state$src) || !is.list(state$src$backend) || !is.environment(state$gene_source) ||
      !is.list(state$gene_source$backend) || !is.environment(state$memo) || !is.data.frame(state$collections) ||
      !is.data.frame(state$sets) || !is.character(state$gene_types) ||
      !is.character(db[["location"]]) || length(db[["location"]]) != 1L) {
    arg_error(arg, " is not a database that open_database() made (it lacks what open_database() records); ",
              "open the database with open_database()")
  }
  state
}

# Line offsets of a line file from its range file (read whole, once per
# database): `starts` and `lengths` of every line (newline excluded), the
# file's `size`, and for the token files the `tokens`.
db_offsets <- function(state, file, src = state$src) {
  key <- paste0("offsets:", file)
  if (!is.null(state$memo[[key]])) return(state$memo[[key]])
  name <- range_file_of(file)
  ranges <- decode_range_file(source_files(src, name)[[1]], paste0(src$prefix, name), name)
  lengths <- ranges$lengths
  ends <- cumsum(lengths + 1)
  offsets <- list(starts = ends - lengths - 1, lengths = lengths, size = if (length(ends)) ends[length(ends)] else 0,
                  tokens = ranges$names)
  state$memo[[key]] <- offsets
  offsets
}

# The number of genes: the lines of gene2set.tsv, counted in its range file
# (the offsets are read only when a query needs lines of gene2set.tsv).
db_num_genes <- function(state) {
  offsets <- state$memo[[paste0("offsets:", db_file("gene_sets"))]]
  if (!is.null(offsets)) return(length(offsets$lengths))
  if (is.null(state$memo[["num_genes"]])) {
    name <- db_file("gene_sets", "range file")
    state$memo[["num_genes"]] <- count_range_lines(source_files(state$src, name)[[1]], paste0(state$src$prefix, name))$count
  }
  state$memo[["num_genes"]]
}

# Delta-encoded index lines `lines` (0-based) of a line file, decoded into
# 1-based indices below `upper` (the number of sets or genes).
db_index_lines <- function(state, file, lines, upper) {
  db_index_lines_of(state, stats::setNames(list(lines), file), upper)[[1]]
}

# The same for several files at once (`lines`, a list named by file), whose
# lines are fetched together.
db_index_lines_of <- function(state, lines, upper) {
  files <- names(lines)
  wanted <- lapply(lines, function(l) sort(unique(l)))
  asked <- which(lengths(lines) > 0L)
  reads <- lapply(asked, function(i) list(name = files[i], offsets = db_offsets(state, files[i]), wanted = wanted[[i]]))
  blocks <- read_lines_of(state$src, reads)
  out <- rep(list(list()), length(lines))
  for (j in seq_along(asked)) {
    i <- asked[j]
    out[[i]] <- decode_index_lines(blocks[[j]], paste0(state$src$prefix, files[i]), wanted[[i]], upper)[
      match(lines[[i]], wanted[[i]])]
  }
  out
}

# The names of every gene in one identifier type: `per_gene` (one line of
# tab-separated names per gene) and, flattened, `names` with their `genes`.
db_gene_names <- function(state, type) {
  key <- paste0("genes:", type)
  if (!is.null(state$memo[[key]])) return(state$memo[[key]])
  table <- db_gene_file(state, type, decode_gene_names, function(table) length(table$per_gene))
  state$memo[[key]] <- table
  table
}

# The first name of every gene in one identifier type (NA for a gene without
# a name).
db_first_names <- function(state, type) {
  key <- paste0("first:", type)
  if (!is.null(state$memo[[key]])) return(state$memo[[key]])
  first <- db_gene_file(state, type, decode_first_names, length)
  state$memo[[key]] <- first
  first
}

# The gene-name file of `type` decoded by `decode`, checked to hold as many
# genes (`count` of what it gives) as the database.
db_gene_file <- function(state, type, decode, count) {
  k <- match(check_types(state, type), state$gene_types)
  gene_source <- state$gene_source
  name <- state$gene_files[k]
  what <- paste0(gene_source$prefix, name)
  decoded <- decode(source_files(gene_source, name)[[1]], what)
  if (count(decoded) != db_num_genes(state)) {
    validation_error("'", what, "' lists ", count(decoded), " genes but the database has ", db_num_genes(state),
                     file = what)
  }
  decoded
}

# The gene-name files of `types` and the range file that gives the number of
# genes, fetched together, with those of `lines` (see prefetch_for_lines()).
prefetch_gene_files <- function(state, types, lines = list()) {
  files <- state$gene_files[match(types, state$gene_types)]
  files <- files[!is.na(files)]
  if (identical(state$gene_source, state$src)) {
    prefetch_for_lines(state, c(files, db_file("gene_sets", "range file")), lines)
  } else {
    prefetch(state$gene_source, files)
    prefetch_for_lines(state, db_file("gene_sets", "range file"), lines)
  }
}

# The whole files `names` of the database's own source, and the range files
# of the line files `lines` (a list of the 0-based lines a query will read,
# named by file), fetched together (see prefetch_lines()).
prefetch_for_lines <- function(state, names, lines) {
  prefetch_lines(state$src, names, lines, function(file) db_offsets(state, file)$size)
}

# Collections and sets, taking exactly the lines their range files declare.
# `files` holds the bytes of the files named by catalogue_files(), or for a
# local database their paths, which are read no further than those lines.
# The range files give the number of lines, and with it the number of sets
# of each collection and the size of each set. The text columns are made
# into R strings as they are first used.
parse_catalogue <- function(state, files) {
  src <- state$src
  where <- function(name) paste0(src$prefix, name)
  names <- catalogue_files(src)
  range_file <- db_file("collections", "range file")
  ranges <- decode_range_file(files[[range_file]], where(range_file), range_file)
  collections <- decode_table(files[[names[1]]], where(names[1]), names[1], ranges)
  num_sets <- collections$num_sets
  state$collections <- new_data_frame(list(
    collection = seq_along(num_sets), title = collections$title, description = collections$description,
    species = collections$species, maintainer = collections$maintainer, source = collections$source,
    num_sets = num_sets
  ))
  range_file <- db_file("sets", "range file")
  ranges <- decode_range_file(files[[range_file]], where(range_file), range_file)
  if (sum(num_sets) != length(ranges$lengths)) {
    validation_error("'", where(range_file), "' lists ", length(ranges$lengths), " sets but the collections have ",
                     sum(num_sets), file = where(range_file))
  }
  sets <- decode_table(files[[names[2]]], where(names[2]), names[2], ranges)
  state$sets <- new_data_frame(list(
    set = seq_along(sets$name), name = sets$name, description = sets$description,
    collection = rep.int(seq_along(num_sets), num_sets), number = sequence(num_sets),
    size = sets$size
  ))
}

# A data frame of `columns` (equally long vectors), as data.frame() makes it
# of them, without its checks and conversions, which would go through every
# string of the text columns.
new_data_frame <- function(columns) {
  structure(columns, class = "data.frame", row.names = .set_row_names(length(columns[[1]])))
}

# The gene identifier types: from gene-types.tsv in the versioned layout,
# by listing the directory in the listed layout (local prefixes other than
# the database's own only), none otherwise.
gene_types <- function(state, genes, location, files) {
  gene_source <- state$gene_source
  if (!identical(gene_source, state$src)) {
    files <- source_files(gene_source, c("gene-version.tsv", "gene-types.tsv"), missing_ok = TRUE)
  }
  version <- files[["gene-version.tsv"]]
  if (!is.null(version)) {
    v <- parse_version(version)
    if (is.null(v)) validation_error("'", genes, "gene-version.tsv' does not hold a version", file = paste0(genes, "gene-version.tsv"))
    if (version_at_least(v, c(0L, 2L, 0L))) {
      if (is.null(files[["gene-types.tsv"]])) validation_error("cannot find '", genes, "gene-types.tsv'", file = paste0(genes, "gene-types.tsv"))
      # The validator's own rule for the types file, repeated types included.
      what <- paste0(genes, "gene-types.tsv")
      types <- decoded(.Call(`_tarvo_parse_gene_types`, files[["gene-types.tsv"]], what), what)
      state$gene_files <- paste0("gene-type-", types, ".tsv.gz")
      return(types)
    }
  }
  if (identical(genes, location)) return(character(0))
  entries <- source_entries(gene_source)
  if (is.null(entries)) {
    validation_error("cannot find '", genes, "gene-version.tsv': remote gene-name files need the versioned layout",
                     file = paste0(genes, "gene-version.tsv"))
  }
  start <- basename(paste0(genes, "x"))
  start <- substr(start, 1L, nchar(start) - 1L)
  # The type may be empty: the file named start + ".tsv.gz" is of type "".
  entries <- entries[startsWith(entries, start) & endsWith(entries, ".tsv.gz") &
                       nchar(entries) >= nchar(start) + 7L]
  if (length(entries) == 0L) validation_error("cannot find gene-name files '", genes, "<type>.tsv.gz'")
  types <- substr(entries, nchar(start) + 1L, nchar(entries) - 7L)
  state$gene_files <- paste0(types, ".tsv.gz")
  types
}

# Checks a version string file: three dot-separated numbers and a newline.
# Returns the numbers, or NULL when the content is not such a version.
parse_version <- function(bytes) {
  text <- if (length(bytes) && !any(bytes == as.raw(0L))) rawToChar(bytes) else ""
  if (!grepl("^(0|[1-9][0-9]{0,9})[.](0|[1-9][0-9]{0,9})[.](0|[1-9][0-9]{0,9})\n$", text)) return(NULL)
  v <- as.numeric(strsplit(sub("\n$", "", text), ".", fixed = TRUE)[[1]])
  # Each number is a 32-bit signed integer, as for the validator.
  if (any(v > .Machine$integer.max)) return(NULL)
  as.integer(v)
}

version_at_least <- function(v, min) {
  for (k in seq_along(min)) {
    if (v[k] != min[k]) return(v[k] > min[k])
  }
  TRUE
}

# `type` checked against the database's identifier types.
check_types <- function(state, type) {
  if (!is.character(type) || !length(type) || anyNA(type)) {
    arg_error("type", " should name gene identifier types of the database, not ", describe_value(type))
  }
  type <- utf8_text(type)
  if (!length(state$gene_types)) {
    arg_error("type", " is ", describe_value(type), ", but the database was opened without gene-name files ",
              "and knows its genes by number only")
  }
  unknown <- setdiff(type, state$gene_types)
  if (length(unknown)) {
    arg_error("type", " names ", list_items(unknown), ", which is not a gene identifier type of the database ",
              "(it has ", list_items(state$gene_types), ")")
  }
  type
}
