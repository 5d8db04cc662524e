#include "tarvo/writer/encode_tokens.hpp"

#include <algorithm>
#include <cstring>

#include "tarvo/format/token_map.hpp"
#include "tarvo/format/tokenizer.hpp"

namespace tarvo {
namespace writer {

TokenLists token_lists(const std::vector<TextView>& texts) {
    format::TokenMap map;
    // The tokenizer reads a little past a text's end: each text is copied
    // into a padded buffer first.
    std::vector<char> padded;
    for (size_t k = 0; k < texts.size(); ++k) {
        const TextView& text = texts[k];
        if (padded.size() < text.size + format::token_padding) {
            padded.resize(text.size + format::token_padding);
        }
        if (text.size > 0) {
            std::memcpy(padded.data(), text.data, text.size);
        }
        format::add_tokens(k, padded.data(), text.size, map);
    }
    map.finish();
    TokenLists lists = map.entries();
    // std::string compares as unsigned bytes.
    std::sort(lists.begin(), lists.end(),
              [](const TokenLists::value_type& a, const TokenLists::value_type& b) { return a.first < b.first; });
    return lists;
}

}  // namespace writer
}  // namespace tarvo
