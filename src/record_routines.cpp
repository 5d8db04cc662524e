// Entry functions of the record routines: the reader's files decoded by the
// core (src/tarvo/reader), from a raw vector or a local path, into R
// vectors filled directly. Each decodes everything first and only then
// makes R objects, so a fault in the data never leaves half-built results.
// The R objects are made through r_safely(), so that an error of R's own
// (memory exhausted) cannot jump past the worker or the buffers held here.
#include "routines.h"
#include "lazy_strings.h"
#include "r_safely.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "streamkit/worker.hpp"
#include "tarvo/format/database_files.hpp"
#include "tarvo/reader/file_identity.hpp"
#include "tarvo/reader/record_decoders.hpp"
#include "tarvo/reader/whole_file.hpp"
#include "tarvo/format/tokenizer.hpp"

namespace {

namespace reader = tarvo::reader;

// The text of a single string, translated to the native encoding (for
// paths, as the file system takes them) or to UTF-8.
std::string translated(SEXP x, bool native, const std::string& what) {
    if (TYPEOF(x) != STRSXP || XLENGTH(x) != 1 || STRING_ELT(x, 0) == NA_STRING) {
        throw std::invalid_argument(what + " should be a single string");
    }
    const char* text = nullptr;
    r_safely([&]() {
        text = native ? Rf_translateChar(STRING_ELT(x, 0)) : Rf_translateCharUTF8(STRING_ELT(x, 0));
        return R_NilValue;
    });
    return text;
}

std::string path_of(SEXP x) { return translated(x, true, "path"); }

// The bytes of a record source: a raw vector's, or a local file's, read
// through the core's regular-file reader, no further than `limit` bytes.
class Input {
public:
    Input(SEXP source, const std::string& what, size_t limit = SIZE_MAX) {
        if (TYPEOF(source) == RAWSXP) {
            data_ = reinterpret_cast<const char*>(RAW(source));
            size_ = static_cast<size_t>(XLENGTH(source));
        } else if (TYPEOF(source) == STRSXP && XLENGTH(source) == 1 && STRING_ELT(source, 0) != NA_STRING) {
            owned_ = reader::read_file_start(path_of(source), limit);
            data_ = owned_.data.get();
            size_ = owned_.size;
        } else {
            throw std::invalid_argument("the source of '" + what + "' should be a raw vector or a path");
        }
    }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    // Whether the bytes were read from a file, and so are held here; take()
    // hands them over (data() stays valid as long as they live).
    bool owns() const { return data_ != nullptr && data_ == owned_.data.get(); }
    reader::FileBytes take() { return std::move(owned_); }

private:
    reader::FileBytes owned_;
    const char* data_ = nullptr;
    size_t size_ = 0;
};

std::string string_of(SEXP x, const char* what) { return translated(x, false, what); }

// Whole non-negative numbers below 2^53 (R's doubles or integers) as
// 64-bit counts.
std::vector<unsigned long long> counts_of(SEXP x, const char* what) {
    std::vector<unsigned long long> out(static_cast<size_t>(Rf_xlength(x)));
    if (TYPEOF(x) == INTSXP) {
        const int* v = INTEGER(x);
        for (size_t k = 0; k < out.size(); ++k) {
            if (v[k] == NA_INTEGER || v[k] < 0) {
                throw std::invalid_argument(std::string(what) + " should hold whole numbers from 0");
            }
            out[k] = static_cast<unsigned long long>(v[k]);
        }
    } else if (TYPEOF(x) == REALSXP) {
        const double* v = REAL(x);
        for (size_t k = 0; k < out.size(); ++k) {
            if (!(v[k] >= 0 && v[k] < 9007199254740992.0) || v[k] != std::floor(v[k])) {
                throw std::invalid_argument(std::string(what) + " should hold whole numbers from 0");
            }
            out[k] = static_cast<unsigned long long>(v[k]);
        }
    } else {
        throw std::invalid_argument(std::string(what) + " should be numeric");
    }
    return out;
}

// A bound on inflated bytes: one whole number of at least 1 (R's options
// hold it as a double), as a size.
size_t ceiling_of(SEXP x) {
    const std::vector<unsigned long long> value = counts_of(x, "ceiling");
    if (value.size() != 1 || value[0] == 0) {
        throw std::invalid_argument("ceiling should be a single whole number of at least 1");
    }
    return value[0] > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(value[0]);
}


// Each span of a text that is to become an R string, checked first: the
// builders below, which run inside r_safely(), must not throw.
void check_lengths(const reader::Span* spans, size_t count, size_t stride) {
    for (size_t k = 0; k < count; ++k) {
        r_string_length(spans[k * stride].length, "a text");
    }
}

// The builders of R objects, called only inside r_safely().

// A UTF-8 R string of a span into `content`, its length already checked.
SEXP utf8_string(const char* content, const reader::Span& span) {
    return Rf_mkCharLenCE(content + span.offset, static_cast<int>(span.length), CE_UTF8);
}

// A character vector of spans into `content`.
SEXP make_strings(const char* content, const reader::Span* spans, size_t count, size_t stride) {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(count)));
    for (size_t k = 0; k < count; ++k) {
        SET_STRING_ELT(out, static_cast<R_xlen_t>(k), utf8_string(content, spans[k * stride]));
    }
    UNPROTECT(1);
    return out;
}

