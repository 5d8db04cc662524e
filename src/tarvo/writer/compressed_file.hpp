// A gzip file compressed on the worker while its writer lays out what
// comes next, so that laying out and compressing overlap; a writer that has
// to wait for the worker compresses the chunks queued meanwhile, of this
// file or of others, so that the two threads share the compressing.
#ifndef TARVO_WRITER_COMPRESSED_FILE_HPP
#define TARVO_WRITER_COMPRESSED_FILE_HPP

#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <string>

#include "streamkit/worker.hpp"
#include "tarvo/writer/file_sink.hpp"
#include "tarvo/writer/gzip_sink.hpp"

namespace tarvo {
namespace writer {

// write() gathers bytes into chunks and hands each full chunk to `worker`
// to compress; close() hands over the rest and the end of the file (which
// syncs and closes it) without waiting; wait() waits for all of it and
// rethrows the first failure. A few chunks at most are in flight, so the
// writer helps the worker rather than holding a whole file. Where no
// thread can be started the worker compresses in place: the bytes written
// are the same. The worker must outlive the file; the destructor waits for
// the chunks in flight (dropping their failures, as the owner is failing).
// With no worker (nullptr), each full chunk is compressed in place.
class CompressedFile {
public:
    CompressedFile(const std::string& path, const std::string& name, int level, streamkit::Worker* worker,
                   const FileCalls& calls = system_file_calls());
    ~CompressedFile();
    CompressedFile(const CompressedFile&) = delete;
    CompressedFile& operator=(const CompressedFile&) = delete;

    void write(const char* data, size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    void close();
    void wait();

private:
    struct Chunk {
        std::string bytes;
        std::future<void> done;
    };
    void hand_over(bool last);

    streamkit::Worker* worker_;
    std::unique_ptr<FileSink> file_;
    std::unique_ptr<GzipSink> gzip_;
    std::string filling_;
    std::deque<std::unique_ptr<Chunk>> in_flight_;
    bool closed_ = false;
};

}  // namespace writer
}  // namespace tarvo

#endif
