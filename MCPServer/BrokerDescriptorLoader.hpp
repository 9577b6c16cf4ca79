// Finds and vets the descriptor that the GUI application writes to announce
// its broker. Stateless: every call reads the file afresh, so a replaced
// descriptor takes effect at the next connection.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "Shared/IPC/BrokerDescriptor.hpp"
#include "Shared/IPC/IPCProtocol.hpp"

namespace vantora::helper::BrokerDescriptorLoader {

struct LoadError {
    enum class Case { invalid, descriptorUnavailable, descriptorUnreadable };

    Case kind = Case::descriptorUnavailable;
    std::optional<ipc::BrokerDescriptorValidation::Failure> failure;  // invalid only

    static LoadError invalid(ipc::BrokerDescriptorValidation::Failure why) { return {Case::invalid, why}; }
    static LoadError of(Case kind) { return {kind, std::nullopt}; }
    bool operator==(const LoadError&) const = default;
};

// Reads <baseDirectory>/broker.json, decodes it and validates it against the
// file's owner and permission bits, the liveness of its GUI process and the
// current time. Blocks on file-system calls and one process probe.
std::expected<ipc::BrokerDescriptor, LoadError> load(const std::filesystem::path& baseDirectory,
                                                     std::uint16_t expectedProtocolVersion,
                                                     std::uint32_t currentUID);

}  // namespace vantora::helper::BrokerDescriptorLoader