SEXP make_doubles(const unsigned long long* values, size_t count, size_t stride) {
    SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(count));
    double* v = REAL(out);
    for (size_t k = 0; k < count; ++k) {
        v[k] = static_cast<double>(values[k * stride]);
    }
    return out;
}

template <size_t N>
SEXP make_named_list(const char* const (&names)[N]) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(N)));
    SEXP labels = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(N)));
    for (size_t k = 0; k < N; ++k) {
        SET_STRING_ELT(labels, static_cast<R_xlen_t>(k), Rf_mkChar(names[k]));
    }
    Rf_setAttrib(out, R_NamesSymbol, labels);
    UNPROTECT(2);
    return out;
}

}  // namespace

// list(title, description, species, maintainer, source, num_sets) for
// collections, list(name, description, size) for sets, from the file that
// `kind` names (the plain file or its gzip copy); numbers as doubles, counts
// as integers.
SEXP decode_table(SEXP source, SEXP what_sexp, SEXP kind_sexp, SEXP line_bytes_sexp, SEXP counts_sexp) {
    const std::string what = string_of(what_sexp, "what");
    const std::string kind = string_of(kind_sexp, "kind");
    const tarvo::format::DatabaseFile* file = tarvo::format::find_database_file(kind);
    if (file == nullptr || file->kind == tarvo::format::FileKind::RANGES ||
        file->layout != tarvo::format::RangeLayout::SIZED) {
        throw std::invalid_argument("kind should name a table of the database (a text file whose range file counts) "
                                    "or its gzip copy");
    }
    const bool collections = file->text == tarvo::format::TextFile::COLLECTIONS;
    const bool copy = file->kind == tarvo::format::FileKind::GZIP_COPY;
    const std::vector<unsigned long long> line_bytes = counts_of(line_bytes_sexp, "line_bytes");
    const std::vector<unsigned long long> counts = counts_of(counts_sexp, "counts");
    if (counts.size() != line_bytes.size()) {
        throw std::invalid_argument("line_bytes and counts should have the same length");
    }
    // A plain file is read no further than its declared lines reach.
    size_t declared = 0;
    for (unsigned long long length : line_bytes) {
        declared = length >= SIZE_MAX - declared ? SIZE_MAX : declared + static_cast<size_t>(length) + 1;
    }
    Input input(source, what, copy ? SIZE_MAX : declared);
    const size_t n = line_bytes.size();
    if (n > static_cast<size_t>(R_XLEN_T_MAX)) {
        throw std::length_error("too many lines in '" + what + "'");
    }
    for (unsigned long long count : counts) {
        if (count > static_cast<unsigned long long>(INT_MAX)) {
            throw std::runtime_error("'" + what + "' holds a count beyond 2147483647");
        }
    }
    // The numbers go into their columns as the lines are decoded, while the
    // worker inflates the next lines; the texts are kept as spans, and
    // become lazy character vectors over the decoded content.
    static const char* const collection_names[] = {"title", "description", "species", "maintainer", "source",
                                                   "num_sets"};
    static const char* const set_names[] = {"name", "description", "size"};
    // Which column of the result each text and number goes to, in order.
    static const int collection_texts[] = {0, 1, 3, 4};
    static const int set_texts[] = {0, 1};
    const int* const text_slots = collections ? collection_texts : set_texts;
    const size_t text_count = collections ? 4 : 2;
    const R_xlen_t rows = static_cast<R_xlen_t>(n);
    std::unique_ptr<LazyColumn> text_columns[4];
    for (size_t k = 0; k < text_count; ++k) {
        text_columns[k].reset(new LazyColumn());
        text_columns[k]->spans.reserve(n);
        text_columns[k]->made.assign(n, 0);
    }
    // Species are numbers of any size (as doubles); counts are R integers.
    double* species = nullptr;
    int* counted = nullptr;
    // `out` stays protected until the end, past r_safely().
    SEXP out = r_safely([&]() {
        SEXP made = PROTECT(collections ? make_named_list(collection_names) : make_named_list(set_names));
        const int count_slot = collections ? 5 : 2;
        SET_VECTOR_ELT(made, count_slot, Rf_allocVector(INTSXP, rows));
        counted = INTEGER(VECTOR_ELT(made, count_slot));
        if (collections) {
            SET_VECTOR_ELT(made, 2, Rf_allocVector(REALSXP, rows));
            species = REAL(VECTOR_ELT(made, 2));
        }
        return made;
    });
    streamkit::Worker worker;
    reader::Content decoded = reader::visit_table(
        input.data(), input.size(), what, collections ? reader::collections_copy : reader::sets_copy, copy,
        line_bytes, counts, worker,
        [&](size_t line, const char*, const reader::Span* spans, const unsigned long long* numbers) {
            check_lengths(spans, text_count, 1);
            for (size_t k = 0; k < text_count; ++k) {
                text_columns[k]->spans.push_back(LazySpan{spans[k].offset, spans[k].length});
            }
            if (species != nullptr) {
                species[line] = static_cast<double>(numbers[0]);
            }
            counted[line] = static_cast<int>(counts[line]);
        });
    // The texts' bytes: the inflated content, or the plain bytes read from
    // the file, or those of the raw vector given (kept alive by R).
    LazyText text;
    text.base = decoded.data;
    SEXP keep = R_NilValue;
    if (decoded.owned) {
        text.owner = std::make_shared<reader::Content>(std::move(decoded));
    } else if (input.owns()) {
        text.owner = std::make_shared<reader::FileBytes>(input.take());
    } else {
        keep = source;
    }
    for (size_t k = 0; k < text_count; ++k) {
        text_columns[k]->text = text;
    }
    r_safely([&]() {
        for (size_t k = 0; k < text_count; ++k) {
            SET_VECTOR_ELT(out, text_slots[k], make_lazy_strings(text_columns[k], keep));
        }
        return R_NilValue;
    });
    UNPROTECT(1);
    return out;
}

