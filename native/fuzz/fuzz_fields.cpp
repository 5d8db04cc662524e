// Field parsers and range loaders.
//
// First byte, low two bits: 0 runs the field parsers over a MemoryReader,
// 1 to 3 run load_ranges, load_named_ranges or load_ranges_with_sizes on a
// file holding the rest of the input.
//
// Parsers: the next two bytes give a cycle of up to five parser calls
// (string or integer, LAST, MIDDLE or ANY), repeated line after line. The
// same calls run twice, with a 65536-byte buffer and with a tiny one, and
// must give the same transcript; each call must succeed exactly when a
// reference reading of the bytes says the field is well formed, and then
// return exactly those bytes (or their value).
//
// Loaders: two more bytes, flags and cut. The file is written plain, as one
// gzip member, as two members, or as a gzip member cut at cut/256 of its
// length (flags bits 0-1); bit 3 sets a line limit of bits 4-7; bit 2 (with
// an uncut file) keeps at most cut & 7 lines, and with cut & 8 also stops
// reading there. (The chunk
// boundaries are the parsers' half's business: files past 64 KiB would cost
// most of the run under the sanitizers.)
// Unless the gzip stream is cut, the loader must accept exactly the contents
// that a reference reading accepts and return exactly their fields.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "streamkit/buffered_reader.hpp"
#include "streamkit/reader.hpp"
#include "tarvo/format/field_parsing.hpp"
#include "tarvo/format/range_loaders.hpp"

using fuzz_support::fail;
using fuzz_support::require;
using tarvo::format::FieldType;

