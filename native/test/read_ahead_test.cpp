// The worker runs tasks in order and hands back their outcomes, on its
// thread or in place where no thread can be started; shared tasks keep the
// order of their strand, whether the worker or their giver runs them. The read-ahead source
// must hand out exactly what its source would, make the same calls to it
// (plus at most its depth of chunks), surface a source's exception at the
// same place in the stream, and stop cleanly when dropped early.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "file_fixture.hpp"
#include "streamkit/buffered_reader.hpp"
#include "streamkit/read_ahead_reader.hpp"
#include "streamkit/reader.hpp"
#include "streamkit/worker.hpp"

namespace {

// A source over `data` that records the size of every request and throws
// "broken at call K" at call throw_at (1-based; 0 never).
class ScriptedSource final : public streamkit::Reader {
public:
    ScriptedSource(std::string data, size_t throw_at = 0) : data_(std::move(data)), throw_at_(throw_at) {}
    size_t read(unsigned char* buffer, size_t n) override {
        requests.push_back(n);
        if (requests.size() == throw_at_) {
            throw std::runtime_error("broken at call " + std::to_string(throw_at_));
        }
        const size_t take = std::min(n, data_.size() - offset_);
        std::copy(data_.begin() + offset_, data_.begin() + offset_ + take, buffer);
        offset_ += take;
        return take;
    }
    std::vector<size_t> requests;

private:
    std::string data_;
    size_t offset_ = 0;
    size_t throw_at_;
};

// An endless source.
class EndlessSource final : public streamkit::Reader {
public:
    size_t read(unsigned char* buffer, size_t n) override {
        std::fill(buffer, buffer + n, 'z');
        ++calls;
        return n;
    }
    std::atomic<size_t> calls{0};
};

// Reads everything in requests of `step` bytes, up to the first short read.
std::string drain(streamkit::Reader& reader, size_t step) {
    std::string out;
    std::vector<unsigned char> buffer(step);
    while (true) {
        const size_t got = reader.read(buffer.data(), step);
        out.append(buffer.begin(), buffer.begin() + got);
        if (got < step) {
            return out;
        }
    }
}

// Workers with and without a thread of their own.
class WithAndWithoutThread : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { streamkit::refuse_threads_for_testing(!GetParam()); }
    void TearDown() override { streamkit::refuse_threads_for_testing(false); }
};

INSTANTIATE_TEST_SUITE_P(Worker, WithAndWithoutThread, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "threaded" : "in_place";
                         });

TEST_P(WithAndWithoutThread, TasksRunInOrderAndHandBackTheirExceptions) {
    streamkit::Worker worker;
    EXPECT_EQ(worker.threaded(), GetParam());
    std::vector<int> order;
    std::vector<std::future<void>> done;
    for (int k = 0; k < 50; ++k) {
        done.push_back(worker.run([&order, k] {
            order.push_back(k);
            if (k == 7) {
                throw std::runtime_error("task 7 failed");
            }
        }));
    }
    for (int k = 0; k < 50; ++k) {
        if (k == 7) {
            EXPECT_THROW(streamkit::await(done[k]), std::runtime_error);
        } else {
            EXPECT_NO_THROW(streamkit::await(done[k]));
        }
    }
    std::vector<int> expected(50);
    for (int k = 0; k < 50; ++k) {
        expected[k] = k;
    }
    EXPECT_EQ(order, expected);
}

