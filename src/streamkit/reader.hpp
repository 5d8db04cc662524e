// Byte sources: plain files through stdio, gzip files through zlib, and an
// in-memory span for tests and fuzzing. A source hands out the next bytes of
// its stream on request; errors are thrown, never returned.
#ifndef STREAMKIT_READER_HPP
#define STREAMKIT_READER_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "streamkit/fault.hpp"

namespace streamkit {

// Abstract byte source. read() copies up to n next bytes into buffer and
// returns how many it copied; fewer than n means the stream has ended.
class Reader {
public:
    virtual ~Reader() = default;
    virtual size_t read(unsigned char* buffer, size_t n) = 0;
};

struct RawFileReaderOptions {
    // Size of the stdio stream's own buffer; absent keeps the library default.
    std::optional<size_t> buffer_size;
};

struct GzipFileReaderOptions {
    // Size of zlib's input buffer; absent keeps the library default.
    std::optional<uint32_t> buffer_size;
};

// Reads a chunked source whose native count type (Count, e.g. int for zlib)
// is narrower than size_t, in pieces no larger than Count's maximum.
// chunk_reader(pointer, count) returns the count read (negative on error);
// on_short() is called after any short chunk and throws if the short count was
// due to an error rather than the end of the stream.
template<typename Count, class ChunkReader, class OnShort>
size_t safe_read(unsigned char* buffer, size_t n, ChunkReader chunk_reader, OnShort on_short) {
    constexpr size_t largest = static_cast<size_t>(std::numeric_limits<Count>::max());
    size_t remaining = n;
    while (remaining > largest) {
        Count got = chunk_reader(buffer, static_cast<Count>(largest));
        if (got < 0 || static_cast<size_t>(got) < largest) {
            on_short();
            return n - remaining + (got > 0 ? static_cast<size_t>(got) : 0);
        }
        buffer += largest;
        remaining -= largest;
    }
    Count got = chunk_reader(buffer, static_cast<Count>(remaining));
    if (got < 0 || static_cast<size_t>(got) < remaining) {
        on_short();
    }
    return n - remaining + (got > 0 ? static_cast<size_t>(got) : 0);
}

// A plain file, opened for reading without blocking and then read normally.
// Throws "failed to open file at '<path>'" when the path cannot be opened or
// names a directory, the same followed by " (not a regular file)" when it
// names anything else that is not a regular file after links are followed (a
// FIFO, a device: they could block or never end), and
// "file read failed for '<path>'" on a read error.
class RawFileReader final : public Reader {
public:
    RawFileReader(const char* path, const RawFileReaderOptions& options);
    explicit RawFileReader(const char* path) : RawFileReader(path, RawFileReaderOptions()) {}
    ~RawFileReader() override;
    RawFileReader(const RawFileReader&) = delete;
    RawFileReader& operator=(const RawFileReader&) = delete;

    size_t read(unsigned char* buffer, size_t n) override;

private:
    std::FILE* stream_ = nullptr;
    std::string path_;
};

// A gzip file read as zlib's file interface reads it: several concatenated
// members are read one after the other, and a file that is not
// gzip-compressed reads as its plain bytes. Opened as RawFileReader opens a
// file, with the same refusals. Decompression errors throw zlib's own
// message, "<path>: <what>". Where a faster inflater was built in, it
// inflates while all is well, and zlib replays the file when it gives up
// (see inflater.hpp), so that every read ends as zlib's would.
class GzipFileReader final : public Reader {
public:
    GzipFileReader(const char* path, const GzipFileReaderOptions& options);
    explicit GzipFileReader(const char* path) : GzipFileReader(path, GzipFileReaderOptions()) {}
    ~GzipFileReader() override;
    GzipFileReader(const GzipFileReader&) = delete;
    GzipFileReader& operator=(const GzipFileReader&) = delete;

    size_t read(unsigned char* buffer, size_t n) override;

private:
    struct Fast;

    Fault zlib_fault(const char* message) const;
    size_t zlib_read(unsigned char* buffer, size_t n);
    size_t fast_read(unsigned char* buffer, size_t n);
    size_t replay_with_zlib(unsigned char* buffer, size_t n);

    gzFile handle_ = nullptr;
    std::string path_;
    std::unique_ptr<Fast> fast_;  // null once zlib reads
};

// Opens path for reading without blocking and returns its descriptor, once
// fstat shows a regular file; throws as RawFileReader describes otherwise.
int open_regular_file(const char* path);

// A non-owning view of bytes in memory, read like a file.
class MemoryReader final : public Reader {
public:
    MemoryReader(const void* data, size_t size)
        : data_(static_cast<const unsigned char*>(data)), size_(size) {}

    size_t read(unsigned char* buffer, size_t n) override {
        size_t take = n < size_ - offset_ ? n : size_ - offset_;
        if (take) {
            std::memcpy(buffer, data_ + offset_, take);
        }
        offset_ += take;
        return take;
    }

private:
    const unsigned char* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace streamkit

#endif
