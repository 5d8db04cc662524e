// Byte sources and the buffered reader: chunk boundaries, the number of
// source reads, the forms of gzip input zlib accepts, damaged gzip files and
// open failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_fixture.hpp"
#include "streamkit/buffered_reader.hpp"
#include "streamkit/reader.hpp"

using file_fixture::CountingSource;
using file_fixture::TempDir;

namespace {

constexpr size_t big = streamkit::default_buffer_size;

// Walks a buffered reader to its end, appending every byte to seen and
// checking position() on the way. seen keeps what was read when a read fails.
template<class Buffered>
void drain(Buffered& reader, std::string& seen) {
    while (reader.valid()) {
        EXPECT_EQ(reader.position(), seen.size());
        seen.push_back(reader.get());
        reader.advance();
    }
}

template<class Buffered>
std::string drain(Buffered& reader) {
    std::string seen;
    drain(reader, seen);
    return seen;
}

// Reads through a counting source and checks the reader's end state: the
// stream's length as position(), one read at construction plus one per full
// buffer consumed, and no further read once exhausted.
template<class Source>
void check_boundaries(Source& source, const std::string& expected, size_t buffer_size) {
    CountingSource<Source> counting(&source);
    streamkit::BufferedReader<CountingSource<Source>> reader(counting, buffer_size);
    EXPECT_EQ(reader.valid(), !expected.empty());
    EXPECT_EQ(drain(reader), expected);
    EXPECT_FALSE(reader.valid());
    EXPECT_EQ(reader.position(), expected.size());
    EXPECT_EQ(counting.reads(), expected.size() / buffer_size + 1);
    EXPECT_FALSE(reader.advance());
    EXPECT_EQ(counting.reads(), expected.size() / buffer_size + 1);
    EXPECT_EQ(reader.position(), expected.size());
}

}  // namespace

TEST(BufferedReader, MemoryBoundaries) {
    const std::vector<size_t> buffer_sizes = {1, 2, 3, big};
    const std::vector<size_t> sizes = {0, 1, 2, 3, 4, 5, 6, 7, big - 1, big, big + 1, 2 * big};
    for (size_t buffer_size : buffer_sizes) {
        for (size_t size : sizes) {
            SCOPED_TRACE("buffer " + std::to_string(buffer_size) + ", " + std::to_string(size) + " bytes");
            std::string data = file_fixture::noise(size, static_cast<uint32_t>(size));
            streamkit::MemoryReader source(data.data(), data.size());
            check_boundaries(source, data, buffer_size);
        }
    }
}

TEST(BufferedReader, FileBoundaries) {
    TempDir dir;
    for (size_t size : {size_t{0}, size_t{1}, big, big + 1}) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        std::string data = file_fixture::noise(size, 7);
        std::string plain = dir.file("plain-" + std::to_string(size));
        std::string gzip = plain + ".gz";
        file_fixture::write_file(plain, data);
        file_fixture::write_gzip(gzip, data);
        streamkit::RawFileReader raw(plain.c_str());
        check_boundaries(raw, data, big);
        streamkit::GzipFileReader gz(gzip.c_str());
        check_boundaries(gz, data, big);
    }
}

// zlib reads concatenated members one after the other (an empty member
// included) and passes a file that is not gzip through unchanged.
TEST(GzipFileReader, StreamForms) {
    TempDir dir;
    std::string first = "first member\n";
    std::string third = file_fixture::noise(big + 3, 3);

    std::string members = dir.file("members.gz");
    file_fixture::write_gzip(members, first);
    file_fixture::append_gzip_member(members, "");
    file_fixture::append_gzip_member(members, third);

    std::string plain = dir.file("plain.tsv");
    file_fixture::write_file(plain, first + third);

    for (const std::string& path : {members, plain}) {
        SCOPED_TRACE(path);
        streamkit::GzipFileReader source(path.c_str());
        streamkit::BufferedReader<streamkit::GzipFileReader> reader(source, big);
        EXPECT_EQ(drain(reader), first + third);
        EXPECT_EQ(reader.position(), first.size() + third.size());
    }
}

