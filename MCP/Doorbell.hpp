// What the server's idle threads wait on: rings and a timer, each waking one
// waiting thread per event without anyone having to be woken in advance.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vantora::mcp::detail {

class Doorbell {
public:
    enum class Wake { rung, timer };

    Doorbell() = default;
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    // Fails with a description when the waiting cannot be set up.
    std::optional<std::string> open();
    // Each ring wakes one waiting thread, now or when one next waits.
    void ring(std::uint64_t times = 1);
    // Wakes one waiting thread with Wake::timer at the end of every period
    // until stopped; starting again replaces the period. False when no timer
    // can be made. A wake may still come just after stopping.
    bool startTimer(std::chrono::nanoseconds period);
    void stopTimer();
    Wake wait();

private:
    int poller_ = -1;
    int bell_ = -1;
    // Made on first use; read by the thread the timer wakes.
    std::atomic<int> timer_ = -1;
};

}  // namespace vantora::mcp::detail
