/*
 * Turns bytes held in memory into checked table rows, index lists, line lengths and name
 * positions. Tables are split by quick byte searches while a worker may still be inflating, and a
 * line that does not split is parsed again with the format's parsers to name its fault. Range and
 * gene-name files are instead inflated whole, under a ceiling, before they are read. Text is
 * handed out as offset and length, so spans are usable only with the Content they came with, and
 * with the caller's bytes too when the input was not gzip.
 */
#include "tarvo/reader/record_decoders.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "streamkit/buffered_reader.hpp"
#include "streamkit/reader.hpp"
#include "tarvo/format/field_parsing.hpp"
#include "tarvo/format/index_lines.hpp"
#include "tarvo/format/range_loaders.hpp"

namespace tarvo {
namespace reader {

using format::FieldType;
using LineReader = streamkit::BufferedReader<streamkit::MemoryReader>;
using streamkit::AtLine;
using streamkit::Fault;
using streamkit::Rule;

// The last entry must stay the NUMBER count column, since visit_table() drops it for plain files
// and compares it for copies. A copy line here gives 4 texts and 2 numbers; a plain line has five
// fields, and its second number comes from the counts.
const std::vector<Column> collections_copy = {Column::TEXT, Column::TEXT,   Column::NUMBER,
                                              Column::TEXT, Column::TEXT,   Column::NUMBER};
const std::vector<Column> sets_copy = {Column::TEXT, Column::TEXT, Column::NUMBER};

namespace {

// The longest a count column can make a line of a gzip copy: a tab and 20
// digits.
constexpr unsigned long long count_column_bytes = 21;

// Adds without wrapping round: the test subtracts from the maximum, so it cannot overflow itself,
// and it shows that b fits size_t before the cast. With a = most - 5 and b = 10, 10 > 5 gives
// most. A wrapped sum would make the ceiling too small and cut off good lines.
size_t add_capped(size_t a, unsigned long long b) {
    const size_t most = std::numeric_limits<size_t>::max();
    return b > most - a ? most : a + static_cast<size_t>(b);
}

[[noreturn]] void nul_byte(const std::string& path, unsigned long long line) {
    throw Fault(Rule::nul_byte, path, AtLine{line});
}

// Parses the line [begin, end) (newline included when there is one) field
// by field with the validator's parsers, which throw the fault that made
// the line fail to split; a line they accept is still wrong here for what
// follows (a wrong number of fields ends in their separator errors, so this
// is not reached for those).
[[noreturn]] void refuse_line(const char* begin, const char* end, const std::string& path, unsigned long long line,
                              const std::vector<Column>& columns) {
    // The parsers see this line's bytes alone, so they cannot run on into the next line. Fields
    // are tried in column order, which lets the first bad one decide the message.
    streamkit::MemoryReader source(begin, static_cast<size_t>(end - begin));
    LineReader reader(source);
    for (size_t k = 0; k < columns.size(); ++k) {
        const bool last = k + 1 == columns.size();
        if (columns[k] == Column::NUMBER) {
            if (last) {
                format::parse_integer_field<FieldType::LAST>(reader, path, line);
            } else {
                format::parse_integer_field<FieldType::MIDDLE>(reader, path, line);
            }
        } else if (last) {
            format::parse_string_field<FieldType::LAST>(reader, path, line);
        } else {
            format::parse_string_field<FieldType::MIDDLE>(reader, path, line);
        }
    }
    throw Fault(Rule::malformed_line, path, AtLine{line});
}

// Gives the plain file's path for the fault about a copy that ends early: "sets.tsv.gz" becomes
// "sets.tsv". A path without the suffix, or one that is nothing but ".gz", comes back unchanged.
std::string plain_path_of(const std::string& path) {
    const std::string suffix = ".gz";
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return path.substr(0, path.size() - suffix.size());
    }
    return path;
}

}  // namespace

// Makes one pass over the declared lines: find the newline, cut the fields, check the count, call
// the visitor. line_bytes drives the loop and counts is read at the same index, so counts must be
// at least as long. copy_columns must not be empty and must end with a NUMBER.
Content visit_table(const char* bytes, size_t size, const std::string& path, const std::vector<Column>& copy_columns,
                    bool copy, const std::vector<unsigned long long>& line_bytes,
                    const std::vector<unsigned long long>& counts, streamkit::Worker& worker,
                    const TableVisitor& visit) {
    // The most the declared lines can take.
    size_t ceiling = 0;
    for (unsigned long long length : line_bytes) {
        ceiling = add_capped(ceiling, length);
        // Room for the newline and, in a copy, for the count column: a 30-byte line allows 30 + 1
        // + 21 = 52 bytes in a copy and 31 in a plain file. Without it the content could stop
        // before the last newline.
        ceiling = add_capped(ceiling, 1 + (copy ? count_column_bytes : 0));
    }
    std::vector<Column> columns = copy_columns;
    if (!copy) {
        columns.pop_back();
    }
    size_t text_columns = 0;
    size_t number_columns = 0;
    // Counted over the copy's columns even for a plain file, so that numbers keeps a slot for the
    // count its lines lack.
    for (Column column : copy_columns) {
        (column == Column::TEXT ? text_columns : number_columns) += 1;
    }
    std::vector<Span> texts(text_columns);
    std::vector<unsigned long long> numbers(number_columns);

    // If a check below throws, this object's destructor stops the inflating and waits for the
    // worker before the buffer goes away.
    BackgroundInflate inflater(bytes, size, ceiling, path, worker);
    const char* const data = inflater.data();
    size_t available = inflater.more_than(0);
    size_t at = 0;
    for (size_t line = 0; line < line_bytes.size(); ++line) {
        // The line's newline, waiting for the bytes to be inflated.
        const char* newline = nullptr;
        // Marks how far the search has come, so that a long line is not scanned again after each
        // wait. If a line starts at 100 and 150 bytes are there without a newline, the next search
        // starts at 150.
        size_t searched = at;
        while (true) {
            newline = static_cast<const char*>(std::memchr(data + searched, '\n', available - searched));
            if (newline != nullptr) {
                break;
            }
            searched = available;
            // Damaged data throws from here only when the bytes before it are used up, so complete
            // lines ahead of the damage have been visited by then.
            const size_t more = inflater.more_than(available);
            if (more == available) {
                break;
            }
            available = more;
        }
        if (newline == nullptr) {
            // No byte left means that the file has too few lines; leftover bytes are a line
            // without its newline, which the parsers refuse below.
            if (at == available) {
                if (!copy) {
                    throw Fault(Rule::lines_short_of_ranges, path, AtLine{line});
                }
                throw Fault(Rule::copy_ends_early, path, AtLine{line}, {plain_path_of(path)});
            }
            refuse_line(data + at, data + available, path, line, columns);
        }
        const char* const begin = data + at;
        const char* field = begin;
        size_t text = 0;
        size_t number = 0;
        for (size_t k = 0; k < columns.size(); ++k) {
            const bool last = k + 1 == columns.size();
            const char* stop = static_cast<const char*>(std::memchr(field, '\t', static_cast<size_t>(newline - field)));
            // Every field but the last must be followed by a tab and the last must not be. This
            // one test catches both a line with too few fields and one with too many.
            if (last != (stop == nullptr)) {
                refuse_line(begin, newline + 1, path, line, columns);
            }
            if (last) {
                stop = newline;
            }
            if (columns[k] == Column::NUMBER) {
                if (!format::canonical_decimal(field, stop, numbers[number])) {
                    refuse_line(begin, newline + 1, path, line, columns);
                }
                ++number;
            } else {
                if (std::memchr(field, '\0', static_cast<size_t>(stop - field)) != nullptr) {
                    nul_byte(path, line);
                }
                texts[text++] = Span{static_cast<size_t>(field - data), static_cast<size_t>(stop - field)};
            }
            field = stop + 1;
        }
        // The loop above filled all number slots but the last for a plain file, so number now
        // indexes the slot for the count. For a copy it has gone one past the count just read.
        if (!copy) {
            if (static_cast<unsigned long long>(newline - begin) != line_bytes[line]) {
                throw Fault(Rule::line_length_differs, path, AtLine{line});
            }
            numbers[number] = counts[line];
        } else if (numbers[number - 1] != counts[line]) {
            throw Fault(Rule::copy_count_differs, path, AtLine{line}, {"number"});
        }
        // The texts and numbers buffers are overwritten by the next line, so a visitor must copy
        // what it wants to keep.
        visit(line, data, texts.data(), numbers.data());
        at = static_cast<size_t>(newline - data) + 1;
    }
    return inflater.finish();
}

// Collects what visit_table() hands over line by line. Each visit appends exactly one row, so the
// space reserved from the declared line count is enough and row k starts at k times the column
// count.
Table decode_table(const char* bytes, size_t size, const std::string& path, const std::vector<Column>& copy_columns,
                   bool copy, const std::vector<unsigned long long>& line_bytes,
                   const std::vector<unsigned long long>& counts) {
    Table table;
    for (Column column : copy_columns) {
        (column == Column::TEXT ? table.text_columns : table.number_columns) += 1;
    }
    table.lines = line_bytes.size();
    table.texts.reserve(table.lines * table.text_columns);
    table.numbers.reserve(table.lines * table.number_columns);
    streamkit::Worker worker;
    table.content = visit_table(bytes, size, path, copy_columns, copy, line_bytes, counts, worker,
                                [&](size_t, const char*, const Span* texts, const unsigned long long* numbers) {
                                    table.texts.insert(table.texts.end(), texts, texts + table.text_columns);
                                    table.numbers.insert(table.numbers.end(), numbers,
                                                         numbers + table.number_columns);
                                });
    return table;
}

// Takes exactly one line from the block for each entry of lines. A block that runs out early or
// has bytes left after the last entry gives the same fault. Lines of 3 and 2 indices give ends {3,
// 5}.
IndexLists decode_index_lines(const char* block, size_t size, const std::vector<unsigned long long>& lines,
                              unsigned long long upper_bound, const std::string& path) {
    IndexLists lists;
    lists.ends.reserve(lines.size());
    streamkit::MemoryReader source(block, size);
    LineReader reader(source);
    for (size_t k = 0; k < lines.size(); ++k) {
        if (!reader.valid()) {
            throw Fault(Rule::lines_differ_from_ranges, path);
        }
        const size_t first = lists.values.size();
        format::read_index_line(reader, path, lines[k], lists.values);
        // Decodes in place only the values this line added. The pointer is taken after the read,
        // because appending may have moved the vector's storage.
        format::decode_index_deltas(lists.values.data() + first, lists.values.size() - first, upper_bound, path,
                                    lines[k]);
        lists.ends.push_back(lists.values.size());
    }
    if (reader.valid()) {
        throw Fault(Rule::lines_differ_from_ranges, path);
    }
    return lists;
}

RangeFile decode_range_file(const char* bytes, size_t size, const std::string& path, RangeLayout layout,
                            size_t ceiling) {
    RangeFile file;
    // The content is stored in the result before parsing, as the name spans refer to it. Content
    // over the smaller of the two bounds is an error, not a shortened list.
    file.content = inflate_bounded(bytes, size, std::min(deflate_ceiling(size), ceiling), Excess::FAIL, path);
    const char* text = file.content.data;
    const size_t length = file.content.size;
    if (layout == RangeLayout::PLAIN) {
        file.line_bytes = format::parse_ranges(text, length, path).line_bytes;
    } else if (layout == RangeLayout::SIZED) {
        format::RangesWithSizes ranges = format::parse_ranges_with_sizes(text, length, path);
        file.line_bytes = std::move(ranges.line_bytes);
        file.sizes = std::move(ranges.sizes);
    } else {
        format::NamedRanges ranges = format::parse_named_ranges(text, length, path);
        file.line_bytes = std::move(ranges.line_bytes);
        // The names are found again in the text, each line being its name,
        // a tab and its length, so that they need not be copied.
        file.names.reserve(file.line_bytes.size());
        // For "abc\t12\nde\t7\n" the first name is {0, 3}; its newline is at 6, so the second line
        // starts at 7 and its name is {7, 2}.
        size_t at = 0;
        for (size_t k = 0; k < ranges.names.size(); ++k) {
            const size_t name_length = ranges.names[k].size();
            if (name_length != 0 && std::memchr(text + at, '\0', name_length) != nullptr) {
                nul_byte(path, k);
            }
            file.names.push_back(Span{at, name_length});
            const char* newline = static_cast<const char*>(std::memchr(text + at, '\n', length - at));
            at = static_cast<size_t>(newline - text) + 1;
        }
    }
    return file;
}

namespace {

// Walks the lines of a gene-name file's inflated content, calling
// on_name(offset, length) for each name of a line and then on_end() once
// per line. Every line must end with a newline; a line holding a NUL byte
// is refused, at the first such line. on_name returns whether to go on
// with the line's other names (the line is checked whole either way).
template <typename OnName, typename OnEnd>
void walk_gene_lines(const Content& content, const std::string& path, OnName on_name, OnEnd on_end) {
    const char* const data = content.data;
    const char* const end = data + content.size;
    const char* at = data;
    unsigned long long line = 0;
    while (at < end) {
        const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (newline == nullptr) {
            format::throw_field_error(Rule::field_no_newline, path, line);
        }
        if (std::memchr(at, '\0', static_cast<size_t>(newline - at)) != nullptr) {
            nul_byte(path, line);
        }
        const char* field = at;
        // An empty line does not enter this loop, so it yields no name but still reaches on_end(),
        // which keeps entry k matched to line k.
        while (field < newline) {
            const char* tab = static_cast<const char*>(std::memchr(field, '\t', static_cast<size_t>(newline - field)));
            const char* stop = tab == nullptr ? newline : tab;
            if (!on_name(static_cast<size_t>(field - data), static_cast<size_t>(stop - field))) {
                break;
            }
            field = stop + 1;
        }
        on_end();
        at = newline + 1;
        ++line;
    }
}

size_t count_newlines(const char* data, size_t size) {
    size_t count = 0;
    const char* const end = data + size;
    for (const char* at = data; (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr;
         ++at) {
        ++count;
    }
    return count;
}

Content inflate_gene_file(const char* bytes, size_t size, const std::string& path, size_t ceiling) {
    return inflate_bounded(bytes, size, std::min(deflate_ceiling(size), ceiling), Excess::FAIL, path);
}

}  // namespace

// Counts newlines without checking what the lines say, unless the last one is unfinished. Empty
// content gives 0.
size_t count_range_lines(const char* bytes, size_t size, const std::string& path, size_t ceiling) {
    const Content content =
        inflate_bounded(bytes, size, std::min(deflate_ceiling(size), ceiling), Excess::FAIL, path);
    if (content.size > 0 && content.data[content.size - 1] != '\n') {
        // A last line without its newline: the parser names the fault.
        return format::parse_ranges(content.data, content.size, path).line_bytes.size();
    }
    return count_newlines(content.data, content.size);
}

GeneNames decode_gene_names(const char* bytes, size_t size, const std::string& path, size_t ceiling) {
    GeneNames genes;
    genes.content = inflate_gene_file(bytes, size, path, ceiling);
    // ends takes the running total of names after each line: genes with 2, 0 and 1 names give {2,
    // 2, 3}, so an empty line repeats the previous end.
    walk_gene_lines(
        genes.content, path,
        [&](size_t offset, size_t length) {
            genes.names.push_back(Span{offset, length});
            return true;
        },
        [&]() { genes.ends.push_back(genes.names.size()); });
    return genes;
}

FirstNames decode_first_names(const char* bytes, size_t size, const std::string& path, size_t ceiling) {
    FirstNames genes;
    genes.content = inflate_gene_file(bytes, size, path, ceiling);
    genes.first.reserve(count_newlines(genes.content.data, genes.content.size));
    // Must be back at no_name when a line starts, or an empty line would record the previous
    // gene's name. Returning false after the first name skips the others, while the walk has
    // already checked the whole line for NUL bytes.
    Span first = no_name;
    walk_gene_lines(
        genes.content, path,
        [&](size_t offset, size_t length) {
            first = Span{offset, length};
            return false;
        },
        [&]() {
            genes.first.push_back(first);
            first = no_name;
        });
    return genes;
}

}  // namespace reader
}  // namespace tarvo