namespace {

bool is_digits(const std::string& text) {
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A canonical unsigned 64-bit decimal.
bool canonical_integer(const std::string& text, unsigned long long& value) {
    if (text.empty() || !is_digits(text) || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    if (text.size() > 20 || (text.size() == 20 && text > "18446744073709551615")) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

// ---- Parsers over memory -------------------------------------------------

struct Op {
    bool integer;
    FieldType type;
};

// Reference reading of one field starting at from: the field's text and its
// terminator, or false when the parser must fail there.
bool reference_field(const std::string& data, size_t from, Op op, std::string& text, char& terminator) {
    size_t end = data.find_first_of("\t\n", from);
    if (end == std::string::npos) {
        return false;
    }
    terminator = data[end];
    if ((op.type == FieldType::LAST && terminator != '\n') || (op.type == FieldType::MIDDLE && terminator != '\t')) {
        return false;
    }
    text = data.substr(from, end - from);
    unsigned long long ignored;
    return !op.integer || canonical_integer(text, ignored);
}

template<FieldType F, class Reader>
void run_op(Reader& reader, bool integer, std::string& text, bool& newline) {
    const std::string path = "mem";
    if (integer) {
        auto value = tarvo::format::parse_integer_field<F>(reader, path, 0);
        if constexpr (F == FieldType::ANY) {
            text = std::to_string(value.first);
            newline = value.second;
        } else {
            text = std::to_string(value);
            newline = F == FieldType::LAST;
        }
    } else {
        auto value = tarvo::format::parse_string_field<F>(reader, path, 0);
        if constexpr (F == FieldType::ANY) {
            text = value.first;
            newline = value.second;
        } else {
            text = value;
            newline = F == FieldType::LAST;
        }
    }
}

std::string run_parsers(const std::string& data, const std::vector<Op>& cycle, size_t buffer_size) {
    streamkit::MemoryReader source(data.data(), data.size());
    streamkit::BufferedReader<streamkit::MemoryReader> reader(source, buffer_size);
    std::string transcript;
    while (reader.valid()) {
        for (const Op& op : cycle) {
            const size_t before = reader.position();
            std::string text;
            char terminator = 0;
            const bool well_formed = reference_field(data, before, op, text, terminator);
            std::string got;
            bool newline = false;
            try {
                switch (op.type) {
                    case FieldType::LAST: run_op<FieldType::LAST>(reader, op.integer, got, newline); break;
                    case FieldType::MIDDLE: run_op<FieldType::MIDDLE>(reader, op.integer, got, newline); break;
                    case FieldType::ANY: run_op<FieldType::ANY>(reader, op.integer, got, newline); break;
                }
            } catch (const std::runtime_error& e) {
                require(!well_formed, "parser rejected a well-formed field at " + std::to_string(before));
                return transcript + "error: " + e.what();
            }
            require(well_formed, "parser accepted a malformed field at " + std::to_string(before));
            require(got == text, "parser returned other bytes than the field's");
            require(newline == (terminator == '\n'), "parser reported the wrong terminator");
            require(reader.position() == before + text.size() + 1,
                    "parser consumed other than the field and its terminator");
            require(reader.valid() == (before + text.size() + 1 < data.size()), "reader's end disagrees with the data");
            transcript += got;
            transcript += newline ? '\n' : '\t';
        }
    }
    return transcript;
}

void fuzz_parsers(uint8_t selector, fuzz_support::Cursor& input) {
    const uint16_t code = static_cast<uint16_t>(input.byte() << 8 | input.byte());
    const size_t length = 1 + (selector >> 2) % 5;
    std::vector<Op> cycle;
    static const FieldType types[] = {FieldType::LAST, FieldType::MIDDLE, FieldType::ANY};
    for (size_t i = 0; i < length; ++i) {
        unsigned op = (code >> (3 * i)) & 7u;
        op %= 6;
        cycle.push_back({op >= 3, types[op % 3]});
    }
    const size_t small = 1 + (selector >> 5);
    const std::string data = input.rest();
    std::string whole = run_parsers(data, cycle, streamkit::default_buffer_size);
    std::string pieces = run_parsers(data, cycle, small);
    require(whole == pieces, "transcript depends on the buffer size");
}

// ---- Loaders through a file ----------------------------------------------

enum class Layout { plain = 1, named = 2, sized = 3 };

struct Loaded {
    std::vector<std::string> names;
    std::vector<unsigned long long> line_bytes;
    std::vector<unsigned long long> sizes;
};

// Reference reading of a range file's text, up to `read` lines; `lines`
// counts the lines read.
bool reference_load(const std::string& text, Layout layout, unsigned long long max_lines, unsigned long long read,
                    Loaded& out, unsigned long long& lines) {
    lines = 0;
    if (text.empty()) {
        return true;
    }
    size_t start = 0;
    while (start < text.size() && lines < read) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            return false;
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t tab = line.find('\t');
        unsigned long long a = 0, b = 0;
        if (layout == Layout::plain) {
            if (!canonical_integer(line, a)) {
                return false;
            }
            out.line_bytes.push_back(a);
        } else {
            if (tab == std::string::npos) {
                return false;
            }
            std::string first = line.substr(0, tab);
            std::string second = line.substr(tab + 1);
            if (layout == Layout::named) {
                if (!canonical_integer(second, b)) {
                    return false;
                }
                out.names.push_back(first);
                out.line_bytes.push_back(b);
            } else {
                if (!canonical_integer(first, a) || !canonical_integer(second, b)) {
                    return false;
                }
                out.line_bytes.push_back(a);
                out.sizes.push_back(b);
            }
        }
        if (lines == max_lines) {
            return false;
        }
        ++lines;
    }
    unsigned long long sum = 0;
    for (unsigned long long length : out.line_bytes) {
        if (length >= ~sum) {
            return false;
        }
        sum += length + 1;
    }
    return true;
}

void fuzz_loader(uint8_t selector, fuzz_support::Cursor& input) {
    const Layout layout = static_cast<Layout>(selector & 3u);
    const uint8_t flags = input.byte();
    const uint8_t cut = input.byte();
    const std::string text = input.rest();
    std::string file;
    bool knowable = true;
    switch (flags & 3u) {
        case 0: file = text; knowable = fuzz_support::reads_as_plain(text); break;
        case 1: file = fuzz_support::gzip(text); break;
        case 2: file = fuzz_support::gzip(text.substr(0, text.size() / 2)) + fuzz_support::gzip(text.substr(text.size() / 2)); break;
        case 3: {
            file = fuzz_support::gzip(text);
            file.resize(file.size() * cut / 256);
            knowable = false;
            break;
        }
    }
    tarvo::format::RangeLimits limits;
    if (flags & 8u) {
        limits.max_lines = flags >> 4;
    }
    if ((flags & 4u) && (flags & 3u) != 3) {
        limits.keep = cut & 7u;
        if (cut & 8u) {
            limits.read = limits.keep;
        }
    }
    const std::string path = fuzz_support::scratch_file("ranges.gz");
    fuzz_support::write_file(path, file);

    Loaded got;
    unsigned long long lines = 0;
    bool accepted = true;
    std::string message;
    {
        fuzz_support::DescriptorGuard guard;
        try {
            switch (layout) {
                case Layout::plain: {
                    auto r = tarvo::format::load_ranges(path, fuzz_support::worker(), limits);
                    got.line_bytes = r.line_bytes;
                    lines = r.lines;
                    break;
                }
                case Layout::named: {
                    auto r = tarvo::format::load_named_ranges(path, fuzz_support::worker(), limits);
                    lines = r.lines;
                    got.names = r.names;
                    got.line_bytes = r.line_bytes;
                    require(r.names.size() == r.line_bytes.size(), "named ranges of unequal length");
                    break;
                }
                case Layout::sized: {
                    auto r = tarvo::format::load_ranges_with_sizes(path, fuzz_support::worker(), limits);
                    lines = r.lines;
                    got.line_bytes = r.line_bytes;
                    got.sizes = r.sizes;
                    require(r.sizes.size() == r.line_bytes.size(), "sized ranges of unequal length");
                    break;
                }
            }
        } catch (const std::runtime_error& e) {
            accepted = false;
            message = e.what();
        }
    }
    if (!knowable) {
        return;
    }
    Loaded expected;
    unsigned long long expected_lines = 0;
    const bool well_formed =
        reference_load(text, layout, limits.max_lines.value_or(layout == Layout::plain ? 18446744073709551615ULL
                                                                                        : 4294967295ULL),
                       limits.read, expected, expected_lines);
    require(accepted == well_formed, accepted ? "loader accepted a malformed file" : "loader rejected a well-formed file: " + message);
    if (accepted) {
        require(lines == expected_lines, "loader counted other lines than the file holds");
        const auto keep = [&](auto& values) {
            if (values.size() > limits.keep) {
                values.resize(static_cast<size_t>(limits.keep));
            }
        };
        keep(expected.names);
        keep(expected.line_bytes);
        keep(expected.sizes);
        require(got.line_bytes == expected.line_bytes && got.names == expected.names && got.sizes == expected.sizes,
                "loader returned other values than the file holds");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz_support::max_input) {
        return 0;
    }
    fuzz_support::Cursor input(data, size);
    const uint8_t selector = input.byte();
    if ((selector & 3u) == 0) {
        fuzz_parsers(selector, input);
    } else {
        fuzz_loader(selector, input);
    }
    return 0;
}
