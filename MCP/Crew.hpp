// The server's threads, leader/follower style: at any time one of them holds
// the reading role, the others run jobs or wait. A reader that has read a job
// hands the reading over and runs the job itself, so that no thread has to be
// woken between reading a request and running it. Where the input can be
// watched, handing over wakes nobody either: the idle threads wait on the
// input itself, and the one the kernel wakes when it becomes readable takes
// the reading. When no thread is idle the reader queues the job and keeps
// reading, so cancellations are still read while every other thread is busy;
// a full queue pauses the reading, which is what bounds the memory held by
// work that has not started yet.
// While a thread runs a job, jobs read meanwhile are queued for it rather
// than given to another thread: calls in flight mostly wait in turn for one
// shared resource (the broker connection), so a second thread would only
// sleep beside the first and cost a wake-up per call. The runner takes them
// as it finishes, without sleeping in between. Should the runners take none
// for kPatience (a long job), an idle thread takes the next one after all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "MCP/Doorbell.hpp"

namespace vantora::mcp::detail {

template <class Job>
class Crew {
public:
    struct Read {};
    struct Leave {};
    using Task = std::variant<Read, Job, Leave>;

    explicit Crew(std::size_t capacity) : capacity_(capacity) {}

    // input: the descriptor readLine reads, or -1. Fails with a description.
    std::optional<std::string> open(int input) { return bell_.open(input); }

    // How long queued jobs wait for the running threads to take them before
    // an idle thread does: short beside any job that is long, long beside a
    // broker exchange.
    static constexpr std::chrono::milliseconds kPatience{2};

    // Blocks until there is something to do. Reading comes first, so the
    // input is never left unread while jobs wait; Leave once closed and drained.
    // A thread given a Job calls finished() when it is done with it.
    Task next() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (reading_ == Reading::offered && !closed_) {
                reading_ = Reading::held;
                return Task(std::in_place_type<Read>);
            }
            if (!jobs_.empty() && (!deferring() || closed_)) return takeJob(lock);
            if (closed_) {
                lock.unlock();
                // Passes the closing on to the next waiting thread, whatever
                // the kernel's policy on waking waiters for a level it keeps.
                bell_.ring();
                return Task(std::in_place_type<Leave>);
            }
            // Queued jobs left to the runners are watched while we wait.
            if (!jobs_.empty() && !timerArmed_) armTimer();
            ++idle_;
            lock.unlock();
            const Doorbell::Wake wake = bell_.wait();
            lock.lock();
            --idle_;
            if (wake == Doorbell::Wake::inputReady && !closed_) {
                if (reading_ == Reading::armed) {
                    reading_ = Reading::held;
                    return Task(std::in_place_type<Read>);
                }
                // Input arrived while a reader holds the reading; it may
                // already have read it, or not yet.
                if (reading_ == Reading::held) inputPending_ = true;
                continue;
            }
            if (wake == Doorbell::Wake::timer) {
                timerArmed_ = false;
                if (jobs_.empty()) continue;
                // Nothing taken for a whole period: the runners are held up.
                if (taken_ == takenAtArming_) return takeJob(lock);
                armTimer();
            }
        }
    }

    // For a thread done with the job that next() or handOffReading() gave it.
    void finished() {
        std::lock_guard lock(mutex_);
        --running_;
    }

    // For the reader: queues a job, blocking while the queue is full. False
    // once closed; the job is then dropped.
    bool enqueue(Job job) {
        bool someoneWaits = false;
        {
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return closed_ || jobs_.size() < capacity_; });
            if (closed_) return false;
            jobs_.push_back(std::move(job));
            // A running thread takes the job when it is done; the timer
            // sees that it does.
            if (deferring()) {
                if (!timerArmed_) armTimer();
                return true;
            }
            someoneWaits = idle_ > 0;
        }
        if (someoneWaits) bell_.ring();
        return true;
    }

    // Nobody reads before this, so that a server whose threads could not all
    // be started can stop them without one being stuck in a read.
    void startReading() {
        {
            std::lock_guard lock(mutex_);
            if (reading_ != Reading::notStarted || closed_) return;
            reading_ = Reading::armed;
        }
        offerReading();
    }

    // For the reader: gives the reading role up when a waiting thread is left
    // over after the queued jobs, which then takes it, and no job runs; the
    // reader then runs its own (and calls finished()). False when the caller
    // must go on reading.
    bool handOffReading() {
        bool handOff = false;
        {
            std::lock_guard lock(mutex_);
            // Input that arrived meanwhile woke nobody who could read it, so
            // whether it is still there decides; it rarely arrives so soon.
            const bool moreToRead = std::exchange(inputPending_, false) && bell_.inputReadable();
            handOff = !closed_ && !deferring() && idle_ > jobs_.size() && !moreToRead;
            if (handOff) {
                reading_ = Reading::armed;
                ++running_;
                if (!jobs_.empty() && !timerArmed_) armTimer();
            }
        }
        if (!handOff) {
            // The reader reads on and may wait in its read: arrivals it will
            // read itself must not wake idle threads for nothing meanwhile.
            bell_.disarmInput();
            return false;
        }
        offerReading();
        return true;
    }

    // For the reader: the input has ended and nobody reads again.
    void endReading() {
        std::lock_guard lock(mutex_);
        reading_ = Reading::over;
    }

    // Jobs already queued are still handed out.
    void close() {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
        }
        room_.notify_all();
        // Enough rings for every thread there will ever be.
        bell_.ring(kEveryone);
    }

private:
    enum class Reading { notStarted, armed, offered, held, over };
    static constexpr std::uint64_t kEveryone = std::uint64_t{1} << 40;

    Task takeJob(std::unique_lock<std::mutex>& lock) {
        Task task(std::in_place_type<Job>, std::move(jobs_.front()));
        jobs_.pop_front();
        ++running_;
        ++taken_;
        if (!jobs_.empty() && !timerArmed_) armTimer();
        lock.unlock();
        room_.notify_one();
        return task;
    }

    // Whether jobs are left to the running threads. Without a timer to
    // watch them they go to idle threads at once, as with nothing running.
    bool deferring() const { return running_ > 0 && !timerBroken_; }

    // Under the mutex.
    void armTimer() {
        if (timerBroken_) return;
        takenAtArming_ = taken_;
        timerArmed_ = bell_.armTimer(kPatience);
        if (timerArmed_) return;
        timerBroken_ = true;
        if (idle_ > 0) bell_.ring(jobs_.size());
    }

    // Outside the mutex, which the next reader takes after its wake-up and
    // before its first read: that orders this reader's last use of the input
    // before the next one's first.
    void offerReading() {
        if (bell_.armInput()) return;
        {
            std::lock_guard lock(mutex_);
            reading_ = Reading::offered;
        }
        bell_.ring();
    }

    const std::size_t capacity_;
    Doorbell bell_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Job> jobs_;
    // Threads waiting on the bell.
    std::size_t idle_ = 0;
    // Threads running a job.
    std::size_t running_ = 0;
    // Jobs taken from the queue, and that count when the timer was armed.
    std::uint64_t taken_ = 0;
    std::uint64_t takenAtArming_ = 0;
    // Input arrived while the reading was held.
    bool inputPending_ = false;
    bool timerArmed_ = false;
    bool timerBroken_ = false;
    Reading reading_ = Reading::notStarted;
    bool closed_ = false;
};

}  // namespace vantora::mcp::detail