TEST_P(WithAndWithoutThread, SharedTasksKeepTheOrderOfTheirStrandWhicheverThreadRunsThem) {
    streamkit::Worker worker;
    // Holds the worker's thread, so that the giver has to run the first
    // shared tasks itself while it waits for them.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::future<void> held = worker.run([&worker, released] {
        if (worker.threaded()) {
            released.wait();
        }
    });
    const int strands[2] = {0, 1};
    std::vector<int> order[2];
    std::atomic<int> running[2] = {{0}, {0}};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread::id> ran_on(40);
    std::vector<std::future<void>> done;
    for (int k = 0; k < 40; ++k) {
        const int strand = k % 2;
        done.push_back(worker.share(
            [&, strand, k] {
                overlapped = overlapped || running[strand]++ > 0;
                order[strand].push_back(k);
                ran_on[k] = std::this_thread::get_id();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --running[strand];
                if (k == 31) {
                    throw std::runtime_error("task 31 failed");
                }
            },
            &strands[strand]));
    }
    worker.help(done[12]);
    for (int k = 0; k <= 12; ++k) {
        EXPECT_EQ(ran_on[k], std::this_thread::get_id()) << k;
    }
    release.set_value();
    for (int k = 0; k < 40; ++k) {
        if (k == 31) {
            EXPECT_THROW(worker.help(done[k]), std::runtime_error);
        } else if (k > 12) {
            EXPECT_NO_THROW(worker.help(done[k]));
        }
    }
    streamkit::await(held);
    EXPECT_FALSE(overlapped);
    for (int strand = 0; strand < 2; ++strand) {
        std::vector<int> expected;
        for (int k = strand; k < 40; k += 2) {
            expected.push_back(k);
        }
        EXPECT_EQ(order[strand], expected);
    }
}

TEST_P(WithAndWithoutThread, ReadAheadGivesTheSameBytesAndSourceCalls) {
    streamkit::Worker worker;
    const size_t chunk = 64;
    for (size_t size : {size_t{0}, size_t{1}, chunk - 1, chunk, chunk + 1, 5 * chunk, 5 * chunk + 7}) {
        const std::string data = file_fixture::noise(size, static_cast<uint32_t>(size + 1));
        for (size_t step : {size_t{1}, size_t{7}, chunk, chunk + 5, 3 * chunk}) {
            for (size_t depth : {size_t{1}, size_t{3}}) {
                ScriptedSource source(data);
                {
                    streamkit::ReadAheadReader ahead(source, worker, chunk, depth);
                    EXPECT_EQ(drain(ahead, step), data) << size << " " << step << " " << depth;
                }
                // Chunk-sized requests up to and including the first short one.
                EXPECT_EQ(source.requests, std::vector<size_t>(size / chunk + 1, chunk)) << size;
            }
        }
    }
}

TEST_P(WithAndWithoutThread, SourceErrorSurfacesWhereTheStreamReachesIt) {
    streamkit::Worker worker;
    const size_t chunk = 16;
    const std::string data = file_fixture::noise(10 * chunk);
    ScriptedSource source(data, 4);
    streamkit::ReadAheadReader ahead(source, worker, chunk, 8);
    std::vector<unsigned char> buffer(chunk);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(ahead.read(buffer.data(), chunk), chunk);
        EXPECT_EQ(std::string(buffer.begin(), buffer.end()), data.substr(k * chunk, chunk));
    }
    try {
        ahead.read(buffer.data(), chunk);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "broken at call 4");
    }
    // The worker stopped at the failed call.
    EXPECT_EQ(source.requests.size(), 4u);
}

TEST(ReadAheadReader, GzipFileReadsAsDirectlyIncludingDamage) {
    streamkit::Worker worker;
    file_fixture::TempDir dir;
    const std::string path = dir.file("data.gz");
    const std::string data = file_fixture::noise(300000);
    file_fixture::write_gzip(path, data);
    {
        streamkit::GzipFileReader source(path.c_str());
        streamkit::ReadAheadReader ahead(source, worker);
        EXPECT_EQ(drain(ahead, streamkit::default_buffer_size), data);
    }
    file_fixture::truncate_file(path, 200000);
    const std::string ahead_error = [&] {
        streamkit::GzipFileReader source(path.c_str());
        streamkit::ReadAheadReader ahead(source, worker);
        try {
            drain(ahead, streamkit::default_buffer_size);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    }();
    const std::string direct = [&] {
        streamkit::GzipFileReader source(path.c_str());
        try {
            drain(source, streamkit::default_buffer_size);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    }();
    EXPECT_EQ(direct, path + ": unexpected end of file");
    EXPECT_EQ(ahead_error, direct);
}

TEST(ReadAheadReader, DroppedEarlyStopsReading) {
    streamkit::Worker worker;
    EndlessSource source;
    {
        streamkit::ReadAheadReader ahead(source, worker, 32, 4);
        std::vector<unsigned char> buffer(32);
        ASSERT_EQ(ahead.read(buffer.data(), 32), 32u);
    }
    // One chunk taken, at most the depth asked for after it.
    EXPECT_LE(source.calls.load(), 5u);
}

}  // namespace
