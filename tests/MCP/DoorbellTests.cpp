#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "MCP/Doorbell.hpp"

using vantora::mcp::detail::Doorbell;
using Wake = Doorbell::Wake;

namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : ends) ::close(fd);
    }
    int ends[2] = {-1, -1};
};

TEST(Doorbell, ARingWakesOneWaitEachAndThePipeEachArrivalWhileArmed) {
    Pipe input;
    Doorbell bell;
    ASSERT_EQ(bell.open(input.ends[0]), std::nullopt);
    // Readable but not armed: only the rings wake.
    ASSERT_EQ(::write(input.ends[1], "x", 1), 1);
    bell.ring(2);
    EXPECT_EQ(bell.wait(), Wake::rung);
    EXPECT_EQ(bell.wait(), Wake::rung);
    // Armed, what is there already wakes once; then each arrival, unread
    // or not, and nothing else does.
    ASSERT_TRUE(bell.armInput());
    EXPECT_EQ(bell.wait(), Wake::inputReady);
    bell.ring();
    EXPECT_EQ(bell.wait(), Wake::rung);
    ASSERT_TRUE(bell.armInput());
    bell.ring();
    EXPECT_EQ(bell.wait(), Wake::rung) << "arming again is no arrival";
    ASSERT_EQ(::write(input.ends[1], "y", 1), 1);
    EXPECT_EQ(bell.wait(), Wake::inputReady);
    EXPECT_TRUE(bell.inputReadable());
    // Disarmed, arrivals wake nobody until it is armed again.
    bell.disarmInput();
    ASSERT_EQ(::write(input.ends[1], "z", 1), 1);
    bell.ring();
    EXPECT_EQ(bell.wait(), Wake::rung);
    ASSERT_TRUE(bell.armInput());
    EXPECT_EQ(bell.wait(), Wake::inputReady);
    char drained[3];
    ASSERT_EQ(::read(input.ends[0], drained, sizeof drained), 3);
    EXPECT_FALSE(bell.inputReadable());
}

TEST(Doorbell, InputThatCannotBeWatchedIsLeftToRings) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    for (int input : {::fileno(file), -1}) {
        Doorbell bell;
        ASSERT_EQ(bell.open(input), std::nullopt);
        EXPECT_FALSE(bell.armInput()) << input;
        bell.ring();
        EXPECT_EQ(bell.wait(), Wake::rung);
    }
    std::fclose(file);
}

TEST(Doorbell, AnArmedTimerWakesOneWaitOnceItsDelayHasPassed) {
    using namespace std::chrono_literals;
    Doorbell bell;
    ASSERT_EQ(bell.open(-1), std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bell.armTimer(300ms));
    bell.ring();
    EXPECT_EQ(bell.wait(), Wake::rung) << "the timer woke before its delay";
    EXPECT_EQ(bell.wait(), Wake::timer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // Spent: until armed again, only rings wake.
    bell.ring();
    EXPECT_EQ(bell.wait(), Wake::rung);
    ASSERT_TRUE(bell.armTimer(1ms));
    EXPECT_EQ(bell.wait(), Wake::timer);
}

}  // namespace