// The bytes of a regular local file.
SEXP read_whole_file(SEXP path_sexp) {
    const reader::FileBytes bytes = reader::read_whole_file(path_of(path_sexp));
    return r_safely([&]() {
        SEXP out = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(bytes.size));
        if (bytes.size > 0) {
            std::memcpy(RAW(out), bytes.data.get(), bytes.size);
        }
        return out;
    });
}

// The bytes of the ranges [starts, ends) of a regular local file, one after
// the other (as doubles: byte positions past R's integers), or NULL when
// the file ends before them.
SEXP read_file_ranges(SEXP path_sexp, SEXP starts_sexp, SEXP ends_sexp) {
    const std::vector<unsigned long long> starts = counts_of(starts_sexp, "starts");
    const std::vector<unsigned long long> ends = counts_of(ends_sexp, "ends");
    if (starts.size() != ends.size()) {
        throw std::invalid_argument("starts and ends should have the same length");
    }
    const reader::FileBytes bytes =
        reader::read_file_ranges(path_of(path_sexp), starts.data(), ends.data(), starts.size());
    size_t total = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        total += static_cast<size_t>(ends[k] - starts[k]);
    }
    if (bytes.size < total) {
        return R_NilValue;
    }
    return r_safely([&]() {
        SEXP out = Rf_allocVector(RAWSXP, static_cast<R_xlen_t>(bytes.size));
        if (bytes.size > 0) {
            std::memcpy(RAW(out), bytes.data.get(), bytes.size);
        }
        return out;
    });
}

