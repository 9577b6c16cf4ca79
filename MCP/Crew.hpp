// The server's threads. One of them at a time holds the reading role. A
// reader that has read a job runs it itself and keeps the role meanwhile, as
// a single-threaded server would: nobody is woken between reading a request
// and running it, nor for the requests that arrive while it runs, which the
// reader reads once it is done (in one read when several have piled up).
// That leaves the input unread while the job runs, so idle threads watch the
// time: once the reading has been kept for a whole kPatience, the idle thread
// the timer wakes takes the reading over, and a cancellation or a request
// that arrives during a long job is read after all. A reader keeps the
// reading only while a thread is idle to take it over; otherwise it queues the
// job and reads on, so cancellations are still read while every other thread
// is busy, and a full queue pauses the reading, which bounds the memory held
// by work that has not started yet.
// Jobs queued while a thread runs one are left to the running threads, which
// take them as they finish: calls in flight mostly wait in turn for one shared
// resource (the broker connection), so a second thread would only sleep beside
// the first. Should they take none for kPatience (a long job), an idle thread
// takes the next one after all.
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
    // Names one keeping of the reading, for resumeReading.
    using Ticket = std::uint64_t;

    explicit Crew(std::size_t capacity) : capacity_(capacity) {}

    // Fails with a description.
    std::optional<std::string> open() { return bell_.open(); }

    // How long the reading may be kept, and queued jobs may wait for the
    // running threads, before an idle thread steps in: short beside any job
    // that is long, long beside a broker exchange.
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
            // A kept reading counts as running, so this leaves it a thread to take it over.
            if (!jobs_.empty() && (!deferring() || closed_)) return takeJob(lock);
            if (closed_) {
                lock.unlock();
                // Passes the closing on to the next waiting thread.
                bell_.ring();
                return Task(std::in_place_type<Leave>);
            }
            ++idle_;
            lock.unlock();
            const Doorbell::Wake wake = bell_.wait();
            lock.lock();
            --idle_;
            if (wake != Doorbell::Wake::timer || !timerOn_ || closed_) continue;
            // A late wake of a stopped timer, or a second one for the same
            // period, must not pass for a whole period.
            const auto now = std::chrono::steady_clock::now();
            if (now - lastTick_ < kPatience / 2) continue;
            lastTick_ = now;
            const bool keptThrough = reading_ == Reading::kept && keeps_ == keepsAtTick_;
            const bool noneTaken = taken_ == takenAtTick_;
            const bool quiet = keeps_ == keepsAtTick_ && noneTaken;
            keepsAtTick_ = keeps_;
            takenAtTick_ = taken_;
            // The same keeping for a whole period: the reader is held up.
            if (keptThrough) {
                reading_ = Reading::held;
                return Task(std::in_place_type<Read>);
            }
            // Nothing taken for a whole period: the runners are held up.
            if (!jobs_.empty() && noneTaken && mayTakeJob(idle_)) return takeJob(lock);
            // Stopped only after a whole period without work, so that a
            // steady stream of requests does not start it again and again.
            if (quiet && !watchNeeded()) {
                bell_.stopTimer();
                timerOn_ = false;
            }
        }
    }

    // For a thread done with the job that next() gave it.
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
                startTimer();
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
            reading_ = Reading::offered;
        }
        bell_.ring();
    }

    // For the reader about to run a job of its own: keeps the reading while
    // the job runs, when a waiting thread is left over after the queued jobs
    // to take the reading over should the job run long. The ticket is for
    // resumeReading. Nothing when the reader must queue the job and read on.
    std::optional<Ticket> keepReading() {
        std::lock_guard lock(mutex_);
        if (closed_ || timerBroken_ || idle_ <= jobs_.size()) return std::nullopt;
        const Ticket ticket = ++keeps_;
        reading_ = Reading::kept;
        // Started now, the timer finds this keeping a whole period old at
        // its first wake; running already, at its second at the latest.
        startTimer();
        if (timerBroken_) {
            reading_ = Reading::held;
            return std::nullopt;
        }
        ++running_;
        return ticket;
    }

    // For the reader whose job is done: true when the reading is still its
    // own, false when another thread took it over meanwhile.
    bool resumeReading(Ticket ticket) {
        bool someoneWaits = false;
        {
            std::lock_guard lock(mutex_);
            --running_;
            // Taken over: the caller asks next(), which hands out what is queued.
            if (reading_ != Reading::kept || keeps_ != ticket) return false;
            reading_ = Reading::held;
            // A new count, so that the timer does not take the reading from a
            // reader that is reading.
            ++keeps_;
            // Jobs left to the running threads when none runs any more.
            someoneWaits = !jobs_.empty() && !deferring() && idle_ > 0;
        }
        if (someoneWaits) bell_.ring();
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
    enum class Reading { notStarted, offered, held, kept, over };
    static constexpr std::uint64_t kEveryone = std::uint64_t{1} << 40;

    Task takeJob(std::unique_lock<std::mutex>& lock) {
        Task task(std::in_place_type<Job>, std::move(jobs_.front()));
        jobs_.pop_front();
        ++running_;
        ++taken_;
        if (!jobs_.empty()) startTimer();
        lock.unlock();
        room_.notify_one();
        return task;
    }

    // Whether jobs are left to the running threads. Without a timer to
    // watch them they go to idle threads at once, as with nothing running.
    bool deferring() const { return running_ > 0 && !timerBroken_; }

    // A kept reading needs a thread left waiting to take it over; others
    // is the number of waiting threads besides the caller.
    bool mayTakeJob(std::size_t others) const { return reading_ != Reading::kept || others > 0; }

    bool watchNeeded() const { return reading_ == Reading::kept || (!jobs_.empty() && deferring()); }

    // Under the mutex. The periods are counted from now.
    void startTimer() {
        if (timerOn_ || timerBroken_) return;
        takenAtTick_ = taken_;
        keepsAtTick_ = keeps_;
        lastTick_ = std::chrono::steady_clock::now();
        timerOn_ = bell_.startTimer(kPatience);
        if (timerOn_) return;
        timerBroken_ = true;
        if (idle_ > 0) bell_.ring(jobs_.size());
    }

    const std::size_t capacity_;
    Doorbell bell_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Job> jobs_;
    // Threads waiting on the bell.
    std::size_t idle_ = 0;
    // Threads running a job, the reader that kept the reading included.
    std::size_t running_ = 0;
    // Jobs taken from the queue, and that count at the timer's last wake.
    std::uint64_t taken_ = 0;
    std::uint64_t takenAtTick_ = 0;
    // Keepings of the reading and their ends, and that count at the timer's
    // last wake.
    std::uint64_t keeps_ = 0;
    std::uint64_t keepsAtTick_ = 0;
    std::chrono::steady_clock::time_point lastTick_;
    bool timerOn_ = false;
    bool timerBroken_ = false;
    Reading reading_ = Reading::notStarted;
    bool closed_ = false;
};

}  // namespace vantora::mcp::detail
