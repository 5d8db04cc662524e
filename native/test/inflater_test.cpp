// The fast inflater against zlib alone: every form of gzip data, sound or
// not, must give the same bytes, fail at the same read and say the same
// words, through the file reader and the in-memory inflating alike. Where
// the package is built without the fast inflater both sides are zlib, and
// the table still pins what zlib does with each form.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "file_fixture.hpp"
#include "streamkit/inflater.hpp"
#include "streamkit/reader.hpp"
#include "streamkit/worker.hpp"
#include "tarvo/reader/inflate.hpp"

namespace reader = tarvo::reader;

using file_fixture::gzip_member;
using file_fixture::TempDir;

namespace {

// A member whose header carries a field: `flag` set and `field` put after
// the ten fixed bytes.
std::string with_field(const std::string& member, unsigned char flag, const std::string& field) {
    std::string header = member.substr(0, 10);
    header[3] = static_cast<char>(static_cast<unsigned char>(header[3]) | flag);
    return header + field + member.substr(10);
}

// A member whose header ends with its checksum (right, or off by one).
std::string with_header_crc(const std::string& member, bool right) {
    std::string header = member.substr(0, 10);
    header[3] = static_cast<char>(static_cast<unsigned char>(header[3]) | 0x02);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
    crc += right ? 0 : 1;
    header += static_cast<char>(crc & 0xff);
    header += static_cast<char>((crc >> 8) & 0xff);
    return header + member.substr(10);
}

std::string flipped(std::string bytes, size_t at, unsigned char mask = 0x55) {
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
}

// Lines of words that compress into coded blocks, several of them.
std::string text(size_t lines) {
    static const char* const words[] = {"kinase", "receptor", "binding", "GO:0005515", "membrane", "TP53",
                                        "regulation", "of", "cell", "β-cell", "signalling", "pathway"};
    std::string out;
    uint32_t seed = 7;
    for (size_t line = 0; line < lines; ++line) {
        out += "SET_" + std::to_string(line) + "\t";
        for (int k = 0; k < 12; ++k) {
            seed = seed * 1103515245u + 12345u;
            out += words[(seed >> 16) % 12];
            out += k < 11 ? ' ' : '\n';
        }
    }
    return out;
}

struct Form {
    std::string name;
    std::string bytes;
    bool fails;
    bool fast = false;  // the fast inflater takes it to its end
};

std::vector<Form> forms() {
    const std::string words = text(4000);
    const std::string noise = file_fixture::noise(70000, 3);
    const std::string member = gzip_member(words);
    const std::string stored = gzip_member(noise, 0);
    const std::string empty = gzip_member("");
    // A member whose only block is of the reserved type 3.
    const std::string bad_type = empty.substr(0, 10) + std::string("\x07\x00\x00\x00\x00\x00\x00\x00\x00", 9);
    std::vector<Form> forms = {
        {"one member", member, false, true},
        {"members with an empty one", member + empty + stored + gzip_member(words, 1), false, true},
        {"an empty member alone", empty, false, true},
        {"a stored member", stored, false, true},
        {"a file name", with_field(member, 0x08, std::string("sets.tsv") + '\0'), false, true},
        {"an extra field", with_field(member, 0x04, std::string("\x03\x00xyz", 5)), false},
        {"a comment", with_field(member, 0x10, std::string("made by hand") + '\0'), false},
        {"a header checksum", with_header_crc(member, true), false},
        {"a wrong header checksum", with_header_crc(member, false), true},
        {"an unknown method", flipped(member, 2, 0x0f), true},
        {"a reserved flag", flipped(member, 3, 0x20), true},
        {"a name never ended", member.substr(0, 3) + "\x08" + member.substr(4, 6) + "name", true},
        {"cut in the header", member.substr(0, 6), true},
        {"cut in the data", member.substr(0, member.size() / 2), true},
        {"cut in the trailer", member.substr(0, member.size() - 3), true},
        {"cut after a member", member + empty.substr(0, 12), true},
        {"a wrong checksum", flipped(member, member.size() - 8), true},
        {"a wrong length", flipped(member, member.size() - 4), true},
        {"garbage after", member + "trailing junk\n", false, true},
        {"a lone magic byte after", member + "\x1f", false, true},
        {"garbage after that looks like gzip", member + "\x1f\x8b\x08\x00junk", true},
        {"a reserved block type", bad_type, true},
        {"a reserved block type after a member", member + bad_type, true},
        {"a damaged second member", member + flipped(member, member.size() / 3), true},
        {"plain text", words, false},
        {"an empty file", "", false},
        {"a lone magic byte", "\x1f", false},
    };
    // Damage at spread depths, so that it falls anywhere against the reads.
    for (size_t k = 1; k <= 9; ++k) {
        const size_t at = 12 + (member.size() - 24) * k / 10;
        forms.push_back({"damage at tenth " + std::to_string(k), flipped(member, at), true});
        forms.push_back({"a bit off at tenth " + std::to_string(k), flipped(member, at, 0x04), true});
    }
    return forms;
}

// Bytes in short: their length and checksum.
std::string summary(const char* bytes, size_t size) {
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(size));
    return std::to_string(size) + " bytes, crc " + std::to_string(crc);
}

