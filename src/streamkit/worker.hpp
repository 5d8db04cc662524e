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
//
// A task given by share() may also be run by its giver, while it waits in
// help(): then neither thread sits idle while the other has work queued.
// Shared tasks of one strand (a key of the giver's choice, such as the
// stream they write) run in the order given and never two at once; other
// tasks may run before them.
class Worker {
public:
    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    std::future<void> run(std::function<void()> task);
    std::future<void> share(std::function<void()> task, const void* strand);

    // Waits for done, running the shared tasks that the worker has not
    // taken meanwhile. Rethrows done's exception.
    void help(std::future<void>& done);

    // Whether tasks run on a thread of their own.
    bool threaded() const { return thread_.joinable(); }

private:
    struct Task {
        std::packaged_task<void()> job;
        const void* strand;  // nullptr: for the worker's thread alone
    };
    using Tasks = std::deque<Task>;

    std::future<void> queue(std::function<void()> task, const void* strand);
    void serve();
    // The first task the worker (or the giver, by_giver) may take now, or
    // tasks_.end(); taken() starts it and finished() ends it, under mutex_.
    Tasks::iterator next_task(bool by_giver);
    Task taken(Tasks::iterator task);
    void finished(const Task& task);

    std::mutex mutex_;
    std::condition_variable queued_;    // for the worker: a task it may take
    std::condition_variable progress_;  // for the giver: a task finished
    Tasks tasks_;
    const void* running_[2] = {nullptr, nullptr};  // the strands running now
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
