#include "tarvo/validator/token_checks.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "streamkit/fault.hpp"
#include "streamkit/file_source.hpp"
#include "tarvo/validator/free_memory.hpp"
#include "tarvo/validator/index_lists.hpp"
#include "tarvo/format/database_files.hpp"
#include "tarvo/format/range_loaders.hpp"

namespace tarvo {
namespace validator {

namespace {

// The token file of the words of set names ("names") or descriptions.
format::TextFile token_file_of(const std::string& kind) {
    return kind == "names" ? format::TextFile::NAME_TOKENS : format::TextFile::DESCRIPTION_TOKENS;
}

using streamkit::AtLine;
using streamkit::Fault;
using streamkit::Rule;

bool is_token_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Checks the tokens of a token range file as its loader reads them:
// non-empty, of token bytes only, strictly increasing in unsigned byte
// order. The first fault is kept and reported by report(), once the loader
// has parsed the whole file, so that parse errors anywhere in it come first.
class TokenOrderCheck {
public:
    // path: the range file's; range_file: its bare name, as messages give it.
    TokenOrderCheck(const std::string& path, const std::string& range_file) : path_(path), range_file_(range_file) {}

    void operator()(unsigned long long line, const std::string& token) {
        if (fault_) {
            return;
        }
        if (token.empty()) {
            fault_.emplace(Rule::token_empty, path_, AtLine{line}, std::vector<std::string>{range_file_});
            return;
        }
        for (char c : token) {
            if (!is_token_byte(c)) {
                fault_.emplace(Rule::token_bytes, path_, AtLine{line}, std::vector<std::string>{range_file_});
                return;
            }
        }
        if (line > 0 && token.compare(previous_) <= 0) {
            fault_.emplace(Rule::token_order, path_, AtLine{line}, std::vector<std::string>{range_file_});
            return;
        }
        previous_ = token;
    }

    void report() const {
        if (fault_) {
            throw *fault_;
        }
    }

private:
    std::string path_;
    std::string range_file_;
    std::string previous_;
    std::optional<Fault> fault_;
};

// Loads a token range file and checks its tokens. token_count is the number
// of tokens the file must list, or all_lines when it is not known yet.
//
// Every token is a word of sets.tsv, and distinct tokens are distinct words
// there, so the tokens take no more bytes than sets.tsv, and there are no
// more of them than it has bytes: a count that is not known yet is at most
// that, and reading stops past it.
format::NamedRanges load_token_ranges(const std::string& prefix, const std::string& token_file,
                                      unsigned long long token_count, streamkit::Worker& worker) {
    const std::string range_file = token_file + ".ranges.gz";
    TokenOrderCheck order(prefix + range_file, range_file);
    const unsigned long long set_bytes =
        streamkit::regular_file_size(prefix + format::file_name(format::TextFile::SETS)).value_or(0);
    format::RangeLimits limits =
        format::limits_for(prefix + token_file, token_count == format::all_lines ? set_bytes : token_count);
    limits.name_bytes = set_bytes;
    format::NamedRanges ranges = load_named_ranges(prefix + range_file, worker, limits, std::ref(order));
    order.report();
    return ranges;
}

// The token range file and the token file of one kind ("names" or
// "descriptions"), checked against the token map built from sets.tsv: the
// range file is loaded and checked on construction. check() reads the token
// file against a map that is ready. Or the token file may be read before
// the map is ready (read()) and compared with it after (compare()), with the
// same outcome: the lines read are held, the first fault found in reading
// is kept, and compare() reports any fault in the lines before it first.
class TokenIndexCheck {
public:
    // token_count: the size of the token map, or all_lines when the map is
    // not ready yet.
    TokenIndexCheck(const std::string& prefix, std::string kind, unsigned long long total_sets,
                    unsigned long long token_count, streamkit::Worker& worker)
        : prefix_(prefix), kind_(std::move(kind)), token_file_(format::file_name(token_file_of(kind_))),
          range_file_(format::file_name(token_file_of(kind_), format::FileKind::RANGES)), total_sets_(total_sets),
          worker_(&worker),
          ranges_(load_token_ranges(prefix, token_file_, token_count, worker)), lists_(total_sets) {}

    void check(const format::TokenMap& token_map) const {
        check_count(token_map);
        check_indices(prefix_ + token_file_, false, total_sets_, ranges_.line_bytes, *worker_,
                      TokenCheck(ranges_.names, token_map, kind_, prefix_, token_file_, range_file_));
    }

