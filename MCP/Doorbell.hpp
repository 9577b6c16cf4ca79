// What the server's idle threads wait on: rings, and input arriving. Both
// wake one waiting thread per event without anyone having to be woken in
// advance. Once armed the input stays watched, edge-triggered, until
// disarmed: every arrival wakes one waiter, which must tell for itself
// whether the reading is its to take.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vantora::mcp::detail {

class Doorbell {
public:
    enum class Wake { rung, inputReady, timer };

    Doorbell() = default;
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    // input: a descriptor to watch, or -1. One that cannot be watched (a
    // regular file, /dev/null) is not, which is no failure. Fails with a
    // description when the waiting itself cannot be set up.
    std::optional<std::string> open(int input);
    // Watches the input for arrivals from now on (data already there counts
    // as one); false when it cannot be watched. Called by the thread holding
    // the reading role only, as is disarmInput.
    bool armInput();
    void disarmInput();
    // Whether the input has data to read now.
    bool inputReadable() const;
    // Each ring wakes one waiting thread, now or when one next waits.
    void ring(std::uint64_t times = 1);
    // Wakes one waiting thread with Wake::timer once the delay has passed;
    // arming again replaces the delay. False when no timer can be made.
    bool armTimer(std::chrono::nanoseconds delay);
    Wake wait();

private:
    int poller_ = -1;
    int bell_ = -1;
    int input_ = -1;
    // Made on first use, which most runs never have; read by the thread the
    // timer wakes.
    std::atomic<int> timer_ = -1;
    // Changed only by the thread holding the reading role, whose hand-over
    // orders the changes.
    std::atomic<bool> inputWatched_ = false;
};

}  // namespace vantora::mcp::detail
