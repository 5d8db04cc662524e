// The GMT reader against a reference reading of the same bytes: lines split
// at LF, CR LF and CR as R's readLines() splits them, empty lines skipped,
// fields split at tabs. Both must agree on every set, or on the line at
// fault; gathering the sets read (twice, as two files) must keep the first
// set of each name and list its distinct identifiers in line order. The bytes are read from memory, and once more from a file, plain
// and gzip-compressed, where the result must be the same and no descriptor
// may stay open.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "streamkit/reader.hpp"
#include "tarvo/gmt/gmt_reader.hpp"

using fuzz_support::require;
using tarvo::gmt::GmtError;
using tarvo::gmt::GmtSets;

namespace {

// One reading of a GMT file, held flat: names, descriptions and sizes have one entry per set,
// while ids runs through all sets in file order, so sizes[i] tells how many of the next ids belong
// to set i. When fault is not empty, the lists hold only the sets before the faulty line.
struct Reference {
    std::vector<std::string> names, descriptions, ids;
    std::vector<size_t> sizes;
    std::string fault;  // "line N" of the first faulty line
};

Reference reference(const std::string& bytes) {
    Reference result;
    std::vector<std::string> lines;
    std::string line;
    // Tells an unterminated last line from the end of a terminated one: "a\tb" and "a\tb\n" both
    // give one line.
    bool open = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
            open = false;
            // CR LF is a single line end. Without the skip, its LF would add an empty line and
            // shift every later line number.
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            }
        } else {
            line += c;
            open = true;
        }
    }
    if (open) {
        lines.push_back(line);
    }
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& text = lines[n];
        // Empty lines yield no set but still count towards the number in a fault, as n runs over
        // all lines.
        if (text.empty()) {
            continue;
        }
        // The tab demanded here guarantees at least two fields, so fields[1] exists below.
        if (text.find('\0') != std::string::npos || text.find('\t') == std::string::npos) {
            result.fault = "line " + std::to_string(n + 1) + " of ";
            return result;
        }
        std::vector<std::string> fields;
        size_t start = 0;
        // Empty fields are kept at this stage: "s\td\t\tg" splits into "s", "d", "" and "g".
        while (true) {
            const size_t tab = text.find('\t', start);
            fields.push_back(text.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        result.names.push_back(fields[0]);
        result.descriptions.push_back(fields[1]);
        size_t size = 0;
        for (size_t k = 2; k < fields.size(); ++k) {
            // Empty identifiers are neither stored nor counted, so a set may have size 0. Repeated
            // ones stay.
            if (!fields[k].empty()) {
                result.ids.push_back(fields[k]);
                ++size;
            }
        }
        result.sizes.push_back(size);
    }
    return result;
}

std::vector<std::string> texts(const GmtSets& sets, const std::vector<tarvo::gmt::FieldSpan>& spans) {
    std::vector<std::string> result;
    for (const auto& span : spans) {
        // substr would silently shorten a span that starts inside the bytes but runs past their
        // end, so the bounds are checked first.
        require(span.offset + span.size <= sets.bytes.size(), "a field outside the bytes kept");
        result.push_back(sets.bytes.substr(span.offset, span.size));
    }
    return result;
}

// A null sets means the reader refused the input, with fault as its message; how names the route
// in failure texts.
void compare(const Reference& expected, const GmtSets* sets, const std::string& fault, const char* how) {
    if (!expected.fault.empty()) {
        require(sets == nullptr, std::string(how) + ": a faulty line was accepted");
        // Only the start of the message is fixed; what follows the line number is free.
        require(fault.compare(0, expected.fault.size(), expected.fault) == 0,
                std::string(how) + ": the fault names another line: " + fault);
        return;
    }
    require(sets != nullptr, std::string(how) + ": refused: " + fault);
    require(texts(*sets, sets->names) == expected.names, std::string(how) + ": names differ");
    require(texts(*sets, sets->descriptions) == expected.descriptions, std::string(how) + ": descriptions differ");
    require(texts(*sets, sets->ids) == expected.ids, std::string(how) + ": identifiers differ");
    require(sets->sizes == expected.sizes, std::string(how) + ": sizes differ");
}