// What a reader of the file gives, read `chunk` bytes at a time to its end
// or its error: the bytes of every read, where each read ended, and the
// message.
std::string read_trace(const std::string& path, size_t chunk, const streamkit::GzipFileReaderOptions& options) {
    std::string trace;
    try {
        streamkit::GzipFileReader source(path.c_str(), options);
        std::vector<unsigned char> buffer(chunk);
        while (true) {
            const size_t got = source.read(buffer.data(), chunk);
            trace += "[" + summary(reinterpret_cast<const char*>(buffer.data()), got) + "]";
            if (got < chunk) {
                break;
            }
        }
    } catch (const std::runtime_error& e) {
        trace += "!" + std::string(e.what());
    }
    return trace;
}

std::string outcome(const std::function<std::string()>& run) {
    try {
        return run();
    } catch (const std::runtime_error& e) {
        return std::string("!") + e.what();
    }
}

std::string bounded(const std::string& bytes, size_t ceiling, reader::Excess excess) {
    return outcome([&] {
        const reader::Content content = reader::inflate_bounded(bytes.data(), bytes.size(), ceiling, excess, "f.gz");
        return summary(content.data, content.size);
    });
}

// What an owner of a BackgroundInflate sees: the bytes, as far as they go,
// then the end or the error.
std::string background(const std::string& bytes, size_t ceiling, streamkit::Worker& worker) {
    std::string seen;
    try {
        reader::BackgroundInflate inflater(bytes.data(), bytes.size(), ceiling, "f.gz", worker);
        size_t have = 0;
        while (true) {
            const size_t more = inflater.more_than(have);
            if (more == have) {
                break;
            }
            seen.append(inflater.data() + have, more - have);
            have = more;
        }
        seen = summary(seen.data(), seen.size()) + ", the end";
    } catch (const std::runtime_error& e) {
        seen = summary(seen.data(), seen.size()) + "!" + std::string(e.what());
    }
    return seen;
}

template<class Trace>
void expect_same(const std::string& what, Trace trace) {
    SCOPED_TRACE(what);
    std::string reference;
    {
        streamkit::ZlibOnlyScope zlib_alone;
        reference = trace();
    }
    EXPECT_EQ(trace(), reference);
}

}  // namespace

