#include "set_details.hpp"

#include <array>

namespace tarvo {
namespace internal {

namespace {

// For each byte value: the byte a token keeps (ASCII letters lower-cased,
// digits and the dash unchanged), or 0 for a separator. Computed without the
// locale so that bytes of 128 and above always separate.
constexpr std::array<char, 256> make_token_bytes() {
    std::array<char, 256> table{};
    for (int b = 0; b < 256; ++b) {
        if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-') {
            table[b] = static_cast<char>(b);
        } else if (b >= 'A' && b <= 'Z') {
            table[b] = static_cast<char>(b - 'A' + 'a');
        }
    }
    return table;
}

constexpr std::array<char, 256> token_bytes = make_token_bytes();

void record_token(const std::string& token, unsigned long long set_index, TokenMap& tokens) {
    auto found = tokens.find(token);
    if (found == tokens.end()) {
        tokens.emplace(token, std::vector<unsigned long long>{set_index});
        return;
    }
    std::vector<unsigned long long>& sets = found->second;
    if (sets.empty() || sets.back() != set_index) {
        sets.push_back(set_index);
    }
}

}  // namespace

// One lookup per token occurrence: deduplicating a text's tokens first (by
// sorting or by scanning) measured slower than the lookups it saves, even on
// descriptions that repeat many words.
void add_tokens(unsigned long long set_index, const std::string& text, TokenMap& tokens) {
    std::string current;
    for (char byte : text) {
        const char kept = token_bytes[static_cast<unsigned char>(byte)];
        if (kept != 0) {
            current.push_back(kept);
        } else if (!current.empty()) {
            record_token(current, set_index, tokens);
            current.clear();
        }
    }
    if (!current.empty()) {
        record_token(current, set_index, tokens);
    }
}

}  // namespace internal
}  // namespace tarvo