    void read() {
        try {
            lists_.reserve(room_for_values(ranges_.line_bytes, max_reserved_values), ranges_.line_bytes.size());
            check_indices(
                prefix_ + token_file_, false, total_sets_, ranges_.line_bytes, *worker_,
                [this](unsigned long long, const std::vector<unsigned long long>& sets) { lists_.add(sets); });
        } catch (...) {
            read_error_ = std::current_exception();
        }
    }

    void compare(const format::TokenMap& token_map) const {
        check_count(token_map);
        const TokenCheck check(ranges_.names, token_map, kind_, prefix_, token_file_, range_file_);
        for (size_t line = 0; line < lists_.size(); ++line) {
            check(line, lists_[line]);
        }
        if (read_error_) {
            std::rethrow_exception(read_error_);
        }
    }

private:
    void check_count(const format::TokenMap& token_map) const {
        if (ranges_.lines != token_map.size()) {
            throw Fault(Rule::token_count_differs, prefix_ + range_file_,
                        {range_file_, kind_, format::file_name(format::TextFile::SETS)});
        }
    }

    std::string prefix_;
    std::string kind_;
    std::string token_file_;
    std::string range_file_;
    unsigned long long total_sets_;
    streamkit::Worker* worker_;
    format::NamedRanges ranges_;
    StoredLists lists_;
    std::exception_ptr read_error_;

    // What the line lengths may promise is reserved up to this many values;
    // beyond it, the lists grow as they are read.
    static constexpr unsigned long long max_reserved_values = 1ULL << 22;
};

}  // namespace

void check_token_files(const std::string& prefix, unsigned long long total_sets, format::TokenMap& name_tokens,
                       format::TokenMap& description_tokens, TokenIndexer& indexer, streamkit::Worker& worker) {
    {
        TokenIndexCheck(prefix, "names", total_sets, name_tokens.size(), worker).check(name_tokens);
        TokenIndexCheck descriptions(prefix, "descriptions", total_sets, format::all_lines, worker);
        descriptions.read();
        indexer.finish_descriptions();
        descriptions.compare(description_tokens);
        // The maps, partly built on the worker's thread, are freed before the
        // lists read above. glibc gives back the free top of a thread's arena
        // only while memory is being freed, and keeps more of it once a large
        // block (the lists) has been freed; malloc_trim does not reach it.
        // Freed first, the maps' memory goes back to the system at once
        // instead of staying resident, by an amount that varies from run to
        // run, under the peak of the files checked next.
        name_tokens = format::TokenMap();
        description_tokens = format::TokenMap();
    }
    // What was freed on the worker's thread (the descriptions' map, the
    // inflated chunks) stays in its arena; it is handed back before the gene
    // table grows.
    release_free_memory();
}

TokenCheck::TokenCheck(const std::vector<std::string>& tokens, const format::TokenMap& token_map, std::string kind,
                       std::string prefix, std::string token_file, std::string range_file)
    : tokens_(&tokens), kind_(std::move(kind)), prefix_(std::move(prefix)), token_file_(std::move(token_file)),
      range_file_(std::move(range_file)), lists_(tokens.size()), found_(tokens.size()) {
    token_map.find_many(tokens.data(), tokens.size(), lists_.data(), found_.data());
}

void TokenCheck::operator()(unsigned long long line, const format::SetList& sets) const {
    if (line + 1 < lists_.size()) {
        lists_[line + 1].prefetch();
    }
    if (!found_[line]) {
        throw streamkit::Fault(streamkit::Rule::token_missing, prefix_ + range_file_, streamkit::AtLine{line},
                               {(*tokens_)[line], range_file_, kind_, format::file_name(format::TextFile::SETS)});
    }
    if (lists_[line] != sets) {
        throw streamkit::Fault(streamkit::Rule::token_sets_differ, prefix_ + token_file_, streamkit::AtLine{line},
                               {(*tokens_)[line], token_file_, kind_, format::file_name(format::TextFile::SETS)});
    }
}

void StoredLists::reserve(size_t values, size_t lists) {
    values_.reserve(values);
    ends_.reserve(lists);
}

void StoredLists::add(const std::vector<unsigned long long>& list) {
    values_.append(list.begin(), list.end());
    ends_.push_back(values_.size());
}

format::SetList StoredLists::operator[](size_t k) const {
    const size_t begin = k == 0 ? 0 : ends_[k - 1];
    return values_.slice(begin, ends_[k] - begin);
}

}  // namespace validator
}  // namespace tarvo
