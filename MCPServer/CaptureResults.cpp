// Placeholder until the capture results are built: every capture answers an
// internal error result, so the tools stay routable in the meantime.
#include "MCPServer/CaptureResults.hpp"

namespace vantora::helper::MCPServerFactory {

mcp::CallToolResult buildCaptureWindowResult(const ipc::CaptureManifestDTO&, std::int64_t, BrokerClient&,
                                             logging::Logger) {
    return errorResult(ipc::BrokerErrorCode::internalError, "Internal error");
}

ToolOutcome<mcp::CallToolResult> handleCaptureApplication(const ParsedCaptureApplicationArguments&,
                                                          const mcp::RequestContext&, const Json&, BrokerClient&,
                                                          logging::Logger) {
    return errorResult(ipc::BrokerErrorCode::internalError, "Internal error");
}

}  // namespace vantora::helper::MCPServerFactory
