// The version file of a gene-name file set: one version string of three
// dot-separated decimal numbers followed by a newline, nothing else.
#ifndef TARVO_GENES_VERSION_HPP
#define TARVO_GENES_VERSION_HPP

#include <cstdint>
#include <string>

namespace tarvo {

struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
};

namespace genes {

// Reads the file at path and returns its three numbers. Each number is a
// lone 0 or a digit 1-9 followed by digits, at most 2147483647; no sign,
// blank or carriage return anywhere. Only the first few hundred bytes are
// read: a longer file breaks the format within them. Throws std::runtime_error naming path
// on a file that cannot be opened or read or breaks the format; the first
// rule broken in byte order decides the message.
Version check_version(const std::string& path);

}  // namespace genes
}  // namespace tarvo

#endif
