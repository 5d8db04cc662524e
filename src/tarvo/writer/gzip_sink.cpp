/*
 * Runs bytes through one zlib stream and passes what comes out to the sink behind it. write() and
 * finish() share that stream and one output buffer, so calls must come one at a time, in order,
 * with finish() last and only once.
 */
#include "tarvo/writer/gzip_sink.hpp"

#include <limits>
#include <new>
#include <stdexcept>

namespace tarvo {
namespace writer {

namespace {

constexpr size_t gzip_output_size = 1 << 18;

// windowBits above 15 ask zlib for a gzip header and trailer.
constexpr int gzip_window_bits = 15 + 16;

}  // namespace

GzipSink::GzipSink(Sink& out, int level, const std::string& name) : out_(&out), name_(name) {
    if (level < 0 || level > 9) {
        throw std::invalid_argument("gzip level outside 0 to 9");
    }
    const int status = deflateInit2(&stream_, level, Z_DEFLATED, gzip_window_bits, 8, Z_DEFAULT_STRATEGY);
    if (status == Z_MEM_ERROR) {
        throw std::bad_alloc();
    }
    if (status != Z_OK) {
        throw WriteError(name_, "cannot start compressing");
    }
    output_.resize(gzip_output_size);
}

GzipSink::~GzipSink() { deflateEnd(&stream_); }

void GzipSink::deflate_all(const char* data, size_t size, int flush) {
    // avail_in is a uInt, so larger input goes in pieces: with a 32-bit uInt, 5000000000 bytes
    // become 4294967295 and then 705032705. Only the last piece carries the caller's flush mode.
    // Size 0 still makes one pass, which finish() relies on.
    constexpr size_t largest = std::numeric_limits<uInt>::max();
    while (true) {
        const size_t take = size < largest ? size : largest;
        const bool last_piece = take == size;
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream_.avail_in = static_cast<uInt>(take);
        const int mode = last_piece ? flush : Z_NO_FLUSH;
        int status;
        // A full output buffer may mean zlib holds more, so it is called again.
        do {
            stream_.next_out = output_.data();
            stream_.avail_out = static_cast<uInt>(output_.size());
            status = deflate(&stream_, mode);
            // Z_BUF_ERROR is let through: it only means that the extra call found nothing to do.
            if (status == Z_STREAM_ERROR) {
                throw WriteError(name_, "compression failed");
            }
            const size_t made = output_.size() - stream_.avail_out;
            if (made > 0) {
                out_->write(reinterpret_cast<const char*>(output_.data()), made);
            }
        } while (stream_.avail_out == 0 || (mode == Z_FINISH && status != Z_STREAM_END));
        data += take;
        size -= take;
        if (last_piece) {
            return;
        }
    }
}

void GzipSink::write(const char* data, size_t size) {
    if (finished_) {
        throw std::logic_error("write to a finished gzip stream");
    }
    if (size > 0) {
        deflate_all(data, size, Z_NO_FLUSH);
    }
}

void GzipSink::finish() {
    if (finished_) {
        throw std::logic_error("gzip stream finished twice");
    }
    // Set first, so that a failed finish cannot be retried on a half-ended stream.
    finished_ = true;
    deflate_all(nullptr, 0, Z_FINISH);
    out_->finish();
}

}  // namespace writer
}  // namespace tarvo
