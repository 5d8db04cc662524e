#include "tarvo/gmt/gmt_reader.hpp"

#include "tarvo/format/token_map.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

namespace tarvo {
namespace gmt {

namespace {

constexpr size_t gmt_chunk_size = 1 << 20;

// The first `c` in [begin, end), or end.
const char* find_byte(const char* begin, const char* end, char c) {
    const void* found = std::memchr(begin, c, static_cast<size_t>(end - begin));
    return found != nullptr ? static_cast<const char*>(found) : end;
}

// Keeps the fields of the lines of a text as spans of it.
class GmtLines {
public:
    // first_nul: the first nul byte of the text (or its end): the line that
    // holds it is refused, and no line before it holds one.
    GmtLines(GmtSets& sets, const std::string& name, const char* first_nul)
        : sets_(&sets), name_(&name), text_(sets.bytes.data()), first_nul_(first_nul) {}

    // Takes the line [begin, end) of the text (its terminator excluded).
    void line(const char* begin, const char* end) {
        ++line_number_;
        if (begin == end) {
            return;
        }
        if (first_nul_ < end) {
            throw GmtError(streamkit::Rule::gmt_nul_byte, *name_, streamkit::AtLine{line_number_ - 1});
        }
        const char* tab = find_byte(begin, end, '\t');
        if (tab == end) {
            throw GmtError(streamkit::Rule::gmt_no_tab, *name_, streamkit::AtLine{line_number_ - 1});
        }
        sets_->names.push_back(span(begin, tab));
        const char* field = tab + 1;
        const char* field_end = find_byte(field, end, '\t');
        sets_->descriptions.push_back(span(field, field_end));
        size_t ids = 0;
        while (field_end != end) {
            field = field_end + 1;
            field_end = find_byte(field, end, '\t');
            if (field_end != field) {
                sets_->ids.push_back(span(field, field_end));
                ++ids;
            }
        }
        sets_->sizes.push_back(ids);
    }

private:
    FieldSpan span(const char* begin, const char* end) const {
        return FieldSpan{static_cast<size_t>(begin - text_), static_cast<size_t>(end - begin)};
    }

    GmtSets* sets_;
    const std::string* name_;
    const char* text_;
    const char* first_nul_;
    unsigned long long line_number_ = 0;
};

// Up to `count` bytes from the start of the file at path.
std::string first_bytes(const std::string& path, size_t count) {
    streamkit::RawFileReader source(path.c_str());
    std::string bytes(count, '\0');
    bytes.resize(source.read(reinterpret_cast<unsigned char*>(&bytes[0]), count));
    return bytes;
}

// Numbers distinct identifiers in the order first seen: an open-addressing
// table of 32-bit hashes over a compact copy of the identifiers, so that a
// lookup touches little memory (most identifiers are known already).
class IdentifierNumbers {
public:
    IdentifierNumbers() : slots_(1024) {}

    static std::uint32_t hash(const char* data, size_t size) { return format::token_key(data, size).hash; }

    // Asks for the slot where a lookup of hash starts to be brought into
    // the cache, so that the lookups of a line overlap their misses.
    void prefetch(std::uint32_t hash) const { __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]); }

    // The number of text (of the given hash), which is given one if it is
    // new (new_one true).
    int number(const char* data, size_t size, std::uint32_t hash, bool& new_one) {
        size_t at = hash & (slots_.size() - 1);
        while (slots_[at].number != 0) {
            const Slot& slot = slots_[at];
            if (slot.hash == hash) {
                const int known = static_cast<int>(slot.number - 1);
                const size_t start = offsets_[static_cast<size_t>(known)];
                if (offsets_[static_cast<size_t>(known) + 1] - start == size &&
                    (size == 0 || std::memcmp(bytes_.data() + start, data, size) == 0)) {
                    new_one = false;
                    return known;
                }
            }
            at = (at + 1) & (slots_.size() - 1);
        }
        const size_t count = offsets_.size() - 1;
        if (count >= static_cast<size_t>(std::numeric_limits<int>::max()) - 1) {
            throw GmtError(streamkit::Rule::gmt_too_many_genes, "");
        }
        slots_[at] = Slot{hash, static_cast<std::uint32_t>(count + 1)};
        bytes_.append(data, size);
        offsets_.push_back(bytes_.size());
        new_one = true;
        if (2 * (count + 1) > slots_.size()) {
            grow();
        }
        return static_cast<int>(count);
    }

    size_t size() const { return offsets_.size() - 1; }
    std::string_view text(size_t number) const {
        return std::string_view(bytes_.data() + offsets_[number], offsets_[number + 1] - offsets_[number]);
    }

private:
    struct Slot {
        std::uint32_t hash;
        std::uint32_t number;  // plus one; 0 for a free slot
    };

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.number != 0) {
                size_t at = slot.hash & (slots_.size() - 1);
                while (slots_[at].number != 0) {
                    at = (at + 1) & (slots_.size() - 1);
                }
                slots_[at] = slot;
            }
        }
    }

    std::vector<Slot> slots_;
    std::string bytes_;
    std::vector<size_t> offsets_{0};
};

}  // namespace

