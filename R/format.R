# The files of a database as the core's table describes them
# (src/tarvo/format/database_files.cpp), read from the library once: R takes
# every file's name, kind and range layout from here and spells none itself.
#
# A file is asked for by the role of its text file ("collections", "sets",
# "name_tokens", "description_tokens", "set_genes", "gene_sets") and its kind
# ("text", "gzip copy", "range file").

database_file_table <- local({
  table <- NULL
  function() {
    if (is.null(table)) table <<- .Call(`_tarvo_database_files`)
    table
  }
})

# The name of the file of `kind` of the text file of `role`.
db_file <- function(role, kind = "text") {
  table <- database_file_table()
  table$name[table$role == role & table$kind == kind]
}

# The files of a database, in the order the validator reads them.
database_file_names <- function() database_file_table()$name

# The range file of each of `files` (a text file, or its gzip copy).
range_file_of <- function(files) {
  table <- database_file_table()
  ranges <- table$kind == "range file"
  table$name[ranges][match(text_file_of(files), table$text[ranges])]
}

# The text file that each of `files` is, or is the gzip copy or range file
# of.
text_file_of <- function(files) {
  table <- database_file_table()
  table$text[match(files, table$name)]
}
