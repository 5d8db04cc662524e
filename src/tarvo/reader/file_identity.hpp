// Which file a path names, and which version of it: enough to tell a file
// replaced (renamed over, copied over, rewritten in place) from the one
// that was there before, without reading it.
#ifndef TARVO_READER_FILE_IDENTITY_HPP
#define TARVO_READER_FILE_IDENTITY_HPP

#include <string>

namespace tarvo {
namespace reader {

// The device, inode, size, modification and status-change times (to the
// nanosecond where the system keeps them) of the file at path, links
// followed, as one text; empty when nothing is there. A rename over the
// path changes the inode, a rewrite in place the times (the status-change
// time even when the modification time is set back).
std::string file_identity(const std::string& path);

}  // namespace reader
}  // namespace tarvo

#endif
