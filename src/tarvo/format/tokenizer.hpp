// Splitting set names and descriptions into the tokens of the search
// indexes.
#ifndef TARVO_FORMAT_TOKENIZER_HPP
#define TARVO_FORMAT_TOKENIZER_HPP

#include <cstddef>
#include <string>
#include <vector>

#include "tarvo/format/token_map.hpp"

namespace tarvo {
namespace format {

// Bytes past a text's end that add_tokens may read (never use).
constexpr size_t token_padding = 16;

// Splits the text [text, text + size) into tokens and records set_index
// once under each distinct token. A token is a maximal run of ASCII letters
// (lower-cased), digits and dashes; every other byte, including every byte
// of 128 and above, separates tokens whatever the locale. Callers must visit
// sets in increasing index order, which keeps every list in the map strictly
// increasing. token_padding bytes past the text's end must be readable.
void add_tokens(unsigned long long set_index, const char* text, size_t size, TokenMap& tokens);

// A token of a text: where it starts, and its bytes lower-cased.
struct FoundToken {
    size_t start;
    std::string token;
};

// The tokens of [text, text + size), in order, as add_tokens takes them
// (repeats included); the text may end where its memory does. A search
// splits its query with it, so that queries and indexes agree.
std::vector<FoundToken> find_tokens(const char* text, size_t size);

// add_tokens for a text that may end where its memory does.
void add_tokens(unsigned long long set_index, const std::string& text, TokenMap& tokens);

}  // namespace format
}  // namespace tarvo

#endif
