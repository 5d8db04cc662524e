// Index-list files: check_indices on a plain file holding the input's
// payload, with line lengths derived from the payload and, with gzip
// comparison, a copy derived from it.
//
// Bytes before the payload:
//   selector  bit 0 compare the gzip copy; bits 1-2 how the copy is made
//             (gzip of the payload, the payload as plain bytes, a cut gzip
//             member, gzip of the payload with one byte changed); bits 3-4
//             how the line lengths are perturbed (exact, last one dropped,
//             one added, one changed); bit 5 the callback throws at line
//             `pick`; bit 6 the set2gene/gene2set round trip through the
//             gene table instead of a plain callback.
//   bound     the upper bound: one of a few edge values, or a small number.
//   pick      a line or byte index for the perturbations.
// When the outcome is knowable, check_indices must accept exactly what a
// reference reading accepts and hand the callback exactly the decoded lists.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "tarvo/format/database_files.hpp"
#include "tarvo/validator/index_lists.hpp"

using fuzz_support::require;
using List = std::vector<unsigned long long>;

namespace {

struct CallbackThrow : std::runtime_error {
    CallbackThrow() : std::runtime_error("callback refused the line") {}
};

bool canonical_integer(const std::string& text, unsigned long long& value) {
    if (text.empty() || (text.size() > 1 && text[0] == '0') || text.size() > 20 ||
        (text.size() == 20 && text > "18446744073709551615")) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    value = std::stoull(text);
    return true;
}

// Byte lengths of the payload's lines, the unterminated tail included.
List line_lengths(const std::string& payload) {
    List lengths;
    size_t start = 0;
    while (start < payload.size()) {
        size_t end = payload.find('\n', start);
        if (end == std::string::npos) {
            lengths.push_back(payload.size() - start);
            break;
        }
        lengths.push_back(end - start);
        start = end + 1;
    }
    return lengths;
}

// Reference reading: the decoded lists, or false when check_indices must
// refuse the payload (copy and callback aside).
bool reference_lists(const std::string& payload, unsigned long long bound, const List& lengths,
                     std::vector<List>& lists) {
    if (!payload.empty() && payload.back() != '\n') {
        return false;
    }
    for (size_t start = 0; start < payload.size();) {
        size_t end = payload.find('\n', start);
        std::string line = payload.substr(start, end - start);
        start = end + 1;
        List list;
        unsigned long long running = 0;
        for (size_t from = 0; !line.empty();) {
            size_t tab = line.find('\t', from);
            unsigned long long value;
            if (!canonical_integer(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from),
                                   value)) {
                return false;
            }
            if (list.empty()) {
                if (value >= bound) {
                    return false;
                }
                running = value;
            } else {
                if (value == 0 || value >= bound - running) {
                    return false;
                }
                running += value;
            }
            list.push_back(running);
            if (tab == std::string::npos) {
                break;
            }
            from = tab + 1;
        }
        if (lists.size() >= lengths.size() || lengths[lists.size()] != line.size()) {
            return false;
        }
        lists.push_back(list);
    }
    return lists.size() == lengths.size();
}

std::string encode(const std::vector<List>& lists) {
    std::string text;
    for (const List& list : lists) {
        for (size_t k = 0; k < list.size(); ++k) {
            if (k > 0) {
                text += '\t';
            }
            text += std::to_string(k == 0 ? list[k] : list[k] - list[k - 1]);
        }
        text += '\n';
    }
    return text;
}

template<bool compare_gzip, class Callback>
bool run_check(const std::string& path, unsigned long long bound, const List& lengths, Callback callback,
               std::string& message) {
    fuzz_support::DescriptorGuard guard;
    try {
        tarvo::validator::check_indices(path, compare_gzip, bound, lengths, fuzz_support::worker(), callback);
        return true;
    } catch (const std::runtime_error& e) {
        message = e.what();
        return false;
    }
}

