#include "whole_file.hpp"

#include <cstdint>
#include <stdexcept>

#include <sys/stat.h>

#include "../../streamkit/reader.hpp"

namespace tarvo {
namespace records {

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
    bytes.data = internal::make_large_bytes(room);
    bytes.size = reader.read(reinterpret_cast<unsigned char*>(bytes.data.get()), room);
    if (limit >= size && bytes.size > size) {
        throw streamkit::Fault(streamkit::Rule::changed_while_read, path);
    }
    return bytes;
}

}  // namespace records
}  // namespace tarvo
