/*
 * Defines the record that describes a broker's endpoint, its JSON mapping, and the check that
 * decides whether the record is acceptable. The file's owner and mode, the process's liveness and
 * the current time are parameters of that check, so the caller has to gather them first.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Shared/IPC/WireCoding.hpp"
#include "Support/Dates.hpp"

namespace vantora::ipc {

struct BrokerDescriptor {
    std::uint16_t protocolVersion = 0;
    std::string socketPath;
    std::int32_t guiPID = 0;
    TimePoint expiresAt;
    std::string sessionToken;
    bool operator==(const BrokerDescriptor&) const = default;
};

// A time as internet date-time text (2026-01-02T03:04:05Z).
struct InternetDateTimeForm {
    static Json write(TimePoint time);
    static bool read(const Json& json, TimePoint& out, const WirePath& path, WireError& error);
};

template <>
struct WireFields<BrokerDescriptor> {
    // These keys are snake_case, unlike the camelCase keys of the request and response envelopes.
    // Only the expiry names a form of its own, so it travels as text and not as a number.
    static constexpr auto list = std::tuple{
        wire::field("protocol_version", &BrokerDescriptor::protocolVersion),
        wire::field("socket_path", &BrokerDescriptor::socketPath),
        wire::field("gui_pid", &BrokerDescriptor::guiPID),
        wire::field<InternetDateTimeForm>("expires_at", &BrokerDescriptor::expiresAt),
        wire::field("session_token", &BrokerDescriptor::sessionToken)};
};

namespace BrokerDescriptorValidation {

// A new enumerator also needs a case in failureName, or it is reported as "unknown".
enum class Failure { notOwnedByCurrentUser, groupOrOtherPermissionBitsSet, expired, processNotAlive, protocolVersionMismatch };

std::string_view failureName(Failure failure);

// The first failing rule, in the order of Failure, or nothing when valid.
std::optional<Failure> validate(const BrokerDescriptor& descriptor, std::uint32_t fileOwnerUID,
                                std::uint16_t filePermissionBits, std::uint32_t currentUID,
                                std::uint16_t expectedProtocolVersion, bool processIsAlive, TimePoint now);

}  // namespace BrokerDescriptorValidation

}  // namespace vantora::ipc
