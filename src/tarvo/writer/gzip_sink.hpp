// gzip compression in front of another sink.
#ifndef TARVO_WRITER_GZIP_SINK_HPP
#define TARVO_WRITER_GZIP_SINK_HPP

#include <cstddef>
#include <string>
#include <vector>

#include <zlib.h>

#include "tarvo/writer/file_sink.hpp"

namespace tarvo {
namespace writer {

// Compresses what it is given into one gzip member written to `out` (which
// must outlive it) at the given zlib level, 0 to 9; finish() ends the
// member and then finishes `out`. Messages name the file `name`.
class GzipSink final : public Sink {
public:
    GzipSink(Sink& out, int level, const std::string& name);
    ~GzipSink() override;
    GzipSink(const GzipSink&) = delete;
    GzipSink& operator=(const GzipSink&) = delete;

    void write(const char* data, size_t size) override;
    void finish() override;

private:
    void deflate_all(const char* data, size_t size, int flush);

    Sink* out_;
    std::string name_;
    z_stream stream_{};
    bool finished_ = false;
    std::vector<unsigned char> output_;
};

}  // namespace writer
}  // namespace tarvo

#endif
