// Tool results of the capture tools, built after their arguments are parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "MCP/Protocol.hpp"
#include "MCP/Server.hpp"
#include "MCPServer/IPCClient.hpp"
#include "MCPServer/ToolDispatch.hpp"
#include "Shared/IPC/CaptureModels.hpp"
#include "Support/Logging.hpp"

namespace vantora::helper {

// One window of an application capture: the manifest when it succeeded, the
// error code and message when it failed. Absent fields are left out of the JSON.
struct CaptureApplicationWindowOutcomeJSON {
    std::uint32_t windowID = 0;
    std::optional<ipc::CaptureManifestDTO> manifest;
    std::optional<std::string> errorCode;
    std::optional<std::string> errorMessage;
    bool operator==(const CaptureApplicationWindowOutcomeJSON&) const = default;
};

// The structured content of a capture_application result.
struct CaptureApplicationResultJSON {
    std::string bundleIdentifier;
    ipc::IPCApplicationWindowPolicy windowPolicy{};
    std::int64_t requested = 0;
    std::int64_t succeeded = 0;
    std::vector<CaptureApplicationWindowOutcomeJSON> windows;
    bool operator==(const CaptureApplicationResultJSON&) const = default;
};

Json toJson(const CaptureApplicationWindowOutcomeJSON& outcome);
Json toJson(const CaptureApplicationResultJSON& result);

namespace MCPServerFactory {

// The capture_window result for a manifest the broker returned: the manifest
// text, a bounded preview and resource links. Every failure is an error result.
// stop is the call's: once stopped, the image is not asked for again.
mcp::CallToolResult buildCaptureWindowResult(const ipc::CaptureManifestDTO& manifest, std::int64_t previewMaxEdge,
                                             BrokerClient& client, logging::Logger log, std::stop_token stop = {});

// The whole capture_application call. meta is the call's "_meta" object, or
// null when absent. Fails only by cancellation or a failure that is not a
// broker-client error. given: the arguments as the call gave them, to name
// the one to shorten should a request be too large to send.
ToolOutcome<mcp::CallToolResult> handleCaptureApplication(const ParsedCaptureApplicationArguments& arguments,
                                                          const ToolArguments& given,
                                                          const mcp::RequestContext& context, const Json& meta,
                                                          BrokerClient& client, logging::Logger log);

}  // namespace MCPServerFactory

}  // namespace vantora::helper
