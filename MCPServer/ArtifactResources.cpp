// Placeholder until artifact resources are served: every read is an internal error.
#include "MCPServer/ArtifactResources.hpp"

namespace vantora::helper::MCPServerFactory {

mcp::HandlerResult readResource(std::string_view, BrokerClient&, logging::Logger) {
    return std::unexpected(mcp::HandlerError::rpc(mcp::ErrorCode::internalError, "Internal error"));
}

}  // namespace vantora::helper::MCPServerFactory
