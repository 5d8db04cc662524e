#include "tarvo/writer/write_database.hpp"

#include <cstring>
#include <future>
#include <memory>
#include <stdexcept>
#include <utility>

#include "streamkit/worker.hpp"
#include "tarvo/writer/compressed_file.hpp"
#include "tarvo/writer/encode_tokens.hpp"
#include "tarvo/format/database_files.hpp"
#include "tarvo/format/field_parsing.hpp"

namespace tarvo {
namespace writer {

namespace {

// Laid-out lines are handed to their files in blocks of about this size.
constexpr size_t block_size = 1 << 20;

bool holds_separator(const TextView& text) {
    return text.size > 0 && (std::memchr(text.data, '\t', text.size) != nullptr ||
                             std::memchr(text.data, '\n', text.size) != nullptr);
}

void require_fields(const std::vector<TextView>& texts, size_t count, const char* what) {
    if (texts.size() != count) {
        throw std::invalid_argument(std::string("wrong number of ") + what);
    }
    for (const TextView& text : texts) {
        if (holds_separator(text)) {
            throw std::invalid_argument(std::string(what) + " hold a tab or a newline");
        }
    }
}

// Species are written as the integer fields the validator reads.
void require_decimal(const std::vector<TextView>& texts) {
    for (const TextView& text : texts) {
        unsigned long long value;
        if (!format::canonical_decimal(text.data, text.data + text.size, value)) {
            throw std::invalid_argument("species are not whole numbers in decimal");
        }
    }
}

void check_records(const DatabaseRecords& records) {
    const size_t collections = records.titles.size();
    require_fields(records.collection_descriptions, collections, "collection descriptions");
    require_fields(records.species, collections, "species");
    require_fields(records.maintainers, collections, "maintainers");
    require_fields(records.sources, collections, "sources");
    require_fields(records.titles, collections, "titles");
    require_decimal(records.species);
    if (records.set_counts.size() != collections) {
        throw std::invalid_argument("wrong number of set counts");
    }
    unsigned long long sets = 0;
    for (unsigned long long count : records.set_counts) {
        sets += count;
    }
    const size_t num_sets = records.names.size();
    if (sets != num_sets) {
        throw std::invalid_argument("set counts do not add up to the number of sets");
    }
    require_fields(records.names, num_sets, "set names");
    require_fields(records.descriptions, num_sets, "set descriptions");
    unsigned long long entries = 0;
    for (size_t i = 0; i < num_sets; ++i) {
        if (records.sizes[i] < 0) {
            throw std::invalid_argument("negative set size");
        }
        entries += static_cast<unsigned long long>(records.sizes[i]);
    }
    if (entries != records.gene_entries) {
        throw std::invalid_argument("set sizes do not add up to the genes given");
    }
    size_t at = 0;
    for (size_t i = 0; i < num_sets; ++i) {
        for (int k = 0; k < records.sizes[i]; ++k, ++at) {
            const int gene = records.genes[at];
            if (gene < 0 || static_cast<unsigned long long>(gene) >= records.num_genes ||
                (k > 0 && gene <= records.genes[at - 1])) {
                throw std::invalid_argument("genes of a set are not increasing gene numbers below the gene count");
            }
        }
    }
}

void stop_if_asked(const StopCheck& stop) {
    if (stop && stop()) {
        throw WriteStopped();
    }
}

// The files of one write: plain files on the caller, gzip files on the
// worker. Every gzip file is waited for at the end, so that the caller lays
// out the next file while the worker compresses the last.
class FileWriter {
public:
    FileWriter(const FileTargets& targets, int level, const StopCheck& stop)
        : targets_(&targets), level_(level), stop_(&stop) {}

    // Stops the write when asked to: the files are closed as the exception
    // leaves their owners, the worker's chunks waited for first.
    void check_stop() const { stop_if_asked(*stop_); }

