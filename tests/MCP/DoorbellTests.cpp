#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "MCP/Doorbell.hpp"

using vantora::mcp::detail::Doorbell;
using Wake = Doorbell::Wake;

namespace {

TEST(Doorbell, EachRingWakesOneWaitNowOrLater) {
    Doorbell bell;
    ASSERT_EQ(bell.open(), std::nullopt);
    // Rung before anyone waits, the rings are kept for the waits to come.
    bell.ring(2);
    EXPECT_EQ(bell.wait(), Wake::rung);
    EXPECT_EQ(bell.wait(), Wake::rung);
    // Each of two waiting threads is woken by one ring of its own.
    std::atomic<int> woken = 0;
    std::thread first([&] { woken += bell.wait() == Wake::rung; });
    std::thread second([&] { woken += bell.wait() == Wake::rung; });
    bell.ring();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(woken, 1) << "one ring woke more than one wait";
    bell.ring();
    first.join();
    second.join();
    EXPECT_EQ(woken, 2);
}

TEST(Doorbell, ARunningTimerWakesOneWaitPerPeriodUntilStopped) {
    using namespace std::chrono_literals;
    Doorbell bell;
    ASSERT_EQ(bell.open(), std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bell.startTimer(200ms));
    bell.ring();
    EXPECT_EQ(bell.wait(), Wake::rung) << "the timer woke before its period";
    EXPECT_EQ(bell.wait(), Wake::timer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(bell.wait(), Wake::timer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    // Stopped, only rings wake, however long one waits.
    bell.stopTimer();
    std::this_thread::sleep_for(300ms);
    bell.ring();
    EXPECT_EQ(bell.wait(), Wake::rung);
    ASSERT_TRUE(bell.startTimer(1ms));
    EXPECT_EQ(bell.wait(), Wake::timer);
}

}  // namespace
