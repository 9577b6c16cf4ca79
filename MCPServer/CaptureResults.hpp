// Tool results of the capture tools, built after their arguments are parsed.
#pragma once

#include <cstdint>

#include "MCP/Protocol.hpp"
#include "MCP/Server.hpp"
#include "MCPServer/IPCClient.hpp"
#include "MCPServer/MCPServerFactory.hpp"
#include "Shared/IPC/CaptureModels.hpp"
#include "Support/Logging.hpp"

namespace vantora::helper::MCPServerFactory {

// The capture_window result for a manifest the broker returned: the manifest
// text, a bounded preview and resource links. Every failure is an error result.
mcp::CallToolResult buildCaptureWindowResult(const ipc::CaptureManifestDTO& manifest, std::int64_t previewMaxEdge,
                                             BrokerClient& client, logging::Logger log);

// The whole capture_application call. meta is the call's "_meta" object, or
// null when absent. Fails only by cancellation or a failure that is not a
// broker-client error.
ToolOutcome<mcp::CallToolResult> handleCaptureApplication(const ParsedCaptureApplicationArguments& arguments,
                                                          const mcp::RequestContext& context, const Json& meta,
                                                          BrokerClient& client, logging::Logger log);

}  // namespace vantora::helper::MCPServerFactory