// Expects the result of gathering the same sets twice: index i is a set of the first file, n + i
// its repeat in the second. No repeat may be kept, because its name has already occurred.
void check_gathered(const Reference& read, const tarvo::gmt::GmtGathered& gathered) {
    const size_t n = read.names.size();
    require(gathered.file_of.size() == 2 * n && gathered.kept.size() == 2 * n, "gathered: wrong number of sets");
    std::set<std::string> names;
    std::set<std::string> universe;
    std::vector<std::vector<std::string>> kept_lists;
    size_t id = 0;
    for (size_t i = 0; i < n; ++i) {
        const bool kept = names.insert(read.names[i]).second;
        require(gathered.kept[i] == kept && !gathered.kept[n + i] && gathered.file_of[i] == 0 &&
                    gathered.file_of[n + i] == 1,
                "gathered: wrong sets kept");
        std::vector<std::string> list;
        // id advances over the identifiers of dropped sets too; otherwise the next kept set would
        // start at the wrong place in read.ids.
        for (size_t k = 0; k < read.sizes[i]; ++k, ++id) {
            // The search keeps first occurrences in line order: g2, g1, g2 becomes g2, g1.
            if (kept && std::find(list.begin(), list.end(), read.ids[id]) == list.end()) {
                list.push_back(read.ids[id]);
                universe.insert(read.ids[id]);
            }
        }
        if (kept) {
            kept_lists.push_back(list);
        }
    }
    // The genes must be the distinct identifiers of kept sets alone, in the sorted order of
    // std::set.
    require(gathered.genes == std::vector<std::string>(universe.begin(), universe.end()), "gathered: wrong genes");
    require(gathered.sizes.size() == kept_lists.size(), "gathered: wrong number of sizes");
    size_t at = 0;
    for (size_t s = 0; s < kept_lists.size(); ++s) {
        require(gathered.sizes[s] == static_cast<int>(kept_lists[s].size()), "gathered: wrong size");
        for (const std::string& gene : kept_lists[s]) {
            // set_genes holds zero-based positions in genes, set after set. Kept sets {b, a} and
            // {b} give genes a, b, sizes 2, 1 and set_genes 1, 0, 1.
            require(at < gathered.set_genes.size() && gathered.genes[gathered.set_genes[at]] == gene,
                    "gathered: wrong genes of a set");
            ++at;
        }
    }
    require(at == gathered.set_genes.size(), "gathered: genes left over");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz_support::max_input) {
        return 0;
    }
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Reference expected = reference(bytes);

    streamkit::MemoryReader source(data, size);
    try {
        const GmtSets sets = tarvo::gmt::read_gmt(source, "x.gmt", ~0ULL);
        compare(expected, &sets, "", "memory");
        check_gathered(expected, tarvo::gmt::gather_gmt_sets({sets, sets}));
    } catch (const GmtError& error) {
        // An error thrown while gathering would land here as well, and fail as a refusal when the
        // reference found no fault.
        compare(expected, nullptr, error.what(), "memory");
    }

    const std::string plain = fuzz_support::scratch_file("x.gmt");
    const std::string gzipped = fuzz_support::scratch_file("x.gmt.gz");
    fuzz_support::write_file(plain, bytes);
    fuzz_support::write_file(gzipped, fuzz_support::gzip(bytes));
    for (const std::string& path : {plain, gzipped}) {
        // A file starting like bzip2 or xz is left to R; so is every file
        // zlib would take for gzip but is not.
        if (path == plain && !fuzz_support::reads_as_plain(bytes)) {
            continue;
        }
        // Declared inside the loop and before the try block, so it outlives the reader's result
        // and ends with each path, even on continue.
        fuzz_support::DescriptorGuard guard;
        try {
            const GmtSets sets = tarvo::gmt::read_gmt_file(path, "x.gmt", ~0ULL);
            // A result that names a compression is not compared with the reference.
            if (!sets.compression.empty()) {
                continue;
            }
            compare(expected, &sets, "", "file");
        } catch (const GmtError& error) {
            compare(expected, nullptr, error.what(), "file");
        }
    }
    return 0;
}
