#include "streamkit/reader.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <limits>

#include "streamkit/inflater.hpp"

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

// The fast inflater's side of a gzip file. It reads the file with pread(),
// leaving the descriptor's offset where zlib, which shares it, expects it:
// at the start, should zlib have to replay the file.
//
// zlib judges a file in the pieces it inflates, and may find a fault in
// bytes past those it hands out: in the same call, it reads on through what
// gives no output (block headers, the end of a member, its trailer) and fills
// its own output buffer (twice its input buffer) ahead of small reads. So a
// read hands out its bytes only once the fast inflater has gone `margin`
// bytes further without a fault, or to a sound end: any fault it meets there
// is one zlib could meet in the same read, and zlib is asked to replay.
struct GzipFileReader::Fast {
    static constexpr size_t input_capacity = size_t{1} << 20;
    static constexpr size_t refill_below = size_t{1} << 17;

    int fd;
    unsigned long long offset = 0;  // of the next byte to load
    bool eof = false;
    std::unique_ptr<unsigned char[]> input{new unsigned char[input_capacity]};
    size_t in_begin = 0;
    size_t in_end = 0;
    FastGunzip gunzip;
    bool started = false;
    bool ended = false;  // every member inflated; what follows is not gzip
    size_t margin;
    size_t held_capacity;
    std::unique_ptr<unsigned char[]> held;
    size_t held_begin = 0;
    size_t held_end = 0;
    // The sizes of the reads made, in runs of equal ones, for zlib to replay.
    std::vector<std::pair<size_t, size_t>> reads;

    Fast(int descriptor, size_t zlib_buffer)
        : fd(descriptor), margin(2 * std::max<size_t>(zlib_buffer, 8192) + 1), held_capacity(margin + (size_t{1} << 16)),
          held(new unsigned char[held_capacity]) {}

    // Moves the unread input to the front and reads the file until the room
    // is full or the file ends; false on a read error.
    bool load() {
        if (in_begin > 0) {
            std::memmove(input.get(), input.get() + in_begin, in_end - in_begin);
            in_end -= in_begin;
            in_begin = 0;
        }
        while (!eof && in_end < input_capacity) {
            const ssize_t got = ::pread(fd, input.get() + in_end, input_capacity - in_end, static_cast<off_t>(offset));
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            if (got == 0) {
                eof = true;
            }
            in_end += static_cast<size_t>(got);
            offset += static_cast<unsigned long long>(got);
        }
        return true;
    }

    // Inflates into [out, out + room) until it is full or the data end
    // soundly; false when the fast inflater gives up.
    bool inflate_into(unsigned char* out, size_t room, size_t& produced) {
        produced = 0;
        while (room > 0 && !ended) {
            if (in_end - in_begin < refill_below && !eof && !load()) {
                return false;
            }
            const unsigned char* in = input.get() + in_begin;
            size_t in_size = in_end - in_begin;
            unsigned char* next_out = out;
            size_t out_size = room;
            const FastGunzip::Status status = gunzip.inflate(in, in_size, next_out, out_size, eof);
            const size_t consumed = static_cast<size_t>(in - (input.get() + in_begin));
            const size_t wrote = static_cast<size_t>(next_out - out);
            in_begin += consumed;
            out += wrote;
            room -= wrote;
            produced += wrote;
            if (status == FastGunzip::Status::GIVE_UP) {
                return false;
            }
            if (status == FastGunzip::Status::MEMBER_END) {
                // Another member, or the end: zlib ignores what follows a
                // member unless it starts another.
                if (in_end - in_begin < 2 && !eof && !load()) {
                    return false;
                }
                ended = !gzip_magic(input.get() + in_begin, in_end - in_begin);
            } else if (consumed == 0 && wrote == 0) {
                // A header or trailer wanted in one piece.
                if (eof || in_end - in_begin == input_capacity || !load()) {
                    return false;
                }
            }
        }
        return true;
    }
};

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
    const size_t zlib_buffer = options.buffer_size ? *options.buffer_size : 8192;
    if (fast_inflater_enabled() && zlib_buffer <= (size_t{1} << 20)) {
        fast_ = std::make_unique<Fast>(fd, zlib_buffer);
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
    return fast_ ? fast_read(buffer, n) : zlib_read(buffer, n);
}

size_t GzipFileReader::fast_read(unsigned char* buffer, size_t n) {
    Fast& fast = *fast_;
    if (!fast.started) {
        fast.started = true;
        // Plain bytes, or a file that cannot be read, are zlib's.
        if (!fast.load() || !gzip_magic(fast.input.get(), fast.in_end)) {
            return replay_with_zlib(buffer, n);
        }
    }
    size_t got = std::min(n, fast.held_end - fast.held_begin);
    if (got > 0) {
        std::memcpy(buffer, fast.held.get() + fast.held_begin, got);
        fast.held_begin += got;
    }
    if (got < n && !fast.ended) {
        size_t produced = 0;
        if (!fast.inflate_into(buffer + got, n - got, produced)) {
            return replay_with_zlib(buffer, n);
        }
        got += produced;
    }
    if (!fast.ended && fast.held_end - fast.held_begin < fast.margin) {
        const size_t kept = fast.held_end - fast.held_begin;
        std::memmove(fast.held.get(), fast.held.get() + fast.held_begin, kept);
        fast.held_begin = 0;
        fast.held_end = kept;
        while (!fast.ended && fast.held_end < fast.margin) {
            size_t produced = 0;
            if (!fast.inflate_into(fast.held.get() + fast.held_end, fast.held_capacity - fast.held_end, produced)) {
                return replay_with_zlib(buffer, n);
            }
            fast.held_end += produced;
        }
    }
    if (!fast.reads.empty() && fast.reads.back().first == n) {
        ++fast.reads.back().second;
    } else {
        fast.reads.emplace_back(n, 1);
    }
    return got;
}

// zlib reads the file from its start, as it would have been read without the
// fast inflater (the same sizes asked for, which decide where zlib stops),
// drops what was handed out already, and reads on from there for good.
size_t GzipFileReader::replay_with_zlib(unsigned char* buffer, size_t n) {
    const std::vector<std::pair<size_t, size_t>> reads = std::move(fast_->reads);
    fast_.reset();
    size_t largest = 0;
    for (const auto& run : reads) {
        largest = std::max(largest, run.first);
    }
    if (largest > 0) {
        // Left uninitialised: only the pages zlib writes are ever touched.
        std::unique_ptr<unsigned char[]> scratch(new unsigned char[largest]);
        for (const auto& run : reads) {
            for (size_t k = 0; k < run.second; ++k) {
                zlib_read(scratch.get(), run.first);
            }
        }
    }
    return zlib_read(buffer, n);
}

size_t GzipFileReader::zlib_read(unsigned char* buffer, size_t n) {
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
