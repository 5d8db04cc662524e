// Entry functions behind the registered .Call routines. Each takes
// native values already converted from R by its wrapper in init.cpp.
#ifndef TARVO_ROUTINES_H
#define TARVO_ROUTINES_H

#include <Rcpp.h>

#include <string>

Rcpp::List extract_sorted_byte_ranges(Rcpp::List blocks, Rcpp::IntegerVector block_starts,
                                      Rcpp::IntegerVector block_ends, Rcpp::IntegerVector request_starts,
                                      Rcpp::IntegerVector request_ends);

Rcpp::List parse_multipart_ranges(Rcpp::RawVector body, std::string boundary);

// The published validation routines: nothing bounds what a gzip file may
// inflate to, and the core's faults leave as plain std::runtime_errors.
SEXP validate_database_files(std::string prefix, int num_genes);

int validate_gene_files(std::string prefix, Rcpp::Nullable<Rcpp::CharacterVector> types);

// The package's own: a gzip file that nothing the database declares bounds
// inflates to at most max_inflated_bytes, and faults keep their file and line.
SEXP validate_database_bounded(std::string prefix, int num_genes, double max_inflated_bytes);

int validate_genes_bounded(std::string prefix, Rcpp::Nullable<Rcpp::CharacterVector> types,
                           double max_inflated_bytes);

Rcpp::CharacterVector parse_gene_types(Rcpp::RawVector content, std::string path);

// A byte count given from R as a double: a whole number from 1 to 2^53.
unsigned long long byte_bound(double bytes, const char* name);

// The bound of the published routines: none.
constexpr unsigned long long no_inflated_bound = 18446744073709551615ULL;

// The table of a database's files: name, kind, role, text, gzip_copy,
// layout and count_column, one element per file (format_routines.cpp).
SEXP database_files();

// The record decoders of the reader (record_routines.cpp).
SEXP decode_table(SEXP source, SEXP what, SEXP kind, SEXP line_bytes, SEXP counts);
SEXP decode_range_file(SEXP source, SEXP what, SEXP file, SEXP ceiling);
SEXP count_range_lines(SEXP source, SEXP what, SEXP ceiling);
SEXP check_local_file(SEXP path);
SEXP decode_index_lines(SEXP block, SEXP what, SEXP lines, SEXP upper);
SEXP decode_gene_names(SEXP source, SEXP what, SEXP ceiling);
SEXP decode_first_names(SEXP source, SEXP what, SEXP ceiling);
SEXP find_query_words(SEXP text);

// The search index of set texts held in memory (word_index.cpp).
SEXP index_set_words(SEXP texts);
SEXP read_whole_file(SEXP path);
SEXP read_file_ranges(SEXP path, SEXP starts, SEXP ends);
SEXP file_identities(SEXP paths);

// Gene lists as the genes' names (gene_list_names.cpp).
SEXP name_gene_lists(SEXP lists, SEXP names);

// Writing (write_routines.cpp). Each returns R's NULL, or list(message,
// file) for a file that could not be written.
SEXP write_database_files(SEXP files, SEXP paths, SEXP names, SEXP collections, SEXP set_counts, SEXP set_names,
                          SEXP set_descriptions, SEXP sizes, SEXP genes, int num_genes, int level);
// The genes of the sets of rows `order` (from 1), each set's sorted:
// list(genes, sizes), or list(row, gene) for a row listing a gene twice.
SEXP arrange_set_genes(SEXP genes, SEXP sizes, SEXP order);
SEXP write_lines_file(std::string path, std::string name, SEXP fields, SEXP counts, int level);
SEXP sync_directory(std::string path, std::string name);

// The sets of GMT files (each a path, or its bytes as a raw vector) as a
// database takes them, or list(message, file) for a file that is not GMT,
// list(too_large, file) for one whose text goes past max_bytes, or
// list(compression, file) for a file that R is to inflate first.
SEXP read_gmt_files(SEXP sources, SEXP names, SEXP max_bytes);

#endif
