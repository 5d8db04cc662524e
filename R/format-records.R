# The records of a database's files, decoded by the core's decoders, which
# read every field by the same rules as the validator. Each takes the bytes
# of a file as stored (gzip or plain) or fetched lines; its faults become
# validation errors naming the file.

# Runs a decoder; its faults become validation errors naming `what`.
decoded <- function(expr, what) {
  tryCatch(expr, error = function(e) {
    if (inherits(e, "tarvo_error")) stop(e)
    validation_error(conditionMessage(e), file = what, line = e$line)
  })
}

# The bytes of the local file `path`, read only when it is a regular file,
# and never more than it held when opened.
read_local_file <- function(path) decoded(.Call(`_tarvo_read_whole_file`, path), path)

# The identity of each local file of `paths` (device, inode, size,
# modification and status-change times, as one string), NA where nothing is
# there: a file replaced or rewritten gets another.
file_identities <- function(paths) .Call(`_tarvo_file_identities`, as.character(paths))

# Stops unless the local `path` names a regular file, as reading it would.
check_local_file <- function(path) invisible(decoded(.Call(`_tarvo_check_local_file`, path), path))

# A range file of the database (its bytes `bytes`, named `what`; `file` its
# name in the database, which gives its layout): a list of `lengths` and
# `names` (the token files') or `sizes` (the tables').
decode_range_file <- function(bytes, what, file) {
  decoded(.Call(`_tarvo_decode_range_file`, bytes, what, file, max_inflated_bytes()), what)
}

# The number of lines of a range file alone, as list(count).
count_range_lines <- function(bytes, what) {
  decoded(.Call(`_tarvo_count_range_lines`, bytes, what, max_inflated_bytes()), what)
}

# The columns of collections.tsv, sets.tsv or their gzip copies (`kind`
# names which), exactly as many lines as the range file declares (`ranges`,
# from decode_range_file()): for collections `title`, `description`,
# `species`, `maintainer`, `source` and `num_sets`, for sets `name`,
# `description` and `size`. A copy is inflated no further than those lines
# reach.
decode_table <- function(bytes, what, kind, ranges) {
  decoded(.Call(`_tarvo_decode_table`, bytes, what, kind, ranges$lengths, ranges$sizes), what)
}

# Index lines (the bytes of whole lines, in line order; `lines` their
# 0-based line numbers) decoded into 1-based integer vectors, each index
# below `upper`.
decode_index_lines <- function(block, what, lines, upper) {
  decoded(.Call(`_tarvo_decode_index_lines`, block, what, as.numeric(lines), as.numeric(upper)), what)
}

# A gene-name file: `per_gene` (each gene's names), every name (`names`)
# and the gene of each (`genes`).
decode_gene_names <- function(bytes, what) {
  decoded(.Call(`_tarvo_decode_gene_names`, bytes, what, max_inflated_bytes()), what)
}

# The first name of each gene of a gene-name file, NA where it has none (a
# character vector whose strings are made as they are first used).
decode_first_names <- function(bytes, what) {
  decoded(.Call(`_tarvo_decode_first_names`, bytes, what, max_inflated_bytes()), what)
}