// NULL, or an error when the local path names no regular file.
SEXP check_local_file(SEXP path_sexp) {
    reader::check_regular_file(path_of(path_sexp));
    return R_NilValue;
}

// The range file `file` (its name in the database) as its layout has it:
// list(lengths, sizes) for a sized one, list(lengths, names) for a named
// one, list(lengths) for a plain one; lengths and sizes as doubles.
SEXP decode_range_file(SEXP source, SEXP what_sexp, SEXP file_sexp, SEXP ceiling_sexp) {
    const size_t ceiling = ceiling_of(ceiling_sexp);
    const std::string what = string_of(what_sexp, "what");
    const tarvo::format::DatabaseFile* range_file = tarvo::format::find_database_file(string_of(file_sexp, "file"));
    if (range_file == nullptr || range_file->kind != tarvo::format::FileKind::RANGES) {
        throw std::invalid_argument("file should name a range file of the database");
    }
    const reader::RangeLayout layout = range_file->layout;
    Input input(source, what);
    const reader::RangeFile file = reader::decode_range_file(input.data(), input.size(), what, layout, ceiling);
    const size_t n = file.line_bytes.size();
    const bool named = layout == reader::RangeLayout::NAMED;
    if (named) {
        check_lengths(file.names.data(), n, 1);
    }
    return r_safely([&]() {
        static const char* const plain_names[] = {"lengths"};
        static const char* const named_names[] = {"lengths", "names"};
        static const char* const sized_names[] = {"lengths", "sizes"};
        if (layout == reader::RangeLayout::PLAIN) {
            SEXP out = PROTECT(make_named_list(plain_names));
            SET_VECTOR_ELT(out, 0, make_doubles(file.line_bytes.data(), n, 1));
            UNPROTECT(1);
            return out;
        }
        SEXP out = PROTECT(named ? make_named_list(named_names) : make_named_list(sized_names));
        SET_VECTOR_ELT(out, 0, make_doubles(file.line_bytes.data(), n, 1));
        SET_VECTOR_ELT(out, 1, named ? make_strings(file.content.data, file.names.data(), n, 1)
                                     : make_doubles(file.sizes.data(), n, 1));
        UNPROTECT(1);
        return out;
    });
}

// list(count): the number of lines of a range file alone.
SEXP count_range_lines(SEXP source, SEXP what_sexp, SEXP ceiling_sexp) {
    const size_t ceiling = ceiling_of(ceiling_sexp);
    const std::string what = string_of(what_sexp, "what");
    Input input(source, what);
    const size_t count = reader::count_range_lines(input.data(), input.size(), what, ceiling);
    return r_safely([&]() {
        static const char* const names[] = {"count"};
        SEXP out = PROTECT(make_named_list(names));
        SET_VECTOR_ELT(out, 0, Rf_ScalarReal(static_cast<double>(count)));
        UNPROTECT(1);
        return out;
    });
}

