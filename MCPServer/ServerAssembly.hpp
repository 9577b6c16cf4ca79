// The helper's one MCP server, with its handlers registered.
#pragma once

#include <memory>

#include "MCP/Server.hpp"
#include "MCPServer/IPCClient.hpp"
#include "Support/Logging.hpp"

// MCPServerFactory is the helper's MCP server code, stateless throughout: the
// catalogue (ToolCatalogue.hpp), the argument parsers (ToolArguments.hpp), the
// dispatch of tool calls and their results (ToolDispatch.hpp), and here the
// server built from them.
namespace vantora::helper::MCPServerFactory {

// The helper's server with its tools/list, tools/call, resources/list and
// resources/read handlers. The client must outlive the server.
std::unique_ptr<mcp::Server> makeServer(BrokerClient& client, logging::Logger log);

}  // namespace vantora::helper::MCPServerFactory
