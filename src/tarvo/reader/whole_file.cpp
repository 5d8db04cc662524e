#include "tarvo/reader/whole_file.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <algorithm>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "streamkit/reader.hpp"

namespace tarvo {
namespace reader {

namespace {

struct stat regular_file(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        throw streamkit::Fault(streamkit::Rule::open_failed, path);
    }
    if (!S_ISREG(info.st_mode)) {
        throw streamkit::Fault(streamkit::Rule::not_regular_file, path);
    }
    return info;
}

}  // namespace

void check_regular_file(const std::string& path) { regular_file(path); }

FileBytes read_whole_file(const std::string& path) { return read_file_start(path, SIZE_MAX); }

FileBytes read_file_start(const std::string& path, size_t limit) {
    const struct stat info = regular_file(path);
    // Checked before opening: opening a FIFO for reading would already block.
    streamkit::RawFileReader reader(path.c_str());
    const size_t size = static_cast<size_t>(info.st_size);
    // One byte more than the file had, to tell a file that grew meanwhile.
    const size_t room = limit < size ? limit : size + 1;
    FileBytes bytes;
    bytes.data = format::make_large_bytes(room);
    bytes.size = reader.read(reinterpret_cast<unsigned char*>(bytes.data.get()), room);
    if (limit >= size && bytes.size > size) {
        throw streamkit::Fault(streamkit::Rule::changed_while_read, path);
    }
    return bytes;
}

namespace {

// Closes a descriptor when its reading ends, however it ends.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads up to n bytes at offset into out; fewer only at the end of the file.
size_t read_at(const Descriptor& file, const std::string& path, char* out, size_t n, unsigned long long offset) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(file.get(), out + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw streamkit::Fault(streamkit::Rule::read_failed, path);
        }
        if (r == 0) {
            break;
        }
        got += static_cast<size_t>(r);
    }
    return got;
}

// Ranges closer than this are read as one, the bytes between them dropped:
// a system call costs about what copying a few pages does.
constexpr unsigned long long near_gap = 4096;
// The most read at once for ranges read together.
constexpr unsigned long long most_together = 1 << 20;

}  // namespace

FileBytes read_file_ranges(const std::string& path, const unsigned long long* starts, const unsigned long long* ends,
                           size_t count) {
    size_t total = 0;
    for (size_t k = 0; k < count; ++k) {
        if (ends[k] < starts[k] || (k > 0 && starts[k] < ends[k - 1]) || ends[k] - starts[k] > SIZE_MAX - total) {
            throw std::invalid_argument("the ranges to read should be in increasing order and disjoint");
        }
        total += static_cast<size_t>(ends[k] - starts[k]);
    }
    Descriptor file(streamkit::open_regular_file(path.c_str()));
    FileBytes bytes;
    bytes.data = format::make_large_bytes(total > 0 ? total : 1);
    char* const out = bytes.data.get();
    std::vector<char> together;
    size_t at = 0;
    for (size_t first = 0; first < count;) {
        size_t last = first;
        while (last + 1 < count && starts[last + 1] - ends[last] <= near_gap &&
               ends[last + 1] - starts[first] <= most_together) {
            ++last;
        }
        if (last == first) {
            const size_t n = static_cast<size_t>(ends[first] - starts[first]);
            const size_t got = read_at(file, path, out + at, n, starts[first]);
            at += got;
            if (got < n) {
                break;
            }
        } else {
            const size_t span = static_cast<size_t>(ends[last] - starts[first]);
            together.resize(span);
            const size_t got = read_at(file, path, together.data(), span, starts[first]);
            bool cut = false;
            for (size_t k = first; k <= last; ++k) {
                const size_t from = static_cast<size_t>(starts[k] - starts[first]);
                const size_t want = static_cast<size_t>(ends[k] - starts[k]);
                const size_t have = got > from ? std::min(want, got - from) : 0;
                std::memcpy(out + at, together.data() + from, have);
                at += have;
                if (have < want) {
                    cut = true;
                    break;
                }
            }
            if (cut) {
                break;
            }
        }
        first = last + 1;
    }
    bytes.size = at;
    return bytes;
}

}  // namespace reader
}  // namespace tarvo
