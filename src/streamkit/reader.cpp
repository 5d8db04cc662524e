#include "reader.hpp"

#include <climits>
#include <limits>

#include <sys/stat.h>

namespace streamkit {

namespace {

[[noreturn]] void throw_open_failure(const char* path) {
    throw std::runtime_error(std::string("failed to open file at '") + path + "'");
}

// fopen() and gzopen() happily open a directory on POSIX systems, and the
// failure then surfaces later as an anonymous read error. A directory cannot
// be read as a file, so it is refused at open time with the path named.
bool is_directory(const char* path) {
    struct stat info;
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

RawFileReader::RawFileReader(const char* path, const RawFileReaderOptions& options) {
    stream_ = std::fopen(path, "rb");
    if (stream_ == nullptr) {
        throw_open_failure(path);
    }
    struct stat info;
    if (::fstat(fileno(stream_), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(stream_);
        stream_ = nullptr;
        throw_open_failure(path);
    }
    if (options.buffer_size && std::setvbuf(stream_, nullptr, _IOFBF, *options.buffer_size) != 0) {
        std::fclose(stream_);
        stream_ = nullptr;
        throw std::runtime_error("failed to set a buffer size for file I/O");
    }
}

RawFileReader::~RawFileReader() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
}

size_t RawFileReader::read(unsigned char* buffer, size_t n) {
    size_t got = std::fread(buffer, 1, n, stream_);
    if (got < n && std::ferror(stream_)) {
        throw std::runtime_error("file read failed");
    }
    return got;
}

GzipFileReader::GzipFileReader(const char* path, const GzipFileReaderOptions& options) {
    if (is_directory(path)) {
        throw_open_failure(path);
    }
    handle_ = gzopen(path, "rb");
    if (handle_ == nullptr) {
        throw_open_failure(path);
    }
    if (options.buffer_size && gzbuffer(handle_, *options.buffer_size) != 0) {
        gzclose(handle_);
        handle_ = nullptr;
        throw std::runtime_error("failed to modify the Gzip (de)compression buffer size");
    }
}

GzipFileReader::~GzipFileReader() {
    if (handle_ != nullptr) {
        gzclose(handle_);
    }
}

size_t GzipFileReader::read(unsigned char* buffer, size_t n) {
    gzFile handle = handle_;
    return safe_read<int>(
        buffer, n,
        [handle](unsigned char* pointer, int chunk) {
            return gzread(handle, pointer, static_cast<unsigned>(chunk));
        },
        [handle]() {
            int error = Z_OK;
            const char* message = gzerror(handle, &error);
            if (error != Z_OK) {
                throw std::runtime_error(message != nullptr ? message : "unknown zlib error");
            }
        });
}

}  // namespace streamkit
