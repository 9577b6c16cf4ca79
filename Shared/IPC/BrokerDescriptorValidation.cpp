/*
 * Judges a descriptor purely from the values passed in and stops at the first broken rule, so
 * ownership and permissions of the file are settled before any of its contents count.
 */
#include "Shared/IPC/BrokerDescriptor.hpp"

namespace vantora::ipc::BrokerDescriptorValidation {

std::string_view failureName(Failure failure) {
    switch (failure) {
        case Failure::notOwnedByCurrentUser: return "notOwnedByCurrentUser";
        case Failure::groupOrOtherPermissionBitsSet: return "groupOrOtherPermissionBitsSet";
        case Failure::expired: return "expired";
        case Failure::processNotAlive: return "processNotAlive";
        case Failure::protocolVersionMismatch: return "protocolVersionMismatch";
    }
    return "unknown";
}

std::optional<Failure> validate(const BrokerDescriptor& descriptor, std::uint32_t fileOwnerUID,
                                std::uint16_t filePermissionBits, std::uint32_t currentUID,
                                std::uint16_t expectedProtocolVersion, bool processIsAlive, TimePoint now) {
    if (fileOwnerUID != currentUID) return Failure::notOwnedByCurrentUser;
    // The mask covers read, write and execute for group and others: 0600 & 077 is 0 and passes,
    // 0640 & 077 is 040 and fails.
    if ((filePermissionBits & 077) != 0) return Failure::groupOrOtherPermissionBitsSet;
    // An expiry equal to now already counts as expired.
    if (!(descriptor.expiresAt > now)) return Failure::expired;
    if (!processIsAlive) return Failure::processNotAlive;
    if (descriptor.protocolVersion != expectedProtocolVersion) return Failure::protocolVersionMismatch;
    return std::nullopt;
}

}  // namespace vantora::ipc::BrokerDescriptorValidation
