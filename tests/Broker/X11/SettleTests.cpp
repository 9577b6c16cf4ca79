// When a capture waits for a window to finish drawing, on made-up timelines of
// its damage reports.
#include <gtest/gtest.h>

#include "Broker/X11/Settle.hpp"

namespace vantora::broker::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = Settle::Clock;

// Damage every frame for as long as it is watched, as a spinner draws.
Settle::Drawing drawingEveryFrame(Clock::time_point since, Clock::time_point now) {
    auto frames = static_cast<std::uint32_t>((now - since) / 16ms);
    return {since, now - 2ms, frames};
}

TEST(Settle, OnlyAnActionOrAWindowNotWatchedYetIsWaitedFor) {
    const Clock::time_point now{10s};
    struct Case {
        const char* what;
        bool watched;
        std::optional<Clock::time_point> actedAt;
        bool waits;
    } cases[] = {
        {"a watched window nobody acted on", true, std::nullopt, false},
        {"a watched window acted on long ago", true, now - Settle::kAfterAction, false},
        {"a watched window acted on just now", true, now - 10ms, true},
        {"a window not watched yet", false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Settle::needed(c.watched, Settle::recentAction(c.actedAt, now)), c.waits) << c.what;
    }
}

TEST(Settle, AQuietWindowIsReadyAtOnceAndAnActionsRedrawIsWaitedOut) {
    const Clock::time_point acted{10s};
    auto recent = [&](Clock::time_point now) { return Settle::recentAction(acted, now); };
    // Quiet since before the action.
    Settle::Drawing quiet{acted - 1s, acted - 1s, 5};
    EXPECT_TRUE(Settle::ready(quiet, recent(acted + 1ms), acted + 1ms));
    // Redrawn 20 ms after the action: stale until a quiet period follows.
    Settle::Drawing redrawn{acted - 1s, acted + 20ms, 6};
    EXPECT_FALSE(Settle::ready(redrawn, recent(acted + 30ms), acted + 30ms));
    EXPECT_FALSE(Settle::ready(redrawn, recent(acted + 20ms + Settle::kQuietPeriod - 1ms), acted + 20ms + Settle::kQuietPeriod - 1ms));
    EXPECT_TRUE(Settle::ready(redrawn, recent(acted + 20ms + Settle::kQuietPeriod), acted + 20ms + Settle::kQuietPeriod));
}

TEST(Settle, AWindowThatNeverStopsDrawingIsNotWaitedOut) {
    const Clock::time_point start{10s};
    // Nobody acted: once watched, a few frames tell it is drawn.
    EXPECT_FALSE(Settle::ready(drawingEveryFrame(start, start + 20ms), std::nullopt, start + 20ms));
    auto drawn = start + Settle::kDrawnFrames * 16ms;
    EXPECT_TRUE(Settle::ready(drawingEveryFrame(start, drawn), std::nullopt, drawn));
    EXPECT_LT(drawn - start, Settle::kAfterAction);

    // After an action, its transitions are waited for up to the bound, never more.
    const Clock::time_point acted = start + 2s;
    auto during = acted + Settle::kAfterAction - 1ms, after = acted + Settle::kAfterAction;
    EXPECT_FALSE(Settle::ready(drawingEveryFrame(start, during), Settle::recentAction(acted, during), during));
    EXPECT_TRUE(Settle::ready(drawingEveryFrame(start, after), Settle::recentAction(acted, after), after));
    // And a capture a moment later does not wait at all.
    EXPECT_FALSE(Settle::needed(true, Settle::recentAction(acted, after)));
}

}  // namespace
}  // namespace vantora::broker::x11
