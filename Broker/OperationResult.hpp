// What every operation hands back, and the context it runs in.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "Shared/IPC/BrokerOperation.hpp"
#include "Shared/IPC/BrokerErrorCode.hpp"
#include "Support/Dates.hpp"

namespace vantora::broker {

template <class T>
using Outcome = std::expected<T, ipc::BrokerErrorDTO>;

inline std::unexpected<ipc::BrokerErrorDTO> refuse(ipc::BrokerErrorCode code, std::string message) {
    return std::unexpected(ipc::BrokerErrorDTO{code, std::move(message)});
}

// Wall time, replaceable so that tests can move past expiry times.
using WallClock = std::function<TimePoint()>;

struct RequestContext {
    TimePoint deadline;
    std::stop_token stop;  // a cancel request or the broker's shutdown
    WallClock clock;

    bool pastDeadline() const { return clock() >= deadline; }
    // Time left before the deadline, for waits on the steady clock.
    std::chrono::steady_clock::duration remaining() const {
        auto left = deadline - clock();
        return left.count() > 0 ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(left)
                                : std::chrono::steady_clock::duration::zero();
    }
    // Stop or deadline, as the error that ends the operation.
    std::optional<ipc::BrokerErrorDTO> interruption() const {
        if (stop.stop_requested()) return ipc::BrokerErrorDTO{ipc::BrokerErrorCode::cancelled, "The request was cancelled"};
        if (pastDeadline()) return ipc::BrokerErrorDTO{ipc::BrokerErrorCode::deadlineExceeded, "The request deadline passed"};
        return std::nullopt;
    }
};

}  // namespace vantora::broker
