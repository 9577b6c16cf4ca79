// Capture artifacts: where the broker keeps them, and resources/read for them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "MCP/Protocol.hpp"
#include "MCPServer/IPCClient.hpp"
#include "Shared/IPC/CaptureModels.hpp"
#include "Support/Logging.hpp"

namespace vantora::helper::MCPServerFactory {

// The only directory artifact reads may reach: "Artifacts" in the client's base directory.
std::filesystem::path artifactRoot(const BrokerClient& client);

// Asks the broker where one artifact of a capture lies, with the fixed
// resolution deadline (independent of any tool call's own).
SendResult resolveArtifactResource(BrokerClient& client, std::string captureID, ipc::ArtifactResourceKind kind);

// The resources/read result for an artifact URI, or a JSON-RPC error.
mcp::HandlerResult readResource(std::string_view uri, BrokerClient& client, logging::Logger log);

}  // namespace vantora::helper::MCPServerFactory
