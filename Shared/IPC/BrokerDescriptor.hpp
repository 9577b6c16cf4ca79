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
    TimePoint expiresAt;  // internet date-time text on the wire
    std::string sessionToken;
    bool operator==(const BrokerDescriptor&) const = default;
};

Json toJson(const BrokerDescriptor&);

// Strict readers (rules in WireCoding.hpp).
template <>
WireResult<BrokerDescriptor> fromJson<BrokerDescriptor>(const Json& json);

namespace BrokerDescriptorValidation {

enum class Failure { notOwnedByCurrentUser, groupOrOtherPermissionBitsSet, expired, processNotAlive, protocolVersionMismatch };

std::string_view failureName(Failure failure);

// The first failing rule, in the order of Failure, or nothing when valid.
std::optional<Failure> validate(const BrokerDescriptor& descriptor, std::uint32_t fileOwnerUID,
                                std::uint16_t filePermissionBits, std::uint32_t currentUID,
                                std::uint16_t expectedProtocolVersion, bool processIsAlive, TimePoint now);

}  // namespace BrokerDescriptorValidation

}  // namespace vantora::ipc
