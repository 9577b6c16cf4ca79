// Capture artifacts: where the broker keeps them, and resources/read for them.
#pragma once

#include <filesystem>
#include <stop_token>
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
// resolution deadline (independent of any tool call's own). stop is the
// asking request's: once stopped, nothing more is sent.
SendResult resolveArtifactResource(BrokerClient& client, std::string captureID, ipc::ArtifactResourceKind kind,
                                   std::stop_token stop);

// The resources/read result for an artifact URI, or a JSON-RPC error; a
// cancellation when stopped before the broker answered.
mcp::HandlerResult readResource(std::string_view uri, BrokerClient& client, logging::Logger log,
                                std::stop_token stop = {});

}  // namespace vantora::helper::MCPServerFactory
