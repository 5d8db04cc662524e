// One background thread for work that can overlap with the caller's own:
// decompressing a file ahead of its reader, tokenizing texts, sorting. All
// such work of a call goes through one Worker, so that the call keeps at most
// two threads busy: its own and the worker's.
#ifndef STREAMKIT_WORKER_HPP
#define STREAMKIT_WORKER_HPP

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace streamkit {

// Runs tasks one after the other, in the order given, on its thread. What a
// task gives back (nothing, or the exception that left it) comes through
// the future that run() returns. Where no thread can be started, run() runs
// the task in place before it returns, with the same outcome, so that
// nothing but timing depends on the thread. Whoever gives a task must keep
// what it touches alive until its future is ready; tasks still queued when
// the worker goes are run first.
class Worker {
public:
    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    std::future<void> run(std::function<void()> task);

    // Whether tasks run on a thread of their own.
    bool threaded() const { return thread_.joinable(); }

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// Waits for a task's future, giving up the processor a while before
// sleeping: a consumer that keeps up finds the task nearly done, and being
// woken costs more than the wait. Rethrows the task's exception.
void await(std::future<void>& done);

// For tests: while set, workers start no thread, as where the system
// cannot start one.
void refuse_threads_for_testing(bool refuse);

}  // namespace streamkit

#endif
