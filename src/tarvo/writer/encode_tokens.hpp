// The content of a token file: every token of a set of texts, split by the
// tokenizer the validator uses, with the sets that yield it.
#ifndef TARVO_WRITER_ENCODE_TOKENS_HPP
#define TARVO_WRITER_ENCODE_TOKENS_HPP

#include <string>
#include <utility>
#include <vector>

#include "tarvo/writer/encode_lines.hpp"

namespace tarvo {
namespace writer {

// Tokens in increasing byte order, each with the increasing numbers (from
// 0, in the order of texts) of the texts that yield it.
using TokenLists = std::vector<std::pair<std::string, std::vector<unsigned long long>>>;

TokenLists token_lists(const std::vector<TextView>& texts);

}  // namespace writer
}  // namespace tarvo

#endif
