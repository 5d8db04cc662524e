// The one exception type of the core: a file that breaks a rule of the
// format (or cannot be read), or an argument the core cannot use. It carries
// what a caller may act on (the file, the line where there is one, the rule
// broken) apart from the text, and its text (what()) is made from them by
// fault_text(), which holds every wording in one table. It is a
// std::runtime_error, so code that catches those keeps working.
#ifndef STREAMKIT_FAULT_HPP
#define STREAMKIT_FAULT_HPP

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace streamkit {

// The rules; each has one wording in fault_text()'s table, in this order.
enum class Rule {
    // Opening and reading files.
    open_failed,
    open_not_regular,
    not_regular_file,
    changed_while_read,
    read_failed,
    buffer_size,
    gzip_buffer_size,
    gzip_error,
    zlib_error,
    damaged_gzip,
    // Fields of a line.
    field_separator,
    field_no_newline,
    field_non_digit,
    field_overflow,
    field_leading_zero,
    field_empty,
    // Range files.
    inflated_too_large,
    lines_over_64_bits,
    lines_over_32_bits,
    named_lines_over_32_bits,
    byte_sum_overflow,
    // Index lines.
    index_out_of_range,
    index_duplicate,
    index_copy_differs,
    index_lines_exceed_ranges,
    index_line_length_differs,
    index_lines_short_of_ranges,
    index_line_count,
    // Tables (collections.tsv, sets.tsv) and their copies.
    lines_exceed_ranges,
    line_length_differs,
    lines_short_of_ranges,
    copy_line_too_long,
    copy_ends_early,
    copy_field_differs,
    copy_count_differs,
    set_count_overflow,
    set_total_differs,
    // Tokens.
    token_empty,
    token_bytes,
    token_order,
    token_count_differs,
    token_missing,
    token_sets_differ,
    // Index lists against each other.
    set_size_differs,
    gene_sets_differ,
    // Decoding records.
    nul_byte,
    malformed_line,
    lines_differ_from_ranges,
    larger_than_declared,
    // Gene-name files.
    no_gene_types,
    gene_type_empty,
    gene_type_repeated,
    gene_type_bytes,
    gene_type_premature,
    small_file_too_large,
    version_premature,
    version_leading_zeros,
    version_non_digit,
    version_empty_field,
    version_too_large,
    version_additional,
    gene_name_empty,
    gene_name_repeated,
    no_gene_name_types,
    gene_counts_differ,
    // Byte ranges.
    positions_length,
    position_missing,
    range_reversed,
    block_length,
    no_enclosing_range,
    // Multipart bodies.
    multipart_premature,
    boundary_crlf,
    header_space,
    header_crlf,
    headers_end,
    header_name_empty,
    header_name_long,
    header_name_nul,
    header_name_reserved,
    header_value_long,
    header_value_nul,
    // GMT files.
    gmt_nul_byte,
    gmt_no_tab,
    gmt_too_many_genes,
    gmt_set_too_large,
    gmt_too_large,
    gmt_not_regular,
    gmt_unreadable,
    // Writing.
    write_failed,
};

// The line (counted from 0) where a fault was found.
struct AtLine {
    unsigned long long index;
};

class Fault : public std::runtime_error {
public:
    // `file` names the file (empty where there is none); `values` are the
    // other words the rule's text needs, in its order.
    Fault(Rule rule, std::string file, std::vector<std::string> values = {});
    Fault(Rule rule, std::string file, AtLine line, std::vector<std::string> values = {});

    Rule rule() const { return rule_; }
    const std::string& file() const { return file_; }
    bool has_line() const { return line_.has_value(); }
    // Counted from 0; the text counts from 1.
    unsigned long long line_index() const { return *line_; }
    const std::vector<std::string>& values() const { return values_; }

private:
    Fault(Rule rule, std::string file, std::optional<unsigned long long> line, std::vector<std::string> values);

    Rule rule_;
    std::string file_;
    std::optional<unsigned long long> line_;
    std::vector<std::string> values_;
};

// The text of a fault.
std::string fault_text(Rule rule, const std::string& file, const std::optional<unsigned long long>& line,
                       const std::vector<std::string>& values);

// " (line N)" with N = line + 1, also for the largest 64-bit line index.
std::string append_line_number(unsigned long long line);

}  // namespace streamkit

#endif
