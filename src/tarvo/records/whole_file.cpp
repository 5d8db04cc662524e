#include "whole_file.hpp"

#include <cstdint>
#include <stdexcept>

#include <sys/stat.h>

#include "../../streamkit/reader.hpp"

namespace tarvo {
namespace records {

std::vector<char> read_whole_file(const std::string& path) { return read_file_start(path, SIZE_MAX); }

namespace {

struct stat regular_file(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        throw std::runtime_error("failed to open file at '" + path + "'");
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error("'" + path + "' is not a regular file");
    }
    return info;
}

}  // namespace

void check_regular_file(const std::string& path) { regular_file(path); }

std::vector<char> read_file_start(const std::string& path, size_t limit) {
    const struct stat info = regular_file(path);
    // Checked before opening: opening a FIFO for reading would already block.
    streamkit::RawFileReader reader(path.c_str());
    const size_t size = static_cast<size_t>(info.st_size);
    if (limit < size) {
        std::vector<char> bytes(limit);
        bytes.resize(reader.read(reinterpret_cast<unsigned char*>(bytes.data()), limit));
        return bytes;
    }
    std::vector<char> bytes(size + 1);
    const size_t got = reader.read(reinterpret_cast<unsigned char*>(bytes.data()), size + 1);
    if (got > size) {
        throw std::runtime_error("'" + path + "' changed while it was read");
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace records
}  // namespace tarvo