    const FileTarget& target(const std::string& file) const {
        const auto found = targets_->find(file);
        if (found == targets_->end()) {
            throw std::invalid_argument("no target for '" + file + "'");
        }
        return found->second;
    }

    std::unique_ptr<FileSink> plain(const std::string& file) const {
        const FileTarget& where = target(file);
        return std::make_unique<FileSink>(where.path, where.name);
    }

    // Work that either thread may do, queued with the files' chunks, and
    // waiting for it as the files do, by doing such work meanwhile.
    std::future<void> share(std::function<void()> task, const void* strand) {
        return worker_.share(std::move(task), strand);
    }
    void help(std::future<void>& done) { worker_.help(done); }

    // A gzip file compressed by whichever thread is free (see CompressedFile).
    CompressedFile& compressed(const std::string& file) {
        const FileTarget& where = target(file);
        files_.push_back(std::make_unique<CompressedFile>(where.path, where.name, level_, &worker_));
        return *files_.back();
    }

    void wait() {
        for (auto& file : files_) {
            file->wait();
        }
    }

private:
    const FileTargets* targets_;
    int level_;
    const StopCheck* stop_;
    // Declared before the files, so that it outlives them.
    streamkit::Worker worker_;
    std::vector<std::unique_ptr<CompressedFile>> files_;
};

// An index-list file with its gzip copy (if any) and range file, written a
// block of lines at a time: line i lists values[offsets[i] .. offsets[i + 1]).
template<class Index>
class IndexFile {
public:
    IndexFile(FileWriter& writer, format::TextFile file, const Index* values, const std::vector<size_t>& offsets)
        : writer_(&writer), values_(values), offsets_(&offsets), plain_(writer.plain(format::file_name(file))),
          copy_(&writer.compressed(format::file_name(file, format::FileKind::GZIP_COPY))),
          ranges_(&writer.compressed(format::file_name(file, format::FileKind::RANGES))) {}

    // Writes the next block of lines; false once every line is written.
    bool step() {
        writer_->check_stop();
        const size_t lines = offsets_->size() - 1;
        while (line_ < lines && text_.size() < block_size) {
            const size_t start = (*offsets_)[line_];
            const size_t length = append_index_line(text_, values_ + start, (*offsets_)[line_ + 1] - start);
            append_decimal(range_text_, length);
            range_text_.push_back('\n');
            ++line_;
        }
        plain_->write(text_.data(), text_.size());
        if (copy_ != nullptr) {
            copy_->write(text_);
        }
        ranges_->write(range_text_);
        text_.clear();
        range_text_.clear();
        return line_ < lines;
    }

    void finish() {
        plain_->finish();
        if (copy_ != nullptr) {
            copy_->close();
        }
        ranges_->close();
    }

private:
    const FileWriter* writer_;
    const Index* values_;
    const std::vector<size_t>* offsets_;
    std::unique_ptr<FileSink> plain_;
    CompressedFile* copy_;
    CompressedFile* ranges_;
    size_t line_ = 0;
    std::string text_;
    std::string range_text_;
};

// A table file (collections.tsv, sets.tsv) with its gzip copy and range
// file, written a block of lines at a time: line k of the plain file holds
// row k's text fields separated by tabs; its copy adds a tab and the row's
// count, and the range file gives the line's length and the count.
template <typename Count>
class TableFile {
public:
    TableFile(FileWriter& writer, format::TextFile file, std::vector<const std::vector<TextView>*> fields,
              Count count)
        : writer_(&writer), fields_(std::move(fields)), count_(std::move(count)),
          plain_(writer.plain(format::file_name(file))),
          copy_(&writer.compressed(format::file_name(file, format::FileKind::GZIP_COPY))),
          ranges_(&writer.compressed(format::file_name(file, format::FileKind::RANGES))) {}