// set2gene.tsv holds the payload; its sizes come from the payload (one
// changed when bit 7 of pick is set); then gene2set.tsv is written as the
// inverse of what was accepted (one gene's list changed when bit 6 of pick is
// set) and checked against the gene table.
void gene_table_round_trip(const std::string& payload, unsigned long long num_genes, uint8_t pick) {
    const std::string set2gene = fuzz_support::scratch_file(tarvo::format::file_name(tarvo::format::TextFile::SET_GENES));
    fuzz_support::write_file(set2gene, payload);
    fuzz_support::write_file(set2gene + ".gz", fuzz_support::gzip(payload));
    const List lengths = line_lengths(payload);
    List sizes;
    for (size_t start = 0; start < payload.size();) {
        size_t end = payload.find('\n', start);
        if (end == std::string::npos) {
            end = payload.size();
        }
        std::string line = payload.substr(start, end - start);
        sizes.push_back(line.empty() ? 0 : 1 + std::count(line.begin(), line.end(), '\t'));
        start = end + 1;
    }
    const bool wrong_size = (pick & 0x80u) && !sizes.empty();
    if (wrong_size) {
        sizes[pick % sizes.size()] += 1;
    }

    tarvo::validator::GeneTable table(num_genes);
    std::vector<List> seen;
    std::string message;
    tarvo::validator::SetSizeCheckAndFill fill(sizes, table, set2gene);
    const bool accepted = run_check<true>(
        set2gene, num_genes, lengths,
        [&](unsigned long long set, const List& genes) {
            fill(set, genes);
            seen.push_back(genes);
        },
        message);
    std::vector<List> expected;
    const bool well_formed = reference_lists(payload, num_genes, lengths, expected) && !wrong_size;
    require(accepted == well_formed, accepted ? "set2gene accepted" : "set2gene refused: " + message);
    if (!accepted) {
        return;
    }
    require(seen == expected, "set2gene lists differ from the payload's");

    std::vector<List> inverse(num_genes);
    for (size_t set = 0; set < seen.size(); ++set) {
        for (unsigned long long gene : seen[set]) {
            inverse[gene].push_back(set);
        }
    }
    for (unsigned long long gene = 0; gene < num_genes; ++gene) {
        require(table.sets_of(gene) == inverse[gene], "gene table differs from the inverse of set2gene");
    }
    const bool changed = (pick & 0x40u) && num_genes > 0;
    if (changed) {
        List& list = inverse[pick % num_genes];
        if (list.empty()) {
            list.push_back(seen.size());  // a set that does not exist
        } else {
            list.pop_back();
        }
    }
    const std::string gene2set = fuzz_support::scratch_file(tarvo::format::file_name(tarvo::format::TextFile::GENE_SETS));
    const std::string text = encode(inverse);
    fuzz_support::write_file(gene2set, text);
    fuzz_support::write_file(gene2set + ".gz", fuzz_support::gzip(text));
    const bool inverse_accepted =
        run_check<true>(gene2set, seen.size() + 1, line_lengths(text), tarvo::validator::GeneTableCheck(table, gene2set), message);
    require(inverse_accepted == !changed, inverse_accepted ? "changed gene2set accepted" : "gene2set refused: " + message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzz_support::max_input) {
        return 0;
    }
    fuzz_support::Cursor input(data, size);
    const uint8_t selector = input.byte();
    const uint8_t bound_byte = input.byte();
    const uint8_t pick = input.byte();
    const std::string payload = input.rest();

    static const unsigned long long edges[] = {0ULL, 1ULL, 2ULL, 3ULL, 7ULL, 4294967296ULL, 9223372036854775808ULL,
                                               18446744073709551614ULL, 18446744073709551615ULL};
    unsigned long long bound = bound_byte < 128 ? edges[bound_byte % 9] : bound_byte - 128;

    if (selector & 0x40u) {
        // The gene table keeps one list per gene up to the greatest gene
        // seen, so the gene count stays small here.
        gene_table_round_trip(payload, bound_byte % 128, pick);
        return 0;
    }

    const bool compare_gzip = selector & 1u;
    List lengths = line_lengths(payload);
    switch ((selector >> 3) & 3u) {
        case 0: break;
        case 1: if (!lengths.empty()) lengths.pop_back(); break;
        case 2: lengths.push_back(0); break;
        case 3: if (!lengths.empty()) lengths[pick % lengths.size()] += 1; break;
    }
    std::string copy;
    bool knowable = true;
    switch ((selector >> 1) & 3u) {
        case 0: copy = fuzz_support::gzip(payload); break;
        case 1: copy = payload; knowable = fuzz_support::reads_as_plain(payload); break;
        case 2:
            copy = fuzz_support::gzip(payload);
            copy.resize(copy.size() * pick / 256);
            knowable = false;
            break;
        case 3: {
            std::string changed = payload;
            if (!changed.empty()) {
                changed[pick % changed.size()] ^= 1;
            }
            copy = fuzz_support::gzip(changed);
            break;
        }
    }
    const std::string path = fuzz_support::scratch_file("index.tsv");
    fuzz_support::write_file(path, payload);
    fuzz_support::write_file(path + ".gz", copy);

    const bool throw_in_callback = selector & 0x20u;
    std::vector<List> seen;
    auto callback = [&](unsigned long long line, const List& list) {
        require(line == seen.size(), "callback lines out of order");
        for (size_t k = 0; k < list.size(); ++k) {
            require(list[k] < bound && (k == 0 || list[k] > list[k - 1]), "decoded list not increasing below bound");
        }
        seen.push_back(list);
        if (throw_in_callback && line == pick) {
            throw CallbackThrow();
        }
    };
    std::string message;
    const bool accepted = compare_gzip ? run_check<true>(path, bound, lengths, callback, message)
                                       : run_check<false>(path, bound, lengths, callback, message);
    if (compare_gzip && !knowable) {
        return 0;
    }
    std::vector<List> expected;
    bool well_formed = reference_lists(payload, bound, lengths, expected);
    if (well_formed && compare_gzip) {
        std::string copy_text = ((selector >> 1) & 3u) == 1 ? copy : payload;
        if (((selector >> 1) & 3u) == 3 && !payload.empty()) {
            copy_text[pick % copy_text.size()] ^= 1;
        }
        well_formed = copy_text.compare(0, payload.size(), payload) == 0;
    }
    if (throw_in_callback && pick < expected.size()) {
        well_formed = false;
    }
    require(accepted == well_formed, accepted ? "index list accepted" : "index list refused: " + message);
    if (accepted) {
        require(seen == expected, "callback saw other lists than the file holds");
    }
    return 0;
}
