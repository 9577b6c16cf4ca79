// Callers take turns with the helper's one broker connection, in the order
// they came, one exchange at a time. A caller's turn goes
//
//   waiting ──(the holder is done)──> claimed ──(request written ahead)──> holding
//      └──(stopped, or its deadline passed)──> given up, nothing sent
//
// Whoever is done with the connection claims the first waiting caller and
// writes that caller's request (without ever waiting for the socket) before
// handing the connection over, so that the broker works on the request while
// its caller is being woken instead of idling through the wake-up. The caller
// then reads its own answer within its own deadline: nothing it waits for
// holds up the one before it. A claimed caller no longer gives up, since its
// request may already be on the wire; once holding, it meets a request the
// holder could not write (or wrote for nobody: stopped, or past its deadline)
// in its own exchange.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "Support/Dates.hpp"

namespace vantora::helper {

// Request: what a caller asks (held by reference while it waits); Written:
// what the holder wrote of it ahead.
template <class Request, class Written>
class ConnectionTurns {
public:
    // Run by the holder for the caller it hands the connection to. It must
    // neither wait nor throw: nothing when the socket takes no byte at once,
    // or there is none.
    using WriteAhead = std::function<std::optional<Written>(const Request& request, TimePoint deadline)>;

    explicit ConnectionTurns(WriteAhead writeAhead) : writeAhead_(std::move(writeAhead)) {}

    // The connection while it is the caller's; it passes on when this goes.
    class Hold {
    public:
        Hold(Hold&& other) noexcept
            : turns_(std::exchange(other.turns_, nullptr)),
              handedOver(other.handedOver),
              written(std::move(other.written)) {}
        Hold& operator=(Hold&&) = delete;
        ~Hold() {
            if (turns_) turns_->passOn();
        }

    private:
        friend class ConnectionTurns;
        // Only the turns make a hold, in place in the optional they return:
        // moving a hold with nothing written trips a false uninitialised-use
        // warning in g++ 12 at -O2 with the sanitizers.
        struct Key {
            explicit Key() = default;
        };
        ConnectionTurns* turns_;

    public:
        Hold(Key, ConnectionTurns& turns, bool handedOver) : turns_(&turns), handedOver(handedOver) {}
        Hold(Key, ConnectionTurns& turns, bool handedOver, std::optional<Written> written)
            : turns_(&turns), handedOver(handedOver), written(std::move(written)) {}

        // From a holder (else the connection was free).
        bool handedOver;
        // What that holder wrote of the request ahead.
        std::optional<Written> written;
    };

    // Waits for the caller's turn. Nothing when it gave up: stopped, or its
    // deadline passed, with nothing of its request sent.
    std::optional<Hold> take(const Request& request, TimePoint deadline, std::stop_token stop) {
        std::optional<Written> written;
        {
            std::shared_ptr<Turn> mine;
            // A stop wakes the waiting caller under the mutex, so that it
            // cannot fall between the caller's last look and its sleep. Made
            // before the lock is taken, since it runs at once when the stop is
            // already there.
            const std::stop_callback onStop(stop, [&] {
                std::lock_guard lock(mutex_);
                if (mine) mine->wake.notify_one();
            });
            std::unique_lock lock(mutex_);
            if (!held_) {
                held_ = true;
                return std::optional<Hold>(std::in_place, typename Hold::Key(), *this, false);
            }
            mine = std::make_shared<Turn>(request, deadline, stop);
            waiting_.push_back(mine);
            if (!awaitTurn(lock, *mine)) return std::nullopt;
            written = std::move(mine->written);
        }
        std::optional<Hold> hold(std::in_place, typename Hold::Key(), *this, true, std::move(written));
        // The holder writes nothing for a caller past its deadline or stopped;
        // the connection passes on at once.
        if (!hold->written && (stop.stop_requested() || Clock::now() >= deadline)) return std::nullopt;
        return hold;
    }

    // Callers waiting, claimed ones left out.
    std::size_t waitingCallers() {
        std::lock_guard lock(mutex_);
        return waiting_.size();
    }

private:
    enum class State { waiting, claimed, holding };

    struct Turn {
        Turn(const Request& request, TimePoint deadline, std::stop_token stop)
            : request(request), deadline(deadline), stop(std::move(stop)) {}
        const Request& request;
        TimePoint deadline;
        std::stop_token stop;
        State state = State::waiting;
        std::optional<Written> written;
        // Not a condition_variable_any: its notify holds an inner lock that
        // the woken caller needs first, so every hand-over would put the
        // caller to sleep a second time.
        std::condition_variable wake;
    };

    // False when the caller gave up before it was claimed.
    bool awaitTurn(std::unique_lock<std::mutex>& lock, Turn& mine) {
        for (;;) {
            switch (mine.state) {
                case State::holding: return true;
                case State::claimed:
                    // The write ahead never waits; the hand-over ends soon.
                    mine.wake.wait(lock);
                    continue;
                case State::waiting: break;
            }
            if (mine.stop.stop_requested() || Clock::now() >= mine.deadline) {
                std::erase_if(waiting_, [&](const auto& turn) { return turn.get() == &mine; });
                return false;
            }
            mine.wake.wait_until(lock, mine.deadline);
        }
    }

    // Hands the connection to the caller waiting longest, if any, with its
    // request written ahead as far as the socket takes it without waiting.
    void passOn() {
        std::shared_ptr<Turn> next;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                held_ = false;
                return;
            }
            next = waiting_.front();
            waiting_.pop_front();
            next->state = State::claimed;
        }
        std::optional<Written> written;
        if (!next->stop.stop_requested() && Clock::now() < next->deadline) {
            written = writeAhead_(next->request, next->deadline);
        }
        {
            std::lock_guard lock(mutex_);
            next->written = std::move(written);
            next->state = State::holding;
        }
        // Woken with the lock free, the caller runs on at once instead of
        // sleeping again until this thread lets go of it; the shared Turn
        // outlives the caller's return.
        next->wake.notify_one();
    }

    WriteAhead writeAhead_;
    std::mutex mutex_;
    bool held_ = false;
    std::deque<std::shared_ptr<Turn>> waiting_;
};

}  // namespace vantora::helper