// A damaged gzip file opens normally and fails with zlib's own text for the
// handle once the read reaches the damage; the bytes before it are delivered.
TEST(GzipFileReader, DamageFailsWhenReached) {
    TempDir dir;
    const std::string data = file_fixture::noise(4 * big, 11);
    struct Case {
        const char* name;
        int from_end;     // which byte, counted from the end, is damaged
        bool cut;         // cut the file there instead of flipping the byte
        const char* zlib_text;
    };
    const std::vector<Case> cases = {
        {"truncated", 2 * static_cast<int>(big), true, "unexpected end of file"},
        {"bad crc", 8, false, "incorrect data check"},
        {"bad length", 4, false, "incorrect length check"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".gz");
        file_fixture::write_gzip(path, data);
        std::string bytes = file_fixture::read_file(path);
        size_t at = bytes.size() - c.from_end;
        if (c.cut) {
            bytes.resize(at);
        } else {
            bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
        }
        file_fixture::write_file(path, bytes);

        streamkit::GzipFileReader source(path.c_str());
        streamkit::BufferedReader<streamkit::GzipFileReader> reader(source, big);
        std::string seen;
        try {
            drain(reader, seen);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), path + ": " + c.zlib_text);
        }
        // The failing read is a refill: every chunk before it was whole.
        EXPECT_GT(seen.size(), 0u);
        EXPECT_EQ(seen.size() % big, 0u);
        EXPECT_EQ(seen, data.substr(0, seen.size()));
    }
}

TEST(Sources, OpenFailuresNameThePath) {
    TempDir dir;
    const std::vector<std::string> paths = {dir.file("missing.tsv"), dir.path(), dir.path() + "/"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string expected = "failed to open file at '" + path + "'";
        try {
            streamkit::RawFileReader source(path.c_str());
            ADD_FAILURE() << "raw source opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
        try {
            streamkit::GzipFileReader source(path.c_str());
            ADD_FAILURE() << "gzip source opened";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), expected);
        }
    }
}

TEST(Sources, BufferSizeOptions) {
    TempDir dir;
    std::string data = file_fixture::noise(3000, 5);
    std::string plain = dir.file("data.bin");
    std::string gzip = dir.file("data.bin.gz");
    file_fixture::write_file(plain, data);
    file_fixture::write_gzip(gzip, data);

    streamkit::RawFileReaderOptions raw_options;
    raw_options.buffer_size = 16;
    streamkit::RawFileReader raw(plain.c_str(), raw_options);
    std::string out(4000, '\0');
    EXPECT_EQ(raw.read(reinterpret_cast<unsigned char*>(&out[0]), out.size()), data.size());
    EXPECT_EQ(out.substr(0, data.size()), data);

    streamkit::GzipFileReaderOptions gzip_options;
    gzip_options.buffer_size = 64;
    streamkit::GzipFileReader gz(gzip.c_str(), gzip_options);
    EXPECT_EQ(gz.read(reinterpret_cast<unsigned char*>(&out[0]), out.size()), data.size());
    EXPECT_EQ(out.substr(0, data.size()), data);

    // zlib refuses a size whose double does not fit in 32 bits; the handle is
    // closed before the throw (the sanitizer build checks for the leak).
    gzip_options.buffer_size = 2147483648u;
    try {
        streamkit::GzipFileReader refused(gzip.c_str(), gzip_options);
        ADD_FAILURE() << "buffer size accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "failed to modify the Gzip (de)compression buffer size");
    }
}

// safe_read splits a request into pieces of the count type's maximum; an
// 8-bit count shows the splitting that zlib's int needs past 2 GiB.
TEST(SafeRead, SplitsAndStopsAtAShortPiece) {
    struct Case {
        size_t request;
        size_t available;  // bytes the fake source has; -1 piece when 9999
        std::vector<int> pieces;
        size_t returned;
        int short_calls;
    };
    const std::vector<Case> cases = {
        {300, 1000, {127, 127, 46}, 300, 0},
        {254, 1000, {127, 127}, 254, 0},
        {255, 1000, {127, 127, 1}, 255, 0},
        {300, 200, {127, 73}, 200, 1},
        {300, 254, {127, 127, 0}, 254, 1},
        {0, 1000, {0}, 0, 0},
        {300, 9999, {-1}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("request " + std::to_string(c.request) + " of " + std::to_string(c.available));
        std::vector<unsigned char> buffer(c.request + 1, 0);
        std::vector<int> pieces;
        size_t left = c.available;
        int short_calls = 0;
        size_t got = streamkit::safe_read<int8_t>(
            buffer.data(), c.request,
            [&](unsigned char* pointer, int8_t count) -> int8_t {
                EXPECT_EQ(pointer, buffer.data() + 127 * pieces.size());
                if (c.available == 9999) {
                    pieces.push_back(-1);
                    return -1;
                }
                int8_t give = static_cast<int8_t>(static_cast<size_t>(count) < left ? count : left);
                left -= static_cast<size_t>(give);
                pieces.push_back(give);
                return give;
            },
            [&]() { ++short_calls; });
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(got, c.returned);
        EXPECT_EQ(short_calls, c.short_calls);
    }
    // An error reported for a short piece propagates.
    unsigned char buffer[4];
    EXPECT_THROW(streamkit::safe_read<int8_t>(
                     buffer, 4, [](unsigned char*, int8_t) -> int8_t { return 1; },
                     []() { throw std::runtime_error("zlib says no"); }),
                 std::runtime_error);
}
