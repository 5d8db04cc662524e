// Reading a whole local file into memory, for the decoders that take bytes.
#ifndef TARVO_READER_WHOLE_FILE_HPP
#define TARVO_READER_WHOLE_FILE_HPP

#include <cstddef>
#include <memory>
#include <string>

#include "tarvo/format/large_array.hpp"

namespace tarvo {
namespace reader {

// Bytes read from a file, in memory left uninitialised until read into;
// a large file's takes huge pages where the system has them, so that
// reading it does not fault page by page.
struct FileBytes {
    format::LargeBytes data;
    size_t size = 0;
};

// The bytes of the regular file at path, read through streamkit's plain
// reader. Only a regular file is read, so that a device, a FIFO or a link to
// one cannot make the read endless or block it; and no more bytes are taken
// than the file had when it was opened (a file that grows meanwhile is an
// error). Throws std::runtime_error naming the path.
FileBytes read_whole_file(const std::string& path);

// Throws, as read_whole_file() would, when path names no regular file.
void check_regular_file(const std::string& path);

// The first `limit` bytes of the regular file at path (all of it when it is
// shorter), read as read_whole_file() does: what lies past them is never
// read, however much there is.
FileBytes read_file_start(const std::string& path, size_t limit);

// The bytes of the ranges [starts[k], ends[k]) (k from 0 to count, each
// end at least its start, the ranges in increasing order, disjoint) of the
// regular file at path, one range after the other. Nearby ranges are read
// together. `size` is less than the ranges' total when the file ends
// before them (it was cut meanwhile); a read error throws.
FileBytes read_file_ranges(const std::string& path, const unsigned long long* starts, const unsigned long long* ends,
                           size_t count);

}  // namespace reader
}  // namespace tarvo

#endif
