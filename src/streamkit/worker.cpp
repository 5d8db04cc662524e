#include "worker.hpp"

#include <atomic>
#include <chrono>
#include <system_error>
#include <utility>

namespace streamkit {

namespace {

std::atomic<bool> threads_refused{false};

// How many times a waiting caller gives up the processor before it sleeps.
constexpr int yields_before_sleep = 400;

}  // namespace

void refuse_threads_for_testing(bool refuse) { threads_refused = refuse; }

Worker::Worker() {
    if (threads_refused) {
        return;
    }
    try {
        thread_ = std::thread(&Worker::serve, this);
    } catch (const std::system_error&) {
        // Tasks run in place.
    }
}

Worker::~Worker() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    thread_.join();
}

std::future<void> Worker::run(std::function<void()> task) {
    std::packaged_task<void()> job(std::move(task));
    std::future<void> done = job.get_future();
    if (!thread_.joinable()) {
        job();
        return done;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(job));
    }
    queued_.notify_one();
    return done;
}

void Worker::serve() {
    while (true) {
        std::packaged_task<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            queued_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                return;
            }
            job = std::move(tasks_.front());
            tasks_.pop_front();
        }
        job();
    }
}

void await(std::future<void>& done) {
    for (int turn = 0; turn < yields_before_sleep; ++turn) {
        if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            break;
        }
        std::this_thread::yield();
    }
    done.get();
}

}  // namespace streamkit
