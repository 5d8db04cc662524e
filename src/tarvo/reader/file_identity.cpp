/*
 * Builds a text from a path's stat data, so that two calls can be compared to see whether the file
 * changed. A failed stat also gives a text, empty or with the reason, rather than an exception.
 */
#include "tarvo/reader/file_identity.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tarvo {
namespace reader {

namespace {

#if defined(__APPLE__)
// The timespec members of struct stat are named differently on Apple systems; these accessors hide
// that from file_identity.
const struct timespec& modified(const struct stat& info) { return info.st_mtimespec; }
const struct timespec& changed(const struct stat& info) { return info.st_ctimespec; }
#else
const struct timespec& modified(const struct stat& info) { return info.st_mtim; }
const struct timespec& changed(const struct stat& info) { return info.st_ctim; }
#endif

// The nanoseconds are not zero-padded: 5 s and 7 ns gives "5.7". Compare it as text, not as a
// decimal number.
std::string time_text(const struct timespec& t) {
    return std::to_string(static_cast<long long>(t.tv_sec)) + "." + std::to_string(static_cast<long>(t.tv_nsec));
}

}  // namespace

std::string file_identity(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        // ENOTDIR means a component before the last is not a directory, so nothing can exist at
        // the path.
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::string();
        }
        // Something is there that cannot be looked at: its identity is the
        // reason, which changes when the entry does.
        return std::string("unreadable:") + std::strerror(errno);
    }
    // The colons keep adjacent numbers apart: device 1 with inode 23 must not read like device 12
    // with inode 3.
    return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(info.st_ino)) + ":" +
           std::to_string(static_cast<long long>(info.st_size)) + ":" + time_text(modified(info)) + ":" +
           time_text(changed(info));
}

}  // namespace reader
}  // namespace tarvo
