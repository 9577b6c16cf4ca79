#include "MCP/Doorbell.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vantora::mcp::detail {

namespace {

constexpr std::uint64_t kBellKey = 0;
constexpr std::uint64_t kTimerKey = 1;

std::string failure(std::string_view what) {
    return std::string(what) + ": " + std::generic_category().message(errno);
}

}  // namespace

Doorbell::~Doorbell() {
    if (poller_ >= 0) ::close(poller_);
    if (bell_ >= 0) ::close(bell_);
    if (timer_ >= 0) ::close(timer_);
}

std::optional<std::string> Doorbell::open() {
    if (poller_ >= 0) return "the waiting is already set up";
    poller_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller_ < 0) return failure("cannot create an epoll instance");
    // A semaphore: each read takes one ring, so each ring wakes one thread.
    bell_ = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    if (bell_ < 0) return failure("cannot create an eventfd");
    epoll_event bell{};
    // One event at a time as well: a level that every waiter sees would wake
    // them all for one ring, only for all but one to find nothing to do.
    bell.events = EPOLLIN | EPOLLONESHOT;
    bell.data.u64 = kBellKey;
    if (::epoll_ctl(poller_, EPOLL_CTL_ADD, bell_, &bell) != 0) return failure("cannot watch the eventfd");
    return std::nullopt;
}

void Doorbell::ring(std::uint64_t times) {
    while (::write(bell_, &times, sizeof times) < 0 && errno == EINTR) {
    }
}

bool Doorbell::startTimer(std::chrono::nanoseconds period) {
    int timer = timer_.load();
    if (timer < 0) {
        timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (timer < 0) return false;
        epoll_event event{};
        // Edge-triggered and left in place: each expiry wakes one waiter,
        // and a running timer costs no call here per period.
        event.events = EPOLLIN | EPOLLET;
        event.data.u64 = kTimerKey;
        if (::epoll_ctl(poller_, EPOLL_CTL_ADD, timer, &event) != 0) {
            ::close(timer);
            return false;
        }
        timer_.store(timer);
    }
    itimerspec when{};
    const auto nanoseconds = std::max<std::int64_t>(1, period.count());
    when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    when.it_interval = when.it_value;
    return ::timerfd_settime(timer, 0, &when, nullptr) == 0;
}

void Doorbell::stopTimer() {
    const int timer = timer_.load();
    if (timer < 0) return;
    const itimerspec never{};
    (void)::timerfd_settime(timer, 0, &never, nullptr);
}

Doorbell::Wake Doorbell::wait() {
    for (;;) {
        epoll_event event{};
        const int ready = ::epoll_wait(poller_, &event, 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            // Only a bad descriptor, a bug, fails here; the caller treats
            // the wake as spurious.
            return Wake::rung;
        }
        if (ready == 0) continue;
        if (event.data.u64 == kTimerKey) {
            // Read, or a periodic timer is not set up for its next expiry.
            std::uint64_t expirations = 0;
            while (::read(timer_.load(), &expirations, sizeof expirations) < 0 && errno == EINTR) {
            }
            return Wake::timer;
        }
        std::uint64_t taken = 0;
        while (::read(bell_, &taken, sizeof taken) < 0 && errno == EINTR) {
        }
        // Rings left over wake the next waiter as soon as this is done.
        epoll_event bell{};
        bell.events = EPOLLIN | EPOLLONESHOT;
        bell.data.u64 = kBellKey;
        (void)::epoll_ctl(poller_, EPOLL_CTL_MOD, bell_, &bell);
        return Wake::rung;
    }
}

}  // namespace vantora::mcp::detail