// A list with one integer vector per line of the block: its indices, from 1.
SEXP decode_index_lines(SEXP block, SEXP what_sexp, SEXP lines_sexp, SEXP upper_sexp) {
    const std::string what = string_of(what_sexp, "what");
    const std::vector<unsigned long long> lines = counts_of(lines_sexp, "lines");
    const std::vector<unsigned long long> upper = counts_of(upper_sexp, "upper");
    if (upper.size() != 1 || upper[0] > static_cast<unsigned long long>(INT_MAX)) {
        throw std::invalid_argument("upper should be a single count of at most 2147483647");
    }
    if (TYPEOF(block) != RAWSXP) {
        throw std::invalid_argument("the lines of '" + what + "' should be a raw vector");
    }
    const reader::IndexLists lists =
        reader::decode_index_lines(reinterpret_cast<const char*>(RAW(block)), static_cast<size_t>(XLENGTH(block)),
                                   lines, upper[0], what);
    return r_safely([&]() {
        SEXP out = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(lists.ends.size())));
        size_t begin = 0;
        for (size_t k = 0; k < lists.ends.size(); ++k) {
            const size_t end = lists.ends[k];
            SEXP v = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(end - begin));
            SET_VECTOR_ELT(out, static_cast<R_xlen_t>(k), v);
            int* p = INTEGER(v);
            for (size_t i = begin; i < end; ++i) {
                // Below upper, itself at most INT_MAX.
                p[i - begin] = static_cast<int>(lists.values[i]) + 1;
            }
            begin = end;
        }
        UNPROTECT(1);
        return out;
    });
}

// list(per_gene, names, genes): each gene's names, every name, and the gene
// (from 1) of every name.
SEXP decode_gene_names(SEXP source, SEXP what_sexp, SEXP ceiling_sexp) {
    const size_t ceiling = ceiling_of(ceiling_sexp);
    const std::string what = string_of(what_sexp, "what");
    Input input(source, what);
    const reader::GeneNames genes = reader::decode_gene_names(input.data(), input.size(), what, ceiling);
    if (genes.ends.size() > static_cast<size_t>(INT_MAX)) {
        throw std::runtime_error("'" + what + "' holds more than 2147483647 genes");
    }
    const char* text = genes.content.data;
    check_lengths(genes.names.data(), genes.names.size(), 1);
    return r_safely([&]() {
        static const char* const parts[] = {"per_gene", "names", "genes"};
        SEXP out = PROTECT(make_named_list(parts));
        SEXP names = make_strings(text, genes.names.data(), genes.names.size(), 1);
        SET_VECTOR_ELT(out, 1, names);
        SEXP per_gene = Rf_allocVector(VECSXP, static_cast<R_xlen_t>(genes.ends.size()));
        SET_VECTOR_ELT(out, 0, per_gene);
        SEXP numbers = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(genes.names.size()));
        SET_VECTOR_ELT(out, 2, numbers);
        int* gene_of = INTEGER(numbers);
        size_t begin = 0;
        for (size_t k = 0; k < genes.ends.size(); ++k) {
            const size_t end = genes.ends[k];
            SEXP mine = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(end - begin));
            SET_VECTOR_ELT(per_gene, static_cast<R_xlen_t>(k), mine);
            for (size_t i = begin; i < end; ++i) {
                SET_STRING_ELT(mine, static_cast<R_xlen_t>(i - begin), STRING_ELT(names, static_cast<R_xlen_t>(i)));
                gene_of[i] = static_cast<int>(k) + 1;
            }
            begin = end;
        }
        UNPROTECT(1);
        return out;
    });
}

