// Faults a test can switch on (--fault MODE[@N]) so that a client's failure
// paths run against a real socket. Kept apart from the normal answer path:
// the server asks this module how to deliver each response, nothing more.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Shared/IPC/BrokerEnvelope.hpp"
#include "Support/Bytes.hpp"

namespace vantora::broker {

struct Fault {
    enum class Kind { close, wrongID, oversized, truncated, slow, both, garbage, refuseAccept };
    Kind kind = Kind::close;
    std::chrono::milliseconds delay{0};          // slow
    std::optional<std::uint64_t> onlyRequest;    // @N: the Nth request the broker receives, from 1
};

class FaultPlan {
public:
    // Each spec is close, wrong-id, oversized, truncated, slow=MS, both,
    // garbage or refuse-accept, optionally followed by @N.
    static std::expected<FaultPlan, std::string> parse(std::span<const std::string> specs);

    bool refusesAccept() const;
    std::vector<Fault> forRequest(std::uint64_t number) const;

private:
    std::vector<Fault> faults_;
};

// How one response goes onto the wire.
struct Delivery {
    std::chrono::milliseconds delay{0};
    Bytes bytes;                 // what to send; may be empty
    bool closeAfter = false;     // close the connection once sent
};

// The frame of the response, altered by the faults that apply to it.
Delivery planDelivery(const ipc::BrokerResponse& response, std::span<const Fault> faults);

}  // namespace vantora::broker
