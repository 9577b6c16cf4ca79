// The server's threads, leader/follower style: at any time one of them holds
// the reading role, the others run jobs or wait. A reader that has read a job
// hands the reading to an idle thread and runs the job itself, so the next
// line is already being waited for while the job runs, and no thread has to be
// woken between reading a request and running it. When no thread is idle the
// reader queues the job and keeps reading, so cancellations are still read
// while every other thread is busy; a full queue pauses the reading, which is
// what bounds the memory held by work that has not started yet.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <variant>

namespace vantora::mcp::detail {

template <class Job>
class Crew {
public:
    struct Read {};
    struct Leave {};
    using Task = std::variant<Read, Job, Leave>;

    explicit Crew(std::size_t capacity) : capacity_(capacity) {}

    // Blocks until there is something to do. Reading comes first, so the
    // input is never left unread while jobs wait; Leave once closed and drained.
    Task next() {
        std::unique_lock lock(mutex_);
        ++idle_;
        work_.wait(lock, [&] { return closed_ || !jobs_.empty() || readerWanted(); });
        --idle_;
        if (readerWanted()) {
            reading_ = true;
            return Task(std::in_place_type<Read>);
        }
        if (jobs_.empty()) return Task(std::in_place_type<Leave>);
        Task task(std::in_place_type<Job>, std::move(jobs_.front()));
        jobs_.pop_front();
        lock.unlock();
        room_.notify_one();
        return task;
    }

    // For the reader: queues a job, blocking while the queue is full. False
    // once closed; the job is then dropped.
    bool enqueue(Job job) {
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return closed_ || jobs_.size() < capacity_; });
            if (closed_) return false;
            jobs_.push_back(std::move(job));
        }
        // After unlocking, so that the woken thread does not block at once on
        // the mutex still held here.
        work_.notify_one();
        return true;
    }

    // Nobody reads before this, so that a server whose threads could not all
    // be started can stop them without one being stuck in a read.
    void startReading() {
        {
            std::lock_guard lock(mutex_);
            readingStarted_ = true;
        }
        work_.notify_one();
    }

    // For the reader: gives the reading role up when a waiting thread is left
    // over after the queued jobs, which then takes it. False when the caller
    // must go on reading.
    bool handOffReading() {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || idle_ <= jobs_.size()) return false;
            reading_ = false;
        }
        work_.notify_one();
        return true;
    }

    // For the reader: the input has ended and nobody reads again.
    void endReading() {
        std::lock_guard lock(mutex_);
        reading_ = false;
        readingOver_ = true;
    }

    // Jobs already queued are still handed out.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        work_.notify_all();
        room_.notify_all();
    }

private:
    bool readerWanted() const { return readingStarted_ && !reading_ && !readingOver_ && !closed_; }

    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable room_;
    std::deque<Job> jobs_;
    // Threads waiting in next().
    std::size_t idle_ = 0;
    bool readingStarted_ = false;
    bool reading_ = false;
    bool readingOver_ = false;
    bool closed_ = false;
};

}  // namespace vantora::mcp::detail
