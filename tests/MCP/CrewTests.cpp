// The crew's leader/followers rules, with a doorbell and a clock the test
// drives: every wake and every tick of the timer is the test's own, so no
// case depends on how fast the machine is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "MCP/Crew.hpp"

namespace {

using vantora::mcp::detail::Doorbell;
using Wake = Doorbell::Wake;

// Rings and timer expiries as counts; a wait takes one of either, and blocks
// while there is none. The test fires the timer with tick(). The crew makes
// its own bell; the test reaches it as the last one made.
class FakeBell {
public:
    static inline FakeBell* last = nullptr;
    FakeBell() { last = this; }

    std::optional<std::string> open() { return std::nullopt; }
    void ring(std::uint64_t times = 1) {
        std::lock_guard lock(mutex_);
        rings_ += times;
        changed_.notify_all();
    }
    bool startTimer(std::chrono::nanoseconds) {
        std::lock_guard lock(mutex_);
        timerRunning_ = timerWorks_;
        return timerWorks_;
    }
    void stopTimer() {
        std::lock_guard lock(mutex_);
        timerRunning_ = false;
    }
    Wake wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return rings_ > 0 || ticks_ > 0; });
        --waiting_;
        changed_.notify_all();
        if (ticks_ > 0) {
            --ticks_;
            return Wake::timer;
        }
        --rings_;
        return Wake::rung;
    }

    // One expiry of the timer, whether it runs or not: a late wake.
    void tick() {
        std::lock_guard lock(mutex_);
        ++ticks_;
        changed_.notify_all();
    }
    // Until n threads wait with nothing left to take.
    void awaitIdle(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ == n && rings_ == 0 && ticks_ == 0; });
    }
    std::uint64_t pendingRings() {
        std::lock_guard lock(mutex_);
        return rings_;
    }
    bool timerRunning() {
        std::lock_guard lock(mutex_);
        return timerRunning_;
    }
    void breakTimer() {
        std::lock_guard lock(mutex_);
        timerWorks_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t rings_ = 0;
    std::uint64_t ticks_ = 0;
    std::size_t waiting_ = 0;
    bool timerRunning_ = false;
    bool timerWorks_ = true;
};

// A steady clock that moves only when the test moves it.
struct FakeClock {
    using duration = std::chrono::steady_clock::duration;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<FakeClock>;
    static constexpr bool is_steady = true;
    static inline std::atomic<rep> ticks{0};
    static time_point now() { return time_point(duration(ticks.load())); }
    static void advance(duration by) { ticks += by.count(); }
};

using Crew = vantora::mcp::detail::Crew<int, FakeBell, FakeClock>;
using Task = Crew::Task;

bool isLead(const Task& task) { return std::holds_alternative<Crew::Lead>(task); }
std::optional<int> jobOf(const Task& task) {
    if (const int* job = std::get_if<int>(&task)) return *job;
    return std::nullopt;
}

// A crew whose bell the test reaches, and the leader already chosen.
class CrewTest : public ::testing::Test {
protected:
    CrewTest() : crew(4) {}

    void SetUp() override {
        ASSERT_EQ(crew.open(), std::nullopt);
        crew.startReading();
        ASSERT_TRUE(isLead(crew.next())) << "the first thread to ask leads";
    }
    void TearDown() override {
        crew.close();
        for (auto& follower : followers) follower.wait();
    }

    FakeBell& bell() { return *FakeBell::last; }
    // A follower that asks for one task and reports it.
    std::future<Task> follower() { return std::async(std::launch::async, [this] { return crew.next(); }); }
    // With nothing running, a queued job wakes an idle follower at once,
    // which is then running it.
    void aFollowerTakes(int job) {
        auto waiting = follower();
        bell().awaitIdle(1);
        ASSERT_TRUE(crew.enqueue(job));
        ASSERT_EQ(jobOf(waiting.get()), job);
    }
    // A full period of patience on the clock, then a tick of the timer.
    void periodPasses() {
        FakeClock::advance(Crew::kPatience);
        bell().tick();
    }

    Crew crew;
    std::vector<std::future<Task>> followers;
};

