// The reader's record decoders over raw bytes, as they come from a file or a
// server: every input must decode or throw std::runtime_error, never read
// outside its bytes or hand back what breaks the format.
//
// Bytes before the payload:
//   selector  bits 0-2 the decoder (collections, sets, index lines, the
//             three range layouts, gene names, bounded inflating); bit 3
//             gzip the payload first; bit 4 cut the gzip copy short; bit 5
//             read a table as a plain file.
//   lines     the number of lines declared (tables, index lines).
//   bound     an upper bound for indices, or an inflating ceiling.
// What a decoder gives back is checked against the format: spans inside the
// content, indices strictly increasing below the bound, one list per line.
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "streamkit/inflater.hpp"
#include "tarvo/reader/inflate.hpp"
#include "tarvo/reader/record_decoders.hpp"

namespace reader = tarvo::reader;

using fuzz_support::require;

namespace {

void check_spans(const reader::Content& content, const std::vector<reader::Span>& spans) {
    for (const reader::Span& span : spans) {
        require(span.offset <= content.size && span.length <= content.size - span.offset, "span outside content");
        const char* text = content.data + span.offset;
        require(std::memchr(text, '\t', span.length) == nullptr, "tab in a field");
        require(std::memchr(text, '\n', span.length) == nullptr, "newline in a field");
        require(std::memchr(text, '\0', span.length) == nullptr, "NUL in a field");
    }
}

// Plausible line lengths for a table payload: its lines' lengths less the
// count column, so that well-formed inputs get far.
std::vector<unsigned long long> declared_lengths(const std::string& text, size_t lines) {
    std::vector<unsigned long long> lengths;
    size_t start = 0;
    while (lengths.size() < lines) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lengths.push_back(0);
            continue;
        }
        size_t tab = text.rfind('\t', end);
        lengths.push_back(tab != std::string::npos && tab >= start ? tab - start : end - start);
        start = end + 1;
    }
    return lengths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz_support::max_input) {
        return 0;
    }
    fuzz_support::Cursor cursor(data, size);
    const uint8_t selector = cursor.byte();
    const size_t lines = cursor.byte() % 16;
    const uint32_t bound = cursor.u32() % 100000;
    const std::string payload = cursor.rest();
    std::string bytes = payload;
    if (selector & 8) {
        bytes = fuzz_support::gzip(payload);
        if (selector & 16) {
            bytes.resize(bytes.size() / 2);
        }
    }
    try {
        switch (selector & 7) {
        case 0:
        case 1: {
            const bool collections = (selector & 7) == 0;
            const std::vector<unsigned long long> lengths = declared_lengths(payload, lines);
            std::vector<unsigned long long> counts(lines, 0);
            reader::Table table = reader::decode_table(
                bytes.data(), bytes.size(), "t.gz", collections ? reader::collections_copy : reader::sets_copy,
                (selector & 32) == 0, lengths, counts);
            require(table.lines == lines, "table line count");
            require(table.texts.size() == lines * table.text_columns, "table text count");
            require(table.numbers.size() == lines * table.number_columns, "table number count");
            check_spans(table.content, table.texts);
            break;
        }
        case 2: {
            std::vector<unsigned long long> numbers(lines);
            for (size_t k = 0; k < lines; ++k) {
                numbers[k] = k * 3;
            }
            reader::IndexLists lists = reader::decode_index_lines(payload.data(), payload.size(), numbers, bound, "i");
            require(lists.ends.size() == lines, "one list per line");
            size_t begin = 0;
            for (size_t end : lists.ends) {
                require(end >= begin && end <= lists.values.size(), "list ends out of order");
                for (size_t i = begin; i < end; ++i) {
                    require(lists.values[i] < bound, "index past the bound");
                    require(i == begin || lists.values[i] > lists.values[i - 1], "indices not increasing");
                }
                begin = end;
            }
            break;
        }
        case 3:
        case 4:
        case 5: {
            const reader::RangeLayout layout = (selector & 7) == 3   ? reader::RangeLayout::PLAIN
                                                : (selector & 7) == 4 ? reader::RangeLayout::NAMED
                                                                      : reader::RangeLayout::SIZED;
            reader::RangeFile file = reader::decode_range_file(bytes.data(), bytes.size(), "r", layout);
            // Counting the lines alone gives as many as the decoder read.
            require(reader::count_range_lines(bytes.data(), bytes.size(), "r") == file.line_bytes.size(),
                    "counted lines differ from decoded ones");
            if (layout == reader::RangeLayout::NAMED) {
                require(file.names.size() == file.line_bytes.size(), "one name per line");
                check_spans(file.content, file.names);
            }
            if (layout == reader::RangeLayout::SIZED) {
                require(file.sizes.size() == file.line_bytes.size(), "one size per line");
            }
            break;
        }
        case 6: {
            std::string fault;
            std::vector<std::string> firsts;
            try {
                reader::GeneNames genes = reader::decode_gene_names(bytes.data(), bytes.size(), "g");
                check_spans(genes.content, genes.names);
                size_t begin = 0;
                for (size_t end : genes.ends) {
                    require(end >= begin && end <= genes.names.size(), "gene ends out of order");
                    if (end > begin) {
                        const reader::Span& name = genes.names[begin];
                        firsts.push_back("[" + std::string(genes.content.data + name.offset, name.length));
                    } else {
                        firsts.push_back("-");
                    }
                    begin = end;
                }
            } catch (const std::runtime_error& e) {
                fault = e.what();
            }
            // The first names alone: the same names, or the same fault.
            try {
                reader::FirstNames genes = reader::decode_first_names(bytes.data(), bytes.size(), "g");
                require(fault.empty(), "first names decoded where the names fail");
                require(genes.first.size() == firsts.size(), "one first name per gene");
                for (size_t k = 0; k < firsts.size(); ++k) {
                    const reader::Span& name = genes.first[k];
                    const bool none = name.offset == reader::no_name.offset;
                    if (!none) {
                        require(name.offset <= genes.content.size && name.length <= genes.content.size - name.offset,
                                "first name out of bounds");
                    }
                    require((none ? "-" : "[" + std::string(genes.content.data + name.offset, name.length)) == firsts[k],
                            "first name differs");
                }
            } catch (const std::runtime_error& e) {
                require(fault == e.what(), "first names fail differently");
            }
            if (!fault.empty()) {
                throw std::runtime_error(fault);
            }
            break;
        }
        default: {
            const reader::Excess excess = (selector & 16) ? reader::Excess::STOP : reader::Excess::FAIL;
            // zlib alone is the reference: the fast inflater, where built
            // in, must give the same bytes or the same message.
            std::string reference;
            try {
                streamkit::ZlibOnlyScope zlib_alone;
                const reader::Content alone = reader::inflate_bounded(bytes.data(), bytes.size(), bound, excess, "z");
                reference.assign(alone.data, alone.size);
            } catch (const std::runtime_error& e) {
                reference = std::string("!") + e.what();
            }
            std::string seen;
            try {
                const reader::Content fast = reader::inflate_bounded(bytes.data(), bytes.size(), bound, excess, "z");
                seen.assign(fast.data, fast.size);
            } catch (const std::runtime_error& e) {
                seen = std::string("!") + e.what();
            }
            require(seen == reference, "the fast inflater and zlib differ");
            reader::Content content = reader::inflate_bounded(bytes.data(), bytes.size(), bound, excess, "z");
            require(content.size <= bound, "inflated past the ceiling");
            if (!(selector & 16) && (selector & 8) && payload.size() <= bound) {
                require(std::string(content.data, content.size) == payload, "gzip round trip");
            }
            break;
        }
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
