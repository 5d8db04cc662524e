// Where the validators' files come from: the file system, or a set of files
// held in memory (for fuzzing the whole validator without touching a disk).
// Checkers open files through open_plain_file() and open_gzip_file(), which
// use the file system unless a FileSourceScope is alive on the thread.
#ifndef STREAMKIT_FILE_SOURCE_HPP
#define STREAMKIT_FILE_SOURCE_HPP

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "streamkit/reader.hpp"

namespace streamkit {

class FileSource {
public:
    virtual ~FileSource() = default;
    // The file at path, as RawFileReader and GzipFileReader read it, with
    // their refusals and messages.
    virtual std::unique_ptr<Reader> open_plain(const std::string& path) const = 0;
    virtual std::unique_ptr<Reader> open_gzip(const std::string& path) const = 0;
    // The size of the regular file at path (links followed); nothing when
    // path names no file or something other than a regular file.
    virtual std::optional<unsigned long long> regular_size(const std::string& path) const = 0;
};

// The file system.
const FileSource& disk_files();

// Files held in memory under their paths. Gzip files are inflated as zlib's
// file interface does: concatenated members one after the other, anything
// that is not gzip data read as it is.
class MemoryFiles final : public FileSource {
public:
    void add(const std::string& path, std::string bytes) { files_[path] = std::move(bytes); }

    std::unique_ptr<Reader> open_plain(const std::string& path) const override;
    std::unique_ptr<Reader> open_gzip(const std::string& path) const override;
    std::optional<unsigned long long> regular_size(const std::string& path) const override;

private:
    const std::string& find(const std::string& path) const;

    std::map<std::string, std::string> files_;
};

// While alive, files are opened from `source` on this thread; the source
// must outlive it. Scopes nest.
class FileSourceScope {
public:
    explicit FileSourceScope(const FileSource& source);
    ~FileSourceScope();
    FileSourceScope(const FileSourceScope&) = delete;
    FileSourceScope& operator=(const FileSourceScope&) = delete;

private:
    const FileSource* previous_;
};

// The thread's current source.
const FileSource& current_files();

inline std::unique_ptr<Reader> open_plain_file(const std::string& path) { return current_files().open_plain(path); }
inline std::unique_ptr<Reader> open_gzip_file(const std::string& path) { return current_files().open_gzip(path); }
inline std::optional<unsigned long long> regular_file_size(const std::string& path) {
    return current_files().regular_size(path);
}

}  // namespace streamkit

#endif
