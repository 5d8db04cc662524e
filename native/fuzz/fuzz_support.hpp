// Shared pieces of the libFuzzer harnesses: a scratch directory for inputs
// that the code under test reads from files, gzip encoding in memory, a
// guard that aborts when a call leaves a file descriptor open, and a cursor
// over the fuzzer's bytes.
#ifndef TARVO_FUZZ_SUPPORT_HPP
#define TARVO_FUZZ_SUPPORT_HPP

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "streamkit/worker.hpp"

namespace fuzz_support {

// The worker every check of a run shares, as a validation's checks do.
inline streamkit::Worker& worker() {
    static streamkit::Worker shared;
    return shared;
}

// Largest input a harness looks at; libFuzzer is run with the same -max_len.
constexpr size_t max_input = 65536;

// Prints what went wrong and aborts, so that libFuzzer records the input.
[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

inline void require(bool ok, const std::string& what) {
    if (!ok) {
        fail(what);
    }
}

// A directory private to this process under $TARVO_FUZZ_SCRATCH (set by
// native/fuzz/run, which removes it afterwards, also after a crash), else
// under /dev/shm or $TMPDIR; removed at normal exit. Files in it are
// overwritten by every execution.
inline const std::string& scratch_dir() {
    static const std::string dir = [] {
        const char* scratch = std::getenv("TARVO_FUZZ_SCRATCH");
        std::string base = scratch != nullptr && *scratch != '\0' ? scratch : "/dev/shm";
        std::error_code error;
        if (!std::filesystem::is_directory(base, error)) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        }
        std::string pattern = base + "/tarvo-fuzz-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) {
            fail("cannot create a scratch directory under " + base);
        }
        std::string made = name.data();
        static std::string to_remove;
        to_remove = made;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(to_remove, ignored);
        });
        return made;
    }();
    return dir;
}

inline std::string scratch_file(const std::string& name) { return scratch_dir() + "/" + name; }

inline void write_file(const std::string& path, const void* data, size_t size) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        fail("cannot write " + path);
    }
    if (size > 0 && std::fwrite(data, 1, size, out) != size) {
        fail("cannot write " + path);
    }
    if (std::fclose(out) != 0) {
        fail("cannot close " + path);
    }
}

inline void write_file(const std::string& path, const std::string& bytes) {
    write_file(path, bytes.data(), bytes.size());
}

// One gzip member holding bytes.
inline std::string gzip(const std::string& bytes, int level = 6) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        fail("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        fail("deflate did not finish");
    }
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// What zlib's reading interface delivers for a file that holds raw: the raw
// bytes themselves unless they start with the gzip magic number.
inline bool reads_as_plain(const std::string& raw) {
    return !(raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0x1f &&
             static_cast<unsigned char>(raw[1]) == 0x8b);
}

// Aborts when the code under test leaves a descriptor open: a leaked
// descriptor takes the lowest free number, so that number moves. libFuzzer's
// own threads open files now and then (its memory watch reads /proc), which
// moves the number for a moment: a leak is what stays moved a while.
class DescriptorGuard {
public:
    DescriptorGuard() : lowest_(lowest_free()) {}
    ~DescriptorGuard() {
        for (int look = 0; lowest_free() > lowest_; ++look) {
            if (look == 20) {
                fail("a file descriptor was left open");
            }
            ::usleep(1000);
        }
    }

private:
    static int lowest_free() {
        int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0) {
            fail("cannot open /dev/null");
        }
        ::close(fd);
        return fd;
    }
    int lowest_;
};

// Reads the fuzzer's bytes front to back; past the end it yields zeros.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }

    uint32_t u32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | byte();
        }
        return value;
    }

    // The rest of the input.
    std::string rest() {
        std::string bytes(reinterpret_cast<const char*>(data_) + offset_, size_ - offset_);
        offset_ = size_;
        return bytes;
    }

    size_t remaining() const { return size_ - offset_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace fuzz_support

#endif
