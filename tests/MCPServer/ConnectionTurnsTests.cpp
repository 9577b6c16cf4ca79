// The turns of the broker connection as one state machine, without a socket:
// requests are numbers, and the write ahead records what it was asked.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MCPServer/ConnectionTurns.hpp"

using namespace vantora;
using namespace std::chrono_literals;

namespace {

using Turns = helper::ConnectionTurns<int, std::string>;

// Writes "request N" ahead for every caller, unless told to write nothing,
// and may be held up inside the write.
struct WriteAhead {
    std::mutex mutex;
    std::vector<int> writtenFor;
    bool refuse = false;
    std::latch* entered = nullptr;
    std::latch* release = nullptr;

    std::optional<std::string> operator()(const int& request, TimePoint) {
        if (entered) entered->count_down();
        if (release) release->wait();
        std::lock_guard lock(mutex);
        writtenFor.push_back(request);
        if (refuse) return std::nullopt;
        return "request " + std::to_string(request);
    }
};

class ConnectionTurnsTest : public ::testing::Test {
protected:
    Turns turns{[this](const int& request, TimePoint deadline) { return write(request, deadline); }};
    WriteAhead write;
    const TimePoint later = Clock::now() + 1h;
    const int first = 1, second = 2, third = 3;

    // A caller that takes its turn and gives it back at once, reporting what
    // it was handed (or nothing when it gave up).
    std::future<std::optional<std::string>> caller(const int& request, TimePoint deadline, std::stop_token stop = {}) {
        return std::async(std::launch::async, [=, this, &request]() -> std::optional<std::string> {
            auto hold = turns.take(request, deadline, stop);
            if (!hold) return std::nullopt;
            EXPECT_TRUE(hold->handedOver);
            return hold->written.value_or("nothing");
        });
    }
    void awaitWaiting(std::size_t callers) {
        while (turns.waitingCallers() != callers) std::this_thread::yield();
    }
    // A caller stopped while the holder writes its request ahead, that is,
    // once it is claimed.
    std::future<std::optional<std::string>> stoppedWhileClaimed() {
        std::latch entered(1), release(1);
        write.entered = &entered;
        write.release = &release;
        std::stop_source stop;
        std::future<std::optional<std::string>> waiting;
        std::thread holder([&] {
            auto hold = turns.take(first, later, {});
            waiting = caller(second, later, stop.get_token());
            awaitWaiting(1);
        });
        entered.wait();
        stop.request_stop();
        release.count_down();
        holder.join();
        write.entered = write.release = nullptr;
        return waiting;
    }
};

TEST_F(ConnectionTurnsTest, TheHolderWritesEachWaitingCallersRequestAheadInTheOrderTheyCame) {
    std::optional<std::future<std::optional<std::string>>> waiting[2];
    {
        auto hold = turns.take(first, later, {});
        ASSERT_TRUE(hold);
        EXPECT_FALSE(hold->handedOver) << "nobody held the connection";
        EXPECT_FALSE(hold->written);
        waiting[0] = caller(second, later);
        awaitWaiting(1);
        waiting[1] = caller(third, later);
        awaitWaiting(2);
        EXPECT_TRUE(write.writtenFor.empty()) << "nothing is written ahead while the holder works";
    }
    EXPECT_EQ(waiting[0]->get(), "request 2");
    EXPECT_EQ(waiting[1]->get(), "request 3");
    EXPECT_EQ(write.writtenFor, (std::vector<int>{2, 3}));
    // The last caller let go with nobody waiting: the connection is free.
    auto hold = turns.take(first, later, {});
    ASSERT_TRUE(hold);
    EXPECT_FALSE(hold->handedOver);
}

TEST_F(ConnectionTurnsTest, AWaitingCallerGivesUpAtItsDeadlineOrWhenStoppedAndIsPassedOver) {
    std::stop_source stop;
    std::optional<std::future<std::optional<std::string>>> stopped, late, patient;
    {
        auto hold = turns.take(first, later, {});
        stopped = caller(second, later, stop.get_token());
        awaitWaiting(1);
        patient = caller(first, later);
        awaitWaiting(2);
        late = caller(third, Clock::now() + 20ms);
        EXPECT_EQ(late->get(), std::nullopt);
        stop.request_stop();
        EXPECT_EQ(stopped->get(), std::nullopt);
        EXPECT_EQ(turns.waitingCallers(), 1u) << "those who gave up left the queue";
    }
    EXPECT_EQ(patient->get(), "request 1");
    EXPECT_EQ(write.writtenFor, (std::vector<int>{1})) << "nothing was written for those who gave up";
}

TEST_F(ConnectionTurnsTest, AClaimedCallerNoLongerGivesUpAndGetsWhatWasWrittenForIt) {
    EXPECT_EQ(stoppedWhileClaimed().get(), "request 2") << "its request may be on the wire: it reads the answer";
}

TEST_F(ConnectionTurnsTest, AHandOverWithNothingWrittenLeavesTheRequestToTheCallerUnlessItGaveUpMeanwhile) {
    write.refuse = true;
    std::optional<std::future<std::optional<std::string>>> waiting;
    {
        auto hold = turns.take(first, later, {});
        waiting = caller(second, later);
        awaitWaiting(1);
    }
    EXPECT_EQ(waiting->get(), "nothing") << "the socket took no byte: the caller writes its request itself";

    // Stopped while claimed, with nothing written: it gives up, and the
    // connection passes on at once.
    EXPECT_EQ(stoppedWhileClaimed().get(), std::nullopt);
    auto hold = turns.take(first, later, {});
    ASSERT_TRUE(hold);
    EXPECT_FALSE(hold->handedOver) << "the connection was let go";
}

}  // namespace
