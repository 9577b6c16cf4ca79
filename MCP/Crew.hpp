// The server's threads, as leader/followers: one thread at a time, the
// leader, reads the input; the others, the followers, wait on the doorbell.
// The leader runs the job it read itself and stays leader meanwhile, as a
// single-threaded server would: promoting a follower is deferred, so nobody
// is woken between reading a request and running it, nor for the requests
// that arrive while it runs, which the leader reads once it is done (in one
// read when several have piled up).
// That leaves the input unread while the job runs, so followers watch the
// time: once a deferral has lasted a whole kPatience, the follower the timer
// wakes is promoted, and a cancellation or a request that arrives during a
// long job is read after all. Promotion is deferred only while a follower is
// idle to be promoted; otherwise the leader queues the job and reads on, so
// cancellations are still read while every other thread is busy, and a full
// queue pauses the reading, which bounds the memory held by work that has not
// started yet.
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

// Bell and Clock are Doorbell and the steady clock; tests put fakes in their place.
template <class Job, class Bell = Doorbell, class Clock = std::chrono::steady_clock>
class Crew {
public:
    // Lead: read the input, as the leader.
    struct Lead {};
    struct Leave {};
    using Task = std::variant<Lead, Job, Leave>;
    // Numbers one deferred promotion, for resumeLeading.
    using Deferral = std::uint64_t;

    explicit Crew(std::size_t capacity) : capacity_(capacity) {}

    // Fails with a description.
    std::optional<std::string> open() { return bell_.open(); }

    // How long a promotion may be deferred, and queued jobs may wait for the
    // running threads, before an idle thread steps in: short beside any job
    // that is long, long beside a broker exchange.
    static constexpr std::chrono::milliseconds kPatience{2};

    // Blocks until there is something to do. Reading comes first, so the
    // input is never left unread while jobs wait; Leave once closed and drained.
    // A thread given a Job calls finished() when it is done with it.
    Task next() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (leadership_ == Leadership::vacant && !closed_) {
                leadership_ = Leadership::held;
                return Task(std::in_place_type<Lead>);
            }
            // A leader running its own job counts as running, so this leaves
            // a follower to be promoted.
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
            const auto now = Clock::now();
            if (now - lastTick_ < kPatience / 2) continue;
            lastTick_ = now;
            const bool deferredThrough = leadership_ == Leadership::deferred && deferrals_ == deferralsAtTick_;
            const bool noneTaken = taken_ == takenAtTick_;
            const bool quiet = deferrals_ == deferralsAtTick_ && noneTaken;
            deferralsAtTick_ = deferrals_;
            takenAtTick_ = taken_;
            // The same deferral for a whole period: the leader is held up by
            // its job, and this follower is promoted.
            if (deferredThrough) {
                leadership_ = Leadership::held;
                return Task(std::in_place_type<Lead>);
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

    // For the leader: queues a job, blocking while the queue is full. False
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

    // Nobody leads before this, so that a server whose threads could not all
    // be started can stop them without one being stuck in a read.
    void startReading() {
        {
            std::lock_guard lock(mutex_);
            if (leadership_ != Leadership::notStarted || closed_) return;
            leadership_ = Leadership::vacant;
        }
        bell_.ring();
    }

    // For the leader about to run a job of its own: defers promoting a
    // follower while the job runs, when a follower is left idle after the
    // queued jobs to be promoted should the job run long. The deferral is
    // for resumeLeading. Nothing when the leader must queue the job and read on.
    std::optional<Deferral> deferPromotion() {
        std::lock_guard lock(mutex_);
        if (closed_ || timerBroken_ || idle_ <= jobs_.size()) return std::nullopt;
        const Deferral deferral = ++deferrals_;
        leadership_ = Leadership::deferred;
        // Started now, the timer finds this deferral a whole period old at
        // its first wake; running already, at its second at the latest.
        startTimer();
        if (timerBroken_) {
            leadership_ = Leadership::held;
            return std::nullopt;
        }
        ++running_;
        return deferral;
    }

    // For the leader whose job is done: true when it still leads, false when
    // a follower was promoted meanwhile.
    bool resumeLeading(Deferral deferral) {
        bool someoneWaits = false;
        {
            std::lock_guard lock(mutex_);
            --running_;
            // Superseded: the caller asks next(), which hands out what is queued.
            if (leadership_ != Leadership::deferred || deferrals_ != deferral) return false;
            leadership_ = Leadership::held;
            // A new count, so that the timer does not promote a follower over
            // a leader that is reading.
            ++deferrals_;
            // Jobs left to the running threads when none runs any more.
            someoneWaits = !jobs_.empty() && !deferring() && idle_ > 0;
        }
        if (someoneWaits) bell_.ring();
        return true;
    }

    // For the leader: the input has ended and nobody leads again.
    void endReading() {
        std::lock_guard lock(mutex_);
        leadership_ = Leadership::over;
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
    // vacant: the next thread to ask next() leads; held: the leader reads;
    // deferred: the leader runs a job of its own, promotion deferred.
    enum class Leadership { notStarted, vacant, held, deferred, over };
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

    // A deferred promotion needs a follower left waiting to be promoted;
    // others is the number of waiting threads besides the caller.
    bool mayTakeJob(std::size_t others) const { return leadership_ != Leadership::deferred || others > 0; }

    bool watchNeeded() const { return leadership_ == Leadership::deferred || (!jobs_.empty() && deferring()); }

    // Under the mutex. The periods are counted from now.
    void startTimer() {
        if (timerOn_ || timerBroken_) return;
        takenAtTick_ = taken_;
        deferralsAtTick_ = deferrals_;
        lastTick_ = Clock::now();
        timerOn_ = bell_.startTimer(kPatience);
        if (timerOn_) return;
        timerBroken_ = true;
        if (idle_ > 0) bell_.ring(jobs_.size());
    }

    const std::size_t capacity_;
    Bell bell_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<Job> jobs_;
    // Threads waiting on the bell.
    std::size_t idle_ = 0;
    // Threads running a job, a leader whose promotion is deferred included.
    std::size_t running_ = 0;
    // Jobs taken from the queue, and that count at the timer's last wake.
    std::uint64_t taken_ = 0;
    std::uint64_t takenAtTick_ = 0;
    // Deferred promotions and their ends, and that count at the timer's last
    // wake.
    std::uint64_t deferrals_ = 0;
    std::uint64_t deferralsAtTick_ = 0;
    typename Clock::time_point lastTick_;
    bool timerOn_ = false;
    bool timerBroken_ = false;
    Leadership leadership_ = Leadership::notStarted;
    bool closed_ = false;
};

}  // namespace vantora::mcp::detail
