/*
 * Queues tasks for one background thread and lets a giver that waits run the shared ones itself.
 * Tasks enter through queue(), which pairs each with a future; serve() on the worker's thread and
 * help() on the giver's both choose from tasks_ with next_task(), mark the start with taken() and
 * the end with finished(). The deque, the running strands and the stopping flag are used under
 * mutex_, which is released while a task runs. Without a thread, queue() runs the task at once and
 * leaves nothing behind.
 */
#include "streamkit/worker.hpp"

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
    // Without a thread no task was ever queued, so there is nothing to drain or join.
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so that serve() cannot test its wait condition, miss the change and
        // then sleep through the notification.
        stopping_ = true;
    }
    queued_.notify_one();
    thread_.join();
}

std::future<void> Worker::run(std::function<void()> task) { return queue(std::move(task), nullptr); }

std::future<void> Worker::share(std::function<void()> task, const void* strand) {
    return queue(std::move(task), strand);
}

std::future<void> Worker::queue(std::function<void()> task, const void* strand) {
    std::packaged_task<void()> job(std::move(task));
    std::future<void> done = job.get_future();
    if (!thread_.joinable()) {
        // The packaged task stores an exception in its future, so a failing task does not throw
        // out of queue().
        job();
        return done;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(Task{std::move(job), strand});
    }
    queued_.notify_one();
    return done;
}

// Searching from the front keeps the order within a strand: its oldest task is met first, and
// while the strand runs all its tasks are passed over. With A, A, B queued and A running, B is
// chosen.
Worker::Tasks::iterator Worker::next_task(bool by_giver) {
    for (auto task = tasks_.begin(); task != tasks_.end(); ++task) {
        if (task->strand == nullptr) {
            if (!by_giver) {
                return task;
            }
        } else if (task->strand != running_[0] && task->strand != running_[1]) {
            return task;
        }
    }
    return tasks_.end();
}

Worker::Task Worker::taken(Tasks::iterator task) {
    Task job = std::move(*task);
    tasks_.erase(task);
    if (job.strand != nullptr) {
        // Two slots are enough for the worker and one giver, each running one task at a time.
        running_[running_[0] == nullptr ? 0 : 1] = job.strand;
    }
    return job;
}

void Worker::finished(const Task& task) {
    if (task.strand != nullptr) {
        running_[running_[0] == task.strand ? 0 : 1] = nullptr;
    }
}

void Worker::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        Tasks::iterator next;
        queued_.wait(lock, [&] {
            next = next_task(false);
            return next != tasks_.end() || (stopping_ && tasks_.empty());
        });
        // The wait ends without a task only when the worker is stopping and the queue is empty, so
        // queued tasks run before the thread leaves.
        if (next == tasks_.end()) {
            return;
        }
        Task task = taken(next);
        lock.unlock();
        task.job();
        lock.lock();
        finished(task);
        // Under the lock, so that a giver that found the task unfinished
        // is already waiting when told.
        progress_.notify_all();
    }
}

void Worker::help(std::future<void>& done) {
    const auto ready = [&done] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    int idle_turns = 0;
    while (!ready()) {
        std::unique_lock<std::mutex> lock(mutex_);
        const Tasks::iterator next = next_task(true);
        if (next != tasks_.end()) {
            Task task = taken(next);
            lock.unlock();
            // An exception from this task goes to its own future, not to the caller of help().
            task.job();
            lock.lock();
            finished(task);
            // The worker may have been waiting for this strand.
            queued_.notify_one();
            idle_turns = 0;
        } else if (idle_turns < yields_before_sleep) {
            // As in await(): the task is likely nearly done.
            lock.unlock();
            std::this_thread::yield();
            ++idle_turns;
        } else {
            // A task the worker finishes can make done ready or free a strand the giver may now
            // take, so both are tested at each wake-up.
            progress_.wait(lock, [&] { return ready() || next_task(true) != tasks_.end(); });
        }
    }
    done.get();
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