// The first name of every gene of a gene-name file (NA for a gene without
// one), made into R strings as they are first used: a query names the
// genes of its result, a few of the many.
SEXP decode_first_names(SEXP source, SEXP what_sexp, SEXP ceiling_sexp) {
    const size_t ceiling = ceiling_of(ceiling_sexp);
    const std::string what = string_of(what_sexp, "what");
    Input input(source, what);
    std::shared_ptr<reader::FirstNames> genes = std::make_shared<reader::FirstNames>(
        reader::decode_first_names(input.data(), input.size(), what, ceiling));
    std::unique_ptr<LazyColumn> column(new LazyColumn());
    column->spans.reserve(genes->first.size());
    column->made.assign(genes->first.size(), 0);
    for (const reader::Span& name : genes->first) {
        if (name.offset == reader::no_name.offset) {
            column->spans.push_back(lazy_na);
        } else {
            r_string_length(name.length, "a gene name");
            column->spans.push_back(LazySpan{name.offset, name.length});
        }
    }
    // The spans are all there is to keep of the decoding besides the text.
    genes->first = std::vector<reader::Span>();
    column->text.base = genes->content.data;
    // The content may be the bytes of `source` itself (a plain file given
    // as a raw vector), or the bytes read from a path.
    SEXP keep = R_NilValue;
    if (genes->content.owned) {
        column->text.owner = genes;
    } else if (input.owns()) {
        column->text.owner = std::make_shared<reader::FileBytes>(input.take());
    } else {
        keep = source;
    }
    return r_safely([&]() { return make_lazy_strings(column, keep); });
}

// list(words, prefix): the tokens of a query text as the indexes hold
// them, and whether a `*` follows each directly.
SEXP find_query_words(SEXP text_sexp) {
    const std::string text = string_of(text_sexp, "query");
    const std::vector<tarvo::format::FoundToken> found = tarvo::format::find_tokens(text.data(), text.size());
    // Every token is part of the query, itself an R string: none is too long.
    return r_safely([&]() {
        static const char* const parts[] = {"words", "prefix"};
        SEXP out = PROTECT(make_named_list(parts));
        SEXP words = Rf_allocVector(STRSXP, static_cast<R_xlen_t>(found.size()));
        SET_VECTOR_ELT(out, 0, words);
        SEXP prefix = Rf_allocVector(LGLSXP, static_cast<R_xlen_t>(found.size()));
        SET_VECTOR_ELT(out, 1, prefix);
        for (size_t k = 0; k < found.size(); ++k) {
            const tarvo::format::FoundToken& token = found[k];
            SET_STRING_ELT(words, static_cast<R_xlen_t>(k),
                           Rf_mkCharLenCE(token.token.data(), static_cast<int>(token.token.size()), CE_UTF8));
            const size_t after = token.start + token.token.size();
            LOGICAL(prefix)[k] = after < text.size() && text[after] == '*';
        }
        UNPROTECT(1);
        return out;
    });
}

// The identity of each local file of `paths` (see file_identity()), NA
// where nothing is there.
SEXP file_identities(SEXP paths) {
    if (TYPEOF(paths) != STRSXP) {
        throw std::invalid_argument("paths should be a character vector");
    }
    std::vector<std::string> keys;
    for (R_xlen_t i = 0; i < XLENGTH(paths); ++i) {
        const char* path = nullptr;
        r_safely([&]() {
            SEXP text = STRING_ELT(paths, i);
            path = text == NA_STRING ? nullptr : Rf_translateChar(text);
            return R_NilValue;
        });
        if (path == nullptr) {
            throw std::invalid_argument("paths should hold no NA");
        }
        keys.push_back(reader::file_identity(path));
    }
    return r_safely([&]() {
        SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(keys.size())));
        for (size_t k = 0; k < keys.size(); ++k) {
            SET_STRING_ELT(out, static_cast<R_xlen_t>(k),
                           keys[k].empty() ? NA_STRING : Rf_mkChar(keys[k].c_str()));
        }
        UNPROTECT(1);
        return out;
    });
}