GmtSets read_gmt(streamkit::Reader& source, const std::string& name, unsigned long long max_bytes) {
    GmtSets sets;
    // The whole text first, so that fields are kept as spans of it rather
    // than copied, and no line is split between reads.
    std::string& text = sets.bytes;
    size_t size = 0;
    unsigned long long taken = 0;
    while (true) {
        // Room for one chunk past the text: the string's capacity grows
        // geometrically, but only what is read into is ever touched.
        text.resize(size + gmt_chunk_size);
        const size_t got = source.read(reinterpret_cast<unsigned char*>(&text[size]), gmt_chunk_size);
        taken += got;
        if (taken > max_bytes) {
            throw GmtTooLarge(streamkit::Rule::gmt_too_large, name, {std::to_string(max_bytes)});
        }
        size += got;
        if (got < gmt_chunk_size) {
            break;
        }
    }
    text.resize(size);

    // Lines end at a newline, a carriage return or both. The next of each
    // is looked for only once the walk has passed the last one found, so
    // that a text with one kind alone is searched once for the other.
    const char* at = text.data();
    const char* const end = at + size;
    GmtLines lines(sets, name, find_byte(at, end, '\0'));
    const char* newline = find_byte(at, end, '\n');
    const char* carriage = find_byte(at, end, '\r');
    while (at != end) {
        if (newline < at) {
            newline = find_byte(at, end, '\n');
        }
        if (carriage < at) {
            carriage = find_byte(at, end, '\r');
        }
        const char* stop = std::min(newline, carriage);
        lines.line(at, stop);
        if (stop == end) {
            break;
        }
        at = stop + 1;
        if (*stop == '\r' && at != end && *at == '\n') {
            ++at;
        }
    }
    return sets;
}

GmtSets read_gmt_file(const std::string& path, const std::string& name, unsigned long long max_bytes) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw GmtError(streamkit::Rule::gmt_not_regular, name);
    }
    try {
        const std::string start = first_bytes(path, 6);
        if (start.compare(0, 3, "BZh") == 0) {
            GmtSets sets;
            sets.compression = "bzip2";
            return sets;
        }
        if (start == std::string("\xFD" "7zXZ\0", 6)) {
            GmtSets sets;
            sets.compression = "xz";
            return sets;
        }
        streamkit::GzipFileReader source(path.c_str());
        return read_gmt(source, name, max_bytes);
    } catch (const GmtError&) {
        throw;
    } catch (const std::runtime_error& error) {
        // Opening, reading and inflating report in words of their own.
        throw GmtError(streamkit::Rule::gmt_unreadable, name, {error.what()});
    }
}

GmtGathered gather_gmt_sets(const std::vector<GmtSets>& files) {
    GmtGathered gathered;
    std::unordered_set<std::string_view> seen_names;
    IdentifierNumbers numbers;
    std::vector<size_t> last_set;  // per gene, the serial number of the last set kept that names it
    std::vector<std::uint32_t> hashes;  // of the identifiers of one line
    size_t serial = 0;
    for (size_t f = 0; f < files.size(); ++f) {
        const GmtSets& sets = files[f];
        size_t id = 0;
        for (size_t i = 0; i < sets.names.size(); ++i) {
            const FieldSpan& name = sets.names[i];
            const bool kept = seen_names.emplace(sets.bytes.data() + name.offset, name.size).second;
            gathered.file_of.push_back(f);
            gathered.kept.push_back(kept);
            const size_t end = id + sets.sizes[i];
            if (kept) {
                ++serial;
                const size_t before = gathered.set_genes.size();
                hashes.clear();
                for (size_t k = id; k < end; ++k) {
                    hashes.push_back(IdentifierNumbers::hash(sets.bytes.data() + sets.ids[k].offset, sets.ids[k].size));
                    numbers.prefetch(hashes.back());
                }
                for (size_t k = 0; id < end; ++id, ++k) {
                    bool new_one;
                    const int gene = numbers.number(sets.bytes.data() + sets.ids[id].offset, sets.ids[id].size,
                                                    hashes[k], new_one);
                    if (new_one) {
                        last_set.push_back(0);
                    }
                    // Each gene once per set, at its first place on the line.
                    if (last_set[static_cast<size_t>(gene)] != serial) {
                        last_set[static_cast<size_t>(gene)] = serial;
                        gathered.set_genes.push_back(gene);
                    }
                }
                const size_t size = gathered.set_genes.size() - before;
                if (size > static_cast<size_t>(std::numeric_limits<int>::max())) {
                    throw GmtError(streamkit::Rule::gmt_set_too_large, "");
                }
                gathered.sizes.push_back(static_cast<int>(size));
            }
            id = end;
        }
    }
    // Number the genes in byte order: std::string_view compares bytes as
    // unsigned.
    std::vector<int> by_bytes(numbers.size());
    for (size_t k = 0; k < by_bytes.size(); ++k) {
        by_bytes[k] = static_cast<int>(k);
    }
    std::sort(by_bytes.begin(), by_bytes.end(),
              [&](int a, int b) { return numbers.text(static_cast<size_t>(a)) < numbers.text(static_cast<size_t>(b)); });
    std::vector<int> rank(by_bytes.size());
    gathered.genes.reserve(by_bytes.size());
    for (size_t k = 0; k < by_bytes.size(); ++k) {
        rank[static_cast<size_t>(by_bytes[k])] = static_cast<int>(k);
        gathered.genes.emplace_back(numbers.text(static_cast<size_t>(by_bytes[k])));
    }
    for (int& gene : gathered.set_genes) {
        gene = rank[static_cast<size_t>(gene)];
    }
    return gathered;
}

}  // namespace gmt
}  // namespace tarvo
