// resources/read for capture artifacts.
#pragma once

#include <string_view>

#include "MCP/Protocol.hpp"
#include "MCPServer/IPCClient.hpp"
#include "Support/Logging.hpp"

namespace vantora::helper::MCPServerFactory {

// The resources/read result for an artifact URI, or a JSON-RPC error.
mcp::HandlerResult readResource(std::string_view uri, BrokerClient& client, logging::Logger log);

}  // namespace vantora::helper::MCPServerFactory
