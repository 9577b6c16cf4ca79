// The session's "an assistive technology is running" flag: the accessibility
// bus's org.a11y.Status.IsEnabled on the session bus, which a screen reader
// sets. Qt, Chromium, Electron and Firefox join the accessibility bus only
// while it is on; the broker turns it on while it serves automation, as a
// screen reader does, and puts it back as it found it when it ends.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace vantora::broker::x11 {

class AssistiveTechnologyFlag {
public:
    AssistiveTechnologyFlag() = default;
    ~AssistiveTechnologyFlag() { restore(); }
    AssistiveTechnologyFlag(const AssistiveTechnologyFlag&) = delete;
    AssistiveTechnologyFlag& operator=(const AssistiveTechnologyFlag&) = delete;

    // Turns it on where it is off; what went wrong, if anything. The setting
    // is the user's (the bus keeps it in the desktop's settings), so this is a
    // visible change to the session while the broker runs.
    std::optional<std::string> raise();
    // Off again, if the broker turned it on, it is still on and no screen
    // reader says it needs it. A broker that is killed cannot do this.
    void restore();

private:
    std::mutex mutex_;
    bool raised_ = false;
};

}  // namespace vantora::broker::x11
