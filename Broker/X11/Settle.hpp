// When a window's pixels may be taken. They are stale only for a moment after
// something changed the window: an action of the session on its application
// (a press, an activation, a launch), or a window the broker has not watched
// before, which may be mapped and not yet drawn. Any other capture takes the
// pixels at once, so a window that draws all the time (a spinner, a progress
// bar, a video) costs no more than one that does not.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vantora::broker::x11 {

struct Settle {
    using Clock = std::chrono::steady_clock;

    // Drawing nothing for this long means the window has caught up (GTK's
    // redraws after an action come within it).
    static constexpr Clock::duration kQuietPeriod = std::chrono::milliseconds(60);
    // An action's effect and GTK's transitions are drawn within this time of
    // it; a window still drawing then draws continuously.
    static constexpr Clock::duration kAfterAction = std::chrono::milliseconds(500);
    // A window newly watched that has drawn this many frames since is drawn,
    // whether or not it ever stops.
    static constexpr std::uint32_t kDrawnFrames = 3;

    // What the damage of one window told since it is watched.
    struct Drawing {
        Clock::time_point watchedSince;
        Clock::time_point lastDrawn;
        std::uint32_t frames = 0;  // damage reports since watchedSince
    };

    // The last action of the session on the window's application, while it
    // still matters.
    static std::optional<Clock::time_point> recentAction(std::optional<Clock::time_point> actedAt, Clock::time_point now) {
        if (actedAt && now < *actedAt + kAfterAction) return actedAt;
        return std::nullopt;
    }

    // Whether to wait at all: a watched window nobody acted on is as it shows.
    static bool needed(bool watched, std::optional<Clock::time_point> recent) { return !watched || recent.has_value(); }

    // Whether the pixels may be taken now, once waiting was needed.
    static bool ready(const Drawing& drawing, std::optional<Clock::time_point> recent, Clock::time_point now) {
        if (now - drawing.lastDrawn >= kQuietPeriod) return true;
        if (recent) return now >= *recent + kAfterAction;
        return drawing.frames >= kDrawnFrames || now >= drawing.watchedSince + kAfterAction;
    }
};

}  // namespace vantora::broker::x11