    // Writes the next block of lines; false once every line is written.
    bool step() {
        writer_->check_stop();
        const size_t rows = fields_.front()->size();
        while (row_ < rows && text_.size() < block_size) {
            const size_t start = text_.size();
            for (size_t k = 0; k < fields_.size(); ++k) {
                if (k > 0) {
                    text_.push_back('\t');
                }
                append_text(text_, (*fields_[k])[row_]);
            }
            const size_t length = text_.size() - start;
            const unsigned long long counted = count_(row_);
            copy_text_.append(text_, start, length);
            copy_text_.push_back('\t');
            append_decimal(copy_text_, counted);
            copy_text_.push_back('\n');
            text_.push_back('\n');
            append_decimal(range_text_, length);
            range_text_.push_back('\t');
            append_decimal(range_text_, counted);
            range_text_.push_back('\n');
            ++row_;
        }
        plain_->write(text_.data(), text_.size());
        copy_->write(copy_text_);
        ranges_->write(range_text_);
        text_.clear();
        copy_text_.clear();
        range_text_.clear();
        return row_ < rows;
    }

    void finish() {
        plain_->finish();
        copy_->close();
        ranges_->close();
    }

private:
    const FileWriter* writer_;
    std::vector<const std::vector<TextView>*> fields_;
    Count count_;
    std::unique_ptr<FileSink> plain_;
    CompressedFile* copy_;
    CompressedFile* ranges_;
    size_t row_ = 0;
    std::string text_;
    std::string copy_text_;
    std::string range_text_;
};

template <typename Count>
TableFile<Count> table_file(FileWriter& writer, format::TextFile file,
                            std::vector<const std::vector<TextView>*> fields, Count count) {
    return TableFile<Count>(writer, file, std::move(fields), std::move(count));
}

void write_collections(FileWriter& writer, const DatabaseRecords& records) {
    auto collections = table_file(writer, format::TextFile::COLLECTIONS,
                                  {&records.titles, &records.collection_descriptions, &records.species,
                                   &records.maintainers, &records.sources},
                                  [&records](size_t row) { return records.set_counts[row]; });
    while (collections.step()) {
    }
    collections.finish();
}

void write_tokens(FileWriter& writer, format::TextFile file, const TokenLists& lists) {
    auto plain = writer.plain(format::file_name(file));
    CompressedFile& ranges = writer.compressed(format::file_name(file, format::FileKind::RANGES));
    std::string text;
    std::string range_text;
    const auto flush = [&] {
        writer.check_stop();
        plain->write(text.data(), text.size());
        ranges.write(range_text);
        text.clear();
        range_text.clear();
    };
    for (const auto& entry : lists) {
        const size_t length = append_index_line(text, entry.second.data(), entry.second.size());
        range_text.append(entry.first);
        range_text.push_back('\t');
        append_decimal(range_text, length);
        range_text.push_back('\n');
        if (text.size() >= block_size) {
            flush();
        }
    }
    flush();
    plain->finish();
    ranges.close();
}

}  // namespace

void write_database(const DatabaseRecords& records, const FileTargets& targets, int level, const StopCheck& stop) {
    check_records(records);
    // Declared before the writer, whose worker fills them.
    TokenLists name_tokens;
    TokenLists description_tokens;
    FileWriter writer(targets, level, stop);
    for (const format::DatabaseFile& file : format::database_files) {
        writer.target(file.name);
    }
    const size_t num_sets = records.names.size();

    // The worker tokenizes first, while the caller lays out the index
    // files; the tokens are ready when the caller comes to the token files.
    std::future<void> tokens = writer.share(
        [&records, &name_tokens, &description_tokens] {
            name_tokens = token_lists(records.names);
            description_tokens = token_lists(records.descriptions);
        },
        &name_tokens);

    // The sets of every gene: a counting sort of the memberships by gene,
    // which keeps each gene's sets increasing.
    std::vector<size_t> gene_offsets(records.num_genes + 1, 0);
    for (size_t k = 0; k < records.gene_entries; ++k) {
        ++gene_offsets[static_cast<size_t>(records.genes[k]) + 1];
    }
    for (size_t g = 0; g < records.num_genes; ++g) {
        gene_offsets[g + 1] += gene_offsets[g];
    }
    std::vector<unsigned> sets_of_genes(records.gene_entries);
    {
        std::vector<size_t> next(gene_offsets.begin(), gene_offsets.end() - 1);
        size_t at = 0;
        for (size_t i = 0; i < num_sets; ++i) {
            for (int k = 0; k < records.sizes[i]; ++k, ++at) {
                sets_of_genes[next[static_cast<size_t>(records.genes[at])]++] = static_cast<unsigned>(i);
            }
        }
    }
    std::vector<size_t> set_offsets(num_sets + 1, 0);
    for (size_t i = 0; i < num_sets; ++i) {
        set_offsets[i + 1] = set_offsets[i] + static_cast<size_t>(records.sizes[i]);
    }
    {
        // The copies of the index files and of sets.tsv are most of the
        // compressing. A copy's chunks go into its stream one after the
        // other, so the three are laid out block for block: then chunks of
        // several are queued until the end, and both threads can compress
        // at once.
        IndexFile<unsigned> gene2set(writer, format::TextFile::GENE_SETS, sets_of_genes.data(), gene_offsets);
        IndexFile<int> set2gene(writer, format::TextFile::SET_GENES, records.genes, set_offsets);
        auto sets = table_file(writer, format::TextFile::SETS, {&records.names, &records.descriptions},
                               [&records](size_t row) { return static_cast<unsigned long long>(records.sizes[row]); });
        bool genes_left = true;
        bool set_genes_left = true;
        bool sets_left = true;
        while (genes_left || set_genes_left || sets_left) {
            if (genes_left) {
                genes_left = gene2set.step();
            }
            if (set_genes_left) {
                set_genes_left = set2gene.step();
            }
            if (sets_left) {
                sets_left = sets.step();
            }
        }
        gene2set.finish();
        set2gene.finish();
        sets.finish();
    }
    std::vector<unsigned>().swap(sets_of_genes);
    writer.check_stop();
    writer.help(tokens);
    write_tokens(writer, format::TextFile::NAME_TOKENS, name_tokens);
    write_tokens(writer, format::TextFile::DESCRIPTION_TOKENS, description_tokens);
    write_collections(writer, records);
    writer.wait();
}

void write_lines(const FileTarget& target, const std::vector<TextView>& fields, const int* counts, size_t lines,
                 int level, const StopCheck& stop) {
    size_t total = 0;
    for (size_t i = 0; i < lines; ++i) {
        if (counts[i] < 0) {
            throw std::invalid_argument("negative number of fields");
        }
        total += static_cast<size_t>(counts[i]);
    }
    if (total != fields.size()) {
        throw std::invalid_argument("numbers of fields do not add up to the fields given");
    }
    for (const TextView& field : fields) {
        if (holds_separator(field)) {
            throw std::invalid_argument("fields hold a tab or a newline");
        }
    }
    streamkit::Worker worker;
    std::unique_ptr<FileSink> plain;
    std::unique_ptr<CompressedFile> compressed;
    if (level < 0) {
        plain = std::make_unique<FileSink>(target.path, target.name);
    } else {
        compressed = std::make_unique<CompressedFile>(target.path, target.name, level, &worker);
    }
    std::string text;
    const auto flush = [&] {
        stop_if_asked(stop);
        if (plain) {
            plain->write(text.data(), text.size());
        } else {
            compressed->write(text);
        }
        text.clear();
    };
    size_t at = 0;
    for (size_t i = 0; i < lines; ++i) {
        for (int k = 0; k < counts[i]; ++k, ++at) {
            if (k > 0) {
                text.push_back('\t');
            }
            append_text(text, fields[at]);
        }
        text.push_back('\n');
        if (text.size() >= block_size) {
            flush();
        }
    }
    flush();
    if (plain) {
        plain->finish();
    } else {
        compressed->close();
        compressed->wait();
    }
}

}  // namespace writer
}  // namespace tarvo
