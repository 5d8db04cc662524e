#include "tarvo/writer/file_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo {
namespace writer {

namespace {

// Large enough that the system sees few calls, small enough to stay in cache.
constexpr size_t file_buffer_size = 1 << 20;

std::string error_text(int error) {
    return std::strerror(error);
}

}  // namespace

WriteError::WriteError(const std::string& file, const std::string& why)
    : streamkit::Fault(streamkit::Rule::write_failed, file, {why}) {}

const FileCalls& system_file_calls() {
    static const FileCalls calls{::write, ::fsync, ::close};
    return calls;
}

FileSink::FileSink(const std::string& path, const std::string& name, const FileCalls& calls)
    : name_(name), calls_(calls) {
    // O_NOFOLLOW: a link planted at a temporary's name is not followed;
    // O_NONBLOCK: a FIFO there fails to open rather than waiting for a
    // reader (regular files ignore it).
    do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) {
        throw WriteError(name_, error_text(errno));
    }
    struct stat info;
    if (::fstat(fd_, &info) != 0) {
        fail(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd_);
        fd_ = -1;
        throw WriteError(name_, "not a regular file");
    }
    buffer_.resize(file_buffer_size);
}

FileSink::~FileSink() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void FileSink::fail(int error) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    throw WriteError(name_, error_text(error));
}

void FileSink::write_out(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t done = calls_.write(fd_, data, size);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(errno);
        }
        if (done == 0) {
            // A write that makes no progress would loop for ever.
            fail(ENOSPC);
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
}

void FileSink::write(const char* data, size_t size) {
    if (fd_ < 0) {
        throw std::logic_error("write to a finished file");
    }
    if (held_ + size > buffer_.size()) {
        write_out(buffer_.data(), held_);
        held_ = 0;
    }
    if (size >= buffer_.size()) {
        write_out(data, size);
        return;
    }
    std::memcpy(buffer_.data() + held_, data, size);
    held_ += size;
}

void FileSink::finish() {
    if (fd_ < 0) {
        throw std::logic_error("file finished twice");
    }
    write_out(buffer_.data(), held_);
    held_ = 0;
    int result;
    do {
        result = calls_.fsync(fd_);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        fail(errno);
    }
    const int fd = fd_;
    fd_ = -1;
    // Some file systems report a failed write only here; the descriptor is
    // gone whatever close() returns, so it is not closed again.
    if (calls_.close(fd) != 0 && errno != EINTR) {
        throw WriteError(name_, error_text(errno));
    }
}

void sync_directory(const std::string& path, const std::string& name) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw WriteError(name, error_text(errno));
    }
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    if (result != 0 && error != EINVAL && error != ENOTSUP && error != EROFS) {
        throw WriteError(name, error_text(error));
    }
}

}  // namespace writer
}  // namespace tarvo