// The sound forms are the fast inflater's to the end, in pieces of any
// size: it must not hand them to zlib (it would still be right, but slow).
TEST(FastInflater, TakesSoundDataToItsEnd) {
    if (!streamkit::fast_inflater_enabled()) {
        GTEST_SKIP() << "built without the fast inflater";
    }
    for (const Form& form : forms()) {
        if (!form.fast) {
            continue;
        }
        for (size_t piece : {size_t{1} << 20, size_t{777}, size_t{5}}) {
            SCOPED_TRACE(form.name + ", pieces of " + std::to_string(piece));
            streamkit::FastGunzip gunzip;
            std::string out(piece, '\0');
            std::string inflated;
            const unsigned char* in = reinterpret_cast<const unsigned char*>(form.bytes.data());
            size_t left = form.bytes.size();
            streamkit::FastGunzip::Status status = streamkit::FastGunzip::Status::MORE;
            size_t given = piece;
            while (status != streamkit::FastGunzip::Status::GIVE_UP) {
                size_t in_size = std::min(left, given);
                const unsigned char* const in_start = in;
                unsigned char* next_out = reinterpret_cast<unsigned char*>(&out[0]);
                size_t out_size = out.size();
                status = gunzip.inflate(in, in_size, next_out, out_size, in_size == left);
                left -= static_cast<size_t>(in - in_start);
                inflated.append(out.data(), out.size() - out_size);
                // A header wanted whole: more input at once.
                given = in == in_start && out_size == out.size() ? given * 2 : piece;
                if (status == streamkit::FastGunzip::Status::MEMBER_END &&
                    !streamkit::gzip_magic(in, left)) {
                    break;
                }
            }
            ASSERT_NE(status, streamkit::FastGunzip::Status::GIVE_UP);
            std::string reference;
            {
                streamkit::ZlibOnlyScope zlib_alone;
                reference = bounded(form.bytes, size_t{1} << 26, reader::Excess::FAIL);
            }
            EXPECT_EQ(summary(inflated.data(), inflated.size()), reference);
        }
    }
}

TEST(FastInflater, ReadsEveryFormAsZlibDoes) {
    TempDir dir;
    streamkit::GzipFileReaderOptions small_buffer;
    small_buffer.buffer_size = 64;
    const std::vector<std::pair<size_t, streamkit::GzipFileReaderOptions>> reads = {
        {65536, {}}, {8192, {}}, {1000, {}}, {size_t{1} << 20, {}}, {16384, small_buffer}, {100, small_buffer}};
    for (const Form& form : forms()) {
        const std::string path = dir.file("data.gz");
        file_fixture::write_file(path, form.bytes);
        std::string reference;
        {
            streamkit::ZlibOnlyScope zlib_alone;
            reference = read_trace(path, 65536, {});
        }
        EXPECT_EQ(reference.find('!') != std::string::npos, form.fails) << form.name << ": " << reference;
        for (const auto& read : reads) {
            expect_same(form.name + ", reads of " + std::to_string(read.first),
                        [&] { return read_trace(path, read.first, read.second); });
        }
    }
}

TEST(FastInflater, InflatesEveryFormInMemoryAsZlibDoes) {
    streamkit::Worker worker;
    for (const Form& form : forms()) {
        std::string whole;
        {
            streamkit::ZlibOnlyScope zlib_alone;
            whole = bounded(form.bytes, size_t{1} << 26, reader::Excess::FAIL);
        }
        EXPECT_EQ(whole[0] == '!', form.fails) << form.name << ": " << whole;
        const size_t size = whole[0] == '!' ? form.bytes.size() : std::stoul(whole);
        for (size_t ceiling : {size_t{1} << 26, size + 1, size, size - std::min<size_t>(size, 1), size / 2, size_t{0}}) {
            const std::string at = form.name + ", ceiling " + std::to_string(ceiling);
            for (reader::Excess excess : {reader::Excess::FAIL, reader::Excess::STOP}) {
                expect_same(at, [&] { return bounded(form.bytes, ceiling, excess); });
            }
            expect_same(at + " in the background", [&] { return background(form.bytes, ceiling, worker); });
        }
    }
}
