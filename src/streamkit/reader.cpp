#include "reader.hpp"

#include <climits>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace streamkit {

namespace {

[[noreturn]] void throw_open_failure(const char* path, Rule rule = Rule::open_failed) {
    throw Fault(rule, path);
}

}  // namespace

// Opening a FIFO blocks until a writer comes, and a device may never end;
// neither is a file of a database. So the path is opened without blocking,
// and whatever it names once links are followed is judged on the open
// descriptor (no race with a rename), before anything is read. A directory
// keeps the plain open message it always had.
int open_regular_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw_open_failure(path);
    }
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw_open_failure(path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw_open_failure(path, Rule::open_not_regular);
    }
    // Reads of a regular file never block; the flag is cleared all the same
    // so that the descriptor reads as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

RawFileReader::RawFileReader(const char* path, const RawFileReaderOptions& options) : path_(path) {
    const int fd = open_regular_file(path);
    stream_ = ::fdopen(fd, "rb");
    if (stream_ == nullptr) {
        ::close(fd);
        throw_open_failure(path);
    }
    if (options.buffer_size && std::setvbuf(stream_, nullptr, _IOFBF, *options.buffer_size) != 0) {
        std::fclose(stream_);
        stream_ = nullptr;
        throw Fault(Rule::buffer_size, path);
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
        throw Fault(Rule::read_failed, path_);
    }
    return got;
}

GzipFileReader::GzipFileReader(const char* path, const GzipFileReaderOptions& options) : path_(path) {
    const int fd = open_regular_file(path);
    handle_ = gzdopen(fd, "rb");
    if (handle_ == nullptr) {
        ::close(fd);
        throw_open_failure(path);
    }
    if (options.buffer_size && gzbuffer(handle_, *options.buffer_size) != 0) {
        gzclose(handle_);
        handle_ = nullptr;
        throw Fault(Rule::gzip_buffer_size, path);
    }
}

GzipFileReader::~GzipFileReader() {
    if (handle_ != nullptr) {
        gzclose(handle_);
    }
}

// zlib prefixes its messages with the name the handle was opened under,
// which for a descriptor is "<fd:N>"; the path is put in its place.
Fault GzipFileReader::zlib_fault(const char* message) const {
    std::string text = message != nullptr ? message : "unknown zlib error";
    if (text.compare(0, 4, "<fd:") == 0) {
        const size_t end = text.find(">: ");
        if (end != std::string::npos) {
            return Fault(Rule::gzip_error, path_, {text.substr(end + 3)});
        }
    }
    return Fault(Rule::zlib_error, path_, {text});
}

size_t GzipFileReader::read(unsigned char* buffer, size_t n) {
    gzFile handle = handle_;
    return safe_read<int>(
        buffer, n,
        [handle](unsigned char* pointer, int chunk) {
            return gzread(handle, pointer, static_cast<unsigned>(chunk));
        },
        [handle, this]() {
            int error = Z_OK;
            const char* message = gzerror(handle, &error);
            if (error == Z_ERRNO) {
                throw Fault(Rule::read_failed, path_);
            }
            if (error != Z_OK) {
                throw zlib_fault(message);
            }
        });
}

}  // namespace streamkit
