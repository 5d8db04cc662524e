/*
 * Hands out readers over files on disk or over byte strings held in memory, chosen per thread. The
 * pointer `current` is null by default, which current_files() takes to mean the disk; a
 * FileSourceScope swaps it and puts the old value back, so scopes must end in reverse order, on
 * the thread that began them. Files in memory are looked up in a map, and gzip ones are inflated
 * by a reader that borrows the map's bytes.
 */
#include "streamkit/file_source.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

#include "streamkit/fault.hpp"

namespace streamkit {

namespace {

class DiskFiles final : public FileSource {
public:
    std::unique_ptr<Reader> open_plain(const std::string& path) const override {
        return std::make_unique<RawFileReader>(path.c_str());
    }
    std::unique_ptr<Reader> open_gzip(const std::string& path) const override {
        return std::make_unique<GzipFileReader>(path.c_str());
    }
    std::optional<unsigned long long> regular_size(const std::string& path) const override {
        struct stat info;
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
        return static_cast<unsigned long long>(info.st_size);
    }
};

thread_local const FileSource* current = nullptr;

// Inflates gzip data held in memory the way gzread() reads a file.
class MemoryGzipReader final : public Reader {
public:
    MemoryGzipReader(const std::string& path, const std::string& bytes) : path_(path), bytes_(bytes) {
        // Null allocator fields tell zlib to use its own.
        std::memset(&stream_, 0, sizeof stream_);
        direct_ = !is_gzip_start(0);
        // 15 is the largest window, and the added 16 makes zlib expect a gzip header and trailer.
        // Plain data get no zlib stream, so the destructor must skip inflateEnd() for them.
        if (!direct_ && inflateInit2(&stream_, 15 + 16) != Z_OK) {
            throw Fault(Rule::gzip_error, path_, {"out of memory"});
        }
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes_.data()));
        stream_.avail_in = static_cast<uInt>(bytes_.size());
    }
    ~MemoryGzipReader() override {
        if (!direct_) {
            inflateEnd(&stream_);
        }
    }

    size_t read(unsigned char* buffer, size_t n) override {
        if (direct_) {
            // offset_ never passes the size, so the subtraction cannot wrap; at the end it gives
            // 0.
            const size_t take = std::min(n, bytes_.size() - offset_);
            std::memcpy(buffer, bytes_.data() + offset_, take);
            offset_ += take;
            return take;
        }
        size_t total = 0;
        while (total < n && !done_) {
            stream_.next_out = buffer + total;
            // avail_out is a uInt, so a larger request is filled in turns of at most 1 GiB.
            stream_.avail_out = static_cast<uInt>(std::min<size_t>(n - total, 1u << 30));
            const uInt before = stream_.avail_out;
            const int status = inflate(&stream_, Z_NO_FLUSH);
            total += before - stream_.avail_out;
            if (status == Z_STREAM_END) {
                // Another member may follow; anything else after a member
                // is ignored, as zlib's file interface does.
                const size_t at = bytes_.size() - stream_.avail_in;
                // With 50 bytes stored and 20 unread, `at` is 30, and bytes 30 and 31 decide.
                // inflateReset() keeps the input position, so the next member goes on from there.
                if (is_gzip_start(at)) {
                    inflateReset(&stream_);
                } else {
                    done_ = true;
                }
            } else if (status == Z_BUF_ERROR && stream_.avail_in == 0) {
                // The call that uses up the input of a cut file can still return Z_OK; the next
                // one can do nothing and gives Z_BUF_ERROR, which ends up here.
                throw Fault(Rule::gzip_error, path_, {"unexpected end of file"});
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                throw Fault(Rule::gzip_error, path_, {stream_.msg != nullptr ? stream_.msg : "inflate error"});
            }
        }
        return total;
    }

private:
    bool is_gzip_start(size_t at) const {
        return bytes_.size() - at >= 2 && static_cast<unsigned char>(bytes_[at]) == 0x1f &&
               static_cast<unsigned char>(bytes_[at + 1]) == 0x8b;
    }

    std::string path_;
    // Borrowed: the map entry must neither change nor go while the reader lives.
    const std::string& bytes_;
    z_stream stream_;
    bool direct_ = false;
    bool done_ = false;
    size_t offset_ = 0;
};

}  // namespace

const FileSource& disk_files() {
    static const DiskFiles disk;
    return disk;
}

const FileSource& current_files() { return current != nullptr ? *current : disk_files(); }

FileSourceScope::FileSourceScope(const FileSource& source) : previous_(current) { current = &source; }

FileSourceScope::~FileSourceScope() { current = previous_; }

const std::string& MemoryFiles::find(const std::string& path) const {
    const auto found = files_.find(path);
    if (found == files_.end()) {
        // The same rule a failed open on disk is reported under.
        throw Fault(Rule::open_failed, path);
    }
    return found->second;
}

std::unique_ptr<Reader> MemoryFiles::open_plain(const std::string& path) const {
    const std::string& bytes = find(path);
    return std::make_unique<MemoryReader>(bytes.data(), bytes.size());
}

std::unique_ptr<Reader> MemoryFiles::open_gzip(const std::string& path) const {
    return std::make_unique<MemoryGzipReader>(path, find(path));
}

std::optional<unsigned long long> MemoryFiles::regular_size(const std::string& path) const {
    const auto found = files_.find(path);
    if (found == files_.end()) {
        return std::nullopt;
    }
    return found->second.size();
}

}  // namespace streamkit
