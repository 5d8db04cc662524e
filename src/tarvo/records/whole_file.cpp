#include "whole_file.hpp"

#include <stdexcept>

#include <sys/stat.h>

#include "../../streamkit/reader.hpp"

namespace tarvo {
namespace records {

std::vector<char> read_whole_file(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        throw streamkit::Fault(streamkit::Rule::open_failed, path);
    }
    if (!S_ISREG(info.st_mode)) {
        throw streamkit::Fault(streamkit::Rule::not_regular_file, path);
    }
    // Checked before opening: opening a FIFO for reading would already block.
    streamkit::RawFileReader reader(path.c_str());
    const size_t size = static_cast<size_t>(info.st_size);
    std::vector<char> bytes(size + 1);
    const size_t got = reader.read(reinterpret_cast<unsigned char*>(bytes.data()), size + 1);
    if (got > size) {
        throw streamkit::Fault(streamkit::Rule::changed_while_read, path);
    }
    bytes.resize(got);
    return bytes;
}

}  // namespace records
}  // namespace tarvo
