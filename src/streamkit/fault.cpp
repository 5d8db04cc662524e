/*
 * Turns a broken rule into the message that an exception carries. A Rule's numeric value is its
 * position in one table of wordings, and a check during compilation keeps the enum and the table
 * in step, so the lookup needs no search and no branch for an unknown rule. Constructing a Fault
 * fills the placeholders of its wording once, hands the finished text to std::runtime_error, and
 * then keeps the rule, file, line and values beside it for callers that act on them. Lines stay
 * counted from 0 in the object and become counted from 1 only while the text is made.
 */
#include "streamkit/fault.hpp"

#include <cstddef>
#include <utility>

namespace streamkit {

namespace {

// Every text a fault can have. In a text, {f} stands for the file, {L} for
// " (line N)" (nothing where the fault has no line), {n} for N alone and
// {0} to {9} for the values. Some texts name a file apart from `file` (a
// bare name, or a copy), as a value.
struct Wording {
    // Repeats what the entry's position already says. The lookup goes by position alone; this
    // field is there so that in_rule_order() can compare the two.
    Rule rule;
    // A string literal, so the pointer stays valid for the whole run. Its closing NUL is what ends
    // the scan in fault_text().
    const char* text;
};

// A new rule needs its wording here at the same position as in the enum. The digits are indexes
// into the fault's values, not the order of appearance: token_count_differs shows {1} before {0},
// so renumbering a text or reordering the values passed for it changes the message without any
// error from the compiler.
constexpr Wording wordings[] = {
    {Rule::open_failed, "failed to open file at '{f}'"},
    {Rule::open_not_regular, "failed to open file at '{f}' (not a regular file)"},
    {Rule::not_regular_file, "'{f}' is not a regular file"},
    {Rule::changed_while_read, "'{f}' changed while it was read"},
    {Rule::read_failed, "file read failed for '{f}'"},
    {Rule::buffer_size, "failed to set a buffer size for file I/O"},
    {Rule::gzip_buffer_size, "failed to modify the Gzip (de)compression buffer size"},
    {Rule::gzip_error, "{f}: {0}"},
    {Rule::zlib_error, "{0}"},
    {Rule::damaged_gzip, "damaged gzip data in '{f}': {0}"},

    {Rule::field_separator, "string containing a newline or tab in '{f}' {L}"},
    {Rule::field_no_newline, "no terminating newline in '{f}' {L}"},
    {Rule::field_non_digit, "non-digit character detected in '{f}' {L}"},
    {Rule::field_overflow, "integer overflow in '{f}' {L}"},
    {Rule::field_leading_zero, "leading zero detected in '{f}' {L}"},
    {Rule::field_empty, "empty field detected in '{f}' {L}"},

    {Rule::inflated_too_large, "decompressed content of '{f}' is larger than expected (more than {0} bytes)"},
    {Rule::lines_over_64_bits, "number of lines should fit in a 64-bit integer"},
    {Rule::lines_over_32_bits, "number of lines should fit in a 32-bit integer"},
    {Rule::named_lines_over_32_bits, "number of lines should fit in a 32-bit integer in '{f}'"},
    {Rule::byte_sum_overflow, "cumulative sum of bytes should fit in a 64-bit integer"},

    {Rule::index_out_of_range, "out-of-range index in '{f}'{L}"},
    {Rule::index_duplicate, "duplicate index in '{f}'{L}"},
    {Rule::index_copy_differs, "different indices between '{f}' and its Gzipped version{L}"},
    {Rule::index_lines_exceed_ranges, "number of lines in '{f}' exceeds that expected from its '*.ranges.gz' file{L}"},
    {Rule::index_line_length_differs,
     "number of bytes per line in '{f}' is not the same as that expected from the '*.ranges.gz' file{L}"},
    {Rule::index_lines_short_of_ranges,
     "number of lines in '{f}' is less than that expected from its '*.ranges.gz' file{L}"},
    {Rule::index_line_count, "number of lines in '{0}' does not match {1}"},

    {Rule::lines_exceed_ranges, "number of lines in '{f}' exceeds that expected from its '*.ranges.gz' file {L}"},
    {Rule::line_length_differs,
     "number of bytes per line in '{f}' is not the same as that expected from the '*.ranges.gz' file {L}"},
    {Rule::lines_short_of_ranges,
     "number of lines in '{f}' is less than that expected from its '*.ranges.gz' file {L}"},
    {Rule::copy_line_too_long, "line longer than expected in the Gzipped version of '{0}' {L}"},
    {Rule::copy_ends_early, "early termination of the Gzipped version of '{0}'{L}"},
    {Rule::copy_field_differs, "different {0} in '{f}' compared to its Gzipped version {L}"},
    {Rule::copy_count_differs, "different {0} in '{f}' compared to its '*.ranges.gz' file {L}"},
    {Rule::set_count_overflow,
     "64-bit unsigned integer overflow for the sum of the number of sets in '{0}'"},
    {Rule::set_total_differs,
     "total number of sets in '{0}' does not match with the reported number from '{1}'"},

    {Rule::token_empty, "token should not be an empty string in '{0}' {L}"},
    {Rule::token_bytes, "tokens should only contain lower-case alphabetical characters, digits or a dash in '{0}' {L}"},
    {Rule::token_order, "tokens should be unique and lexicographically sorted in '{0}' {L}"},
    {Rule::token_count_differs, "different number of tokens from {1} between '{0}' and '{2}'"},
    {Rule::token_missing, "token '{0}' in '{1}' is not present in {2} in '{3}'"},
    {Rule::token_sets_differ, "sets for token '{0}' in '{1}' are inconsistent with {2} in '{3}'"},

    {Rule::set_size_differs, "size of set {0} from '{1}' does not match with that in '{2}'"},
    {Rule::gene_sets_differ, "sets for gene {0} in '{1}' are inconsistent with '{2}'"},

    {Rule::nul_byte, "'{f}' holds a NUL byte {L}"},
    {Rule::malformed_line, "malformed line in '{f}'{L}"},
    {Rule::lines_differ_from_ranges, "the lines of '{f}' do not match its range file"},
    {Rule::larger_than_declared, "'{f}' is larger than the database declares (more than {0} bytes)"},

    {Rule::no_gene_types, "expected at least one gene identifier type in '{f}'"},
    {Rule::gene_type_empty, "empty gene identifier type in '{f}'"},
    {Rule::gene_type_repeated, "duplicated gene identifier type '{0}' detected in '{f}' {L}"},
    {Rule::gene_type_bytes, "gene identifier type should only contain alphanumeric characters in '{f}'"},
    {Rule::gene_type_premature, "premature termination of gene identifier type in '{f}'"},
    {Rule::small_file_too_large, "content of '{f}' is larger than expected (more than {0} bytes)"},
    {Rule::version_premature, "premature termination of the version string at '{f}'"},
    {Rule::version_leading_zeros, "leading zeros detected in the version string at '{f}'"},
    {Rule::version_non_digit, "non-digit characters detected in the version string at '{f}'"},
    {Rule::version_empty_field, "empty field in the version string at '{f}'"},
    {Rule::version_too_large, "number too large for a 32-bit integer in the version string at '{f}'"},
    {Rule::version_additional, "additional characters after the version string at '{f}'"},
    {Rule::gene_name_empty, "empty name detected in '{f}' {L}"},
    {Rule::gene_name_repeated, "duplicated names detected in '{f}' {L}"},
    {Rule::no_gene_name_types, "at least one gene name type should be present"},
    {Rule::gene_counts_differ, "inconsistent number of genes between types ({0} for {1}, {2} for {3})"},

    {Rule::positions_length, "{0} should have one entry per {1}: length {2}, expected {3}"},
    {Rule::position_missing, "missing value in {0} for {1}"},
    {Rule::range_reversed, "{0} should not end before it starts: {1}"},
    {Rule::block_length, "block {0} should have length {1} to match its range {2}, not {3}"},
    {Rule::no_enclosing_range, "failed to find an enclosing byte range for a requested range"},

    {Rule::multipart_premature, "premature termination of multipart body"},
    {Rule::boundary_crlf, "boundary marker should be followed by a CRLF at position {0}"},
    {Rule::header_space, "each header name should be followed by a space at position {0}"},
    {Rule::header_crlf, "header lines should be followed by a CRLF at position {0}"},
    {Rule::headers_end, "end of header lines should be marked by an empty line at position {0}"},
    {Rule::header_name_empty, "header name should not be empty at position {0}"},
    {Rule::header_name_long, "header name should be at most {0} bytes long at position {1}"},
    {Rule::header_name_nul, "header name should not contain a NUL byte at position {0}"},
    {Rule::header_name_reserved, "header name '{0}' has a special meaning as {1} at position {2}"},
    {Rule::header_value_long, "header value should be at most {0} bytes long at position {1}"},
    {Rule::header_value_nul, "header value should not contain a NUL byte at position {0}"},

    {Rule::gmt_nul_byte, "line {n} of '{f}' holds a nul byte, which a GMT line cannot hold"},
    {Rule::gmt_no_tab,
     "line {n} of '{f}' has no tab: a GMT line holds a set name, a description and gene identifiers, separated by "
     "tabs"},
    {Rule::gmt_too_many_genes, "more distinct gene identifiers than R can count"},
    {Rule::gmt_set_too_large, "a set with more genes than R can count"},
    {Rule::gmt_too_large, "'{f}' holds more than {0} bytes of text"},
    {Rule::gmt_not_regular, "cannot read '{f}': it is not a regular file"},
    {Rule::gmt_unreadable, "cannot read '{f}': {0}"},

    {Rule::write_failed, "cannot write '{f}': {0}"},
};

// Evaluated at compile time. The enumerators have no explicit values, so they count up from 0 and
// can be compared directly with table positions.
constexpr bool in_rule_order() {
    for (std::size_t k = 0; k < sizeof wordings / sizeof wordings[0]; ++k) {
        // Two swapped entries, a repeated one or one left out in the middle all show up here, at
        // the first position whose rule no longer equals its index.
        if (static_cast<std::size_t>(wordings[k].rule) != k) {
            return false;
        }
    }
    // The loop alone would accept a table that stops early, since every entry present would still
    // be in place. Comparing the size with the last enumerator closes that gap. It relies on
    // write_failed staying last in the enum: a rule added after it has to be named here instead.
    return static_cast<std::size_t>(Rule::write_failed) + 1 == sizeof wordings / sizeof wordings[0];
}
// fault_text() indexes the table without a bounds check, and this assertion is what that rests on.
static_assert(in_rule_order(), "one wording per rule, in the order of Rule");

// N of " (line N)" for a line counted from 0; the largest index's N does
// not fit in 64 bits and is written out.
std::string line_number(unsigned long long line) {
    if (line == 18446744073709551615ULL) {
        return "18446744073709551616";
    }
    return std::to_string(line + 1);
}

}  // namespace

std::string append_line_number(unsigned long long line) { return " (line " + line_number(line) + ")"; }

std::string fault_text(Rule rule, const std::string& file, const std::optional<unsigned long long>& line,
                       const std::vector<std::string>& values) {
    std::string text;
    for (const char* at = wordings[static_cast<std::size_t>(rule)].text; *at != '\0'; ++at) {
        // A placeholder is exactly three characters: a brace, one key, a brace. The order of the
        // tests matters: at[2] is read only once at[1] is known not to be the closing NUL, so the
        // scan stays inside the literal.
        if (at[0] != '{' || at[1] == '\0' || at[2] != '}') {
            text += *at;
            continue;
        }
        const char key = at[1];
        if (key == 'f') {
            text += file;
        } else if (key == 'L') {
            // Without a line the placeholder vanishes, which lets one wording serve faults with
            // and without a line.
            if (line) {
                text += append_line_number(*line);
            }
        } else if (key == 'n') {
            // Only the bare number, for wordings that write the word "line" themselves. They read
            // properly only when the fault was given a line.
            text += line ? line_number(*line) : std::string();
        } else if (key >= '0' && key <= '9' && static_cast<std::size_t>(key - '0') < values.size()) {
            // The key is known to be a digit before '0' is subtracted, so the cast cannot see a
            // negative number. A digit with no matching value adds nothing: with two values, {2}
            // disappears from the text instead of reading past the vector. An unknown key
            // disappears in the same way.
            text += values[static_cast<std::size_t>(key - '0')];
        }
        // Stops on the closing brace; the loop's own increment then steps past it.
        at += 2;
    }
    return text;
}

// Passing nullopt selects the private constructor, because an AtLine cannot be made from it. Both
// public constructors end there, so the text is built in one place.
Fault::Fault(Rule rule, std::string file, std::vector<std::string> values)
    : Fault(rule, std::move(file), std::nullopt, std::move(values)) {}

// AtLine keeps a line index from being mistaken for another argument; here it is unwrapped into
// the optional that the private constructor takes.
Fault::Fault(Rule rule, std::string file, AtLine line, std::vector<std::string> values)
    : Fault(rule, std::move(file), std::optional<unsigned long long>(line.index), std::move(values)) {}

// The base class is initialized before any member, so fault_text() reads file and values while
// they are still intact, and only afterwards are they moved into the members. The text is fixed
// from then on; line_ keeps the index counted from 0.
Fault::Fault(Rule rule, std::string file, std::optional<unsigned long long> line, std::vector<std::string> values)
    : std::runtime_error(fault_text(rule, file, line, values)), rule_(rule), file_(std::move(file)), line_(line),
      values_(std::move(values)) {}

}  // namespace streamkit
