// Incoming JSON-RPC lines for the server's tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "MCP/Protocol.hpp"

namespace vantora::testsupport {

// Builds JSON-RPC 2.0 messages as single lines, since dump() without an indent adds no line
// breaks, and joins finished ones into a batch.
inline std::string request(const mcp::Json& id, std::string_view method, const mcp::Json& params = nullptr) {
    mcp::Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    // A null params leaves the member out altogether.
    if (!params.is_null()) message["params"] = params;
    return message.dump();
}

inline std::string notification(std::string_view method, const mcp::Json& params = nullptr) {
    mcp::Json message{{"jsonrpc", "2.0"}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    return message.dump();
}

// The elements, already lines themselves, as one batch line.
inline std::string batch(const std::vector<std::string>& elements) {
    std::string line = "[";
    // The bracket alone has size 1, so the first element gets no comma: a and b give [a,b], none
    // gives [].
    for (const auto& element : elements) line.append(line.size() > 1 ? "," : "").append(element);
    return line.append("]");
}

}  // namespace vantora::testsupport