TEST_F(CrewTest, TheLeaderRunsItsJobAndLeadsOnWhenTheJobIsShort) {
    auto waiting = follower();
    bell().awaitIdle(1);
    const auto deferral = crew.deferPromotion();
    ASSERT_TRUE(deferral) << "a follower is idle to be promoted";
    EXPECT_EQ(bell().pendingRings(), 0u) << "nobody is woken to run the leader's job";
    EXPECT_TRUE(bell().timerRunning()) << "the followers watch the time while the leader runs";
    EXPECT_TRUE(crew.resumeLeading(*deferral));
    // The next period finds the deferral ended: no promotion, and the
    // follower goes back to waiting.
    periodPasses();
    bell().awaitIdle(1);
    // A period with nothing to do stops the timer.
    periodPasses();
    bell().awaitIdle(1);
    EXPECT_FALSE(bell().timerRunning());
    followers.push_back(std::move(waiting));
}

TEST_F(CrewTest, AFollowerIsPromotedOnceTheLeadersJobHasRunAWholePeriod) {
    auto waiting = follower();
    bell().awaitIdle(1);
    const auto deferral = crew.deferPromotion();
    ASSERT_TRUE(deferral);
    // A wake less than half a period after the timer started (a late wake of
    // an earlier timer, a second one for the same period) does not count.
    bell().tick();
    bell().awaitIdle(1);
    periodPasses();
    EXPECT_TRUE(isLead(waiting.get())) << "the follower took the reading over";
    EXPECT_FALSE(crew.resumeLeading(*deferral)) << "the old leader no longer leads";
}

TEST_F(CrewTest, WithNoFollowerIdleTheLeaderQueuesItsJobAndReadsOn) {
    EXPECT_FALSE(crew.deferPromotion()) << "nobody would be there to take the reading over";
    aFollowerTakes(7);
    crew.finished();
}

TEST_F(CrewTest, JobsQueuedWhileOneRunsWaitForTheRunningThreadUnlessNoneIsTakenForAPeriod) {
    aFollowerTakes(1);
    // While it runs, a second job is left to it: no ring for an idle thread.
    auto idle = follower();
    bell().awaitIdle(1);
    ASSERT_TRUE(crew.enqueue(2));
    EXPECT_EQ(bell().pendingRings(), 0u);
    // A quarter of a period on, the running thread has not come back: too soon.
    FakeClock::advance(Crew::kPatience / 4);
    bell().tick();
    bell().awaitIdle(1);
    // A whole period with no job taken: the idle thread steps in.
    periodPasses();
    EXPECT_EQ(jobOf(idle.get()), 2);
    crew.finished();
    crew.finished();
}

TEST_F(CrewTest, ARunningThreadTakesTheQueuedJobsAsItFinishes) {
    aFollowerTakes(1);
    ASSERT_TRUE(crew.enqueue(2));
    ASSERT_TRUE(crew.enqueue(3));
    // The thread that ran job 1 asks again, without sleeping in between.
    crew.finished();
    EXPECT_EQ(jobOf(crew.next()), 2);
    crew.finished();
    EXPECT_EQ(jobOf(crew.next()), 3);
    crew.finished();
}

TEST_F(CrewTest, WithoutATimerNothingIsDeferred) {
    bell().breakTimer();
    auto waiting = follower();
    bell().awaitIdle(1);
    EXPECT_FALSE(crew.deferPromotion()) << "no timer could promote a follower";
    // Nor are queued jobs left to a running thread: an idle one takes them.
    auto idle = follower();
    bell().awaitIdle(2);
    ASSERT_TRUE(crew.enqueue(1));
    ASSERT_TRUE(crew.enqueue(2));
    bell().awaitIdle(0);
    EXPECT_EQ(jobOf(waiting.get()).value_or(0) + jobOf(idle.get()).value_or(0), 3);
    crew.finished();
    crew.finished();
}

TEST_F(CrewTest, ClosingHandsOutTheQueuedJobsThenSendsEveryThreadAway) {
    ASSERT_TRUE(crew.enqueue(1));
    crew.close();
    EXPECT_FALSE(crew.enqueue(2)) << "nothing is queued once closed";
    EXPECT_EQ(jobOf(crew.next()), 1);
    crew.finished();
    EXPECT_TRUE(std::holds_alternative<Crew::Leave>(crew.next()));
    EXPECT_TRUE(std::holds_alternative<Crew::Leave>(follower().get()));
    EXPECT_FALSE(crew.deferPromotion());
}

}  // namespace
