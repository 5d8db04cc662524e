// Where written bytes go: a file that is complete and on disk only once
// finish() returns, so that a temporary is never renamed into place half
// written, and every failure of the system calls names the file.
#ifndef TARVO_WRITER_FILE_SINK_HPP
#define TARVO_WRITER_FILE_SINK_HPP

#include <sys/types.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "streamkit/fault.hpp"

namespace tarvo {
namespace writer {

// A file that could not be written. file() is the file's name as the user
// knows it (the destination, not the temporary written under it).
class WriteError : public streamkit::Fault {
public:
    WriteError(const std::string& file, const std::string& why);
};

// Takes bytes in order. finish() ends the stream: after it returns, every
// byte is where it belongs (for a file: written, synced and closed). A sink
// dropped without finish() leaves its output incomplete, which only its
// owner's error path may do.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const char* data, size_t size) = 0;
    virtual void finish() = 0;
};

// The system calls a FileSink makes once its file is open. Tests replace
// them to fail the way a full disk, a quota or a failing device does.
struct FileCalls {
    ssize_t (*write)(int, const void*, size_t);
    int (*fsync)(int);
    int (*close)(int);
};

// write(2), fsync(2) and close(2).
const FileCalls& system_file_calls();

// A regular file created (or truncated) at path, written through a buffer
// of its own. Messages name the file `name`.
class FileSink final : public Sink {
public:
    FileSink(const std::string& path, const std::string& name, const FileCalls& calls = system_file_calls());
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void write(const char* data, size_t size) override;
    void finish() override;

private:
    void write_out(const char* data, size_t size);
    [[noreturn]] void fail(int error);

    std::string name_;
    FileCalls calls_;
    int fd_ = -1;
    std::vector<char> buffer_;
    size_t held_ = 0;
};

// Makes the entries of the directory at path (renames into it) durable.
// File systems that cannot sync a directory are taken as having nothing to
// do. Messages name the directory `name`.
void sync_directory(const std::string& path, const std::string& name);

}  // namespace writer
}  // namespace tarvo

#endif
