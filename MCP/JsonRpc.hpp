// JSON-RPC 2.0 envelopes and the checks on incoming ones; no threads, no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "MCP/Protocol.hpp"

namespace vantora::mcp::jsonrpc {

inline constexpr std::string_view kVersion = "2.0";

Json result(const Json& id, Json value);
Json error(const Json& id, int code, std::string_view message, std::optional<std::string_view> data = {});
Json errorWithData(const Json& id, int code, std::string_view message, Json data);
Json notification(std::string_view method, const Json& params);

// The text of result(id, value) around the value's text: the head before it
// and the tail after it, byte for byte as serialize writes them.
std::string resultHead(const Json& id);
inline constexpr std::string_view kResultTail = "}";

// JSON-RPC 2.0's own text for the standard codes; empty for others.
std::string_view standardMessage(int code);

// Request ids are strings, integers or null.
bool isValidID(const Json& id);

// Identifies an id in maps; 7 and "7" stay apart.
std::string idKey(const Json& id);

// What parsing a line would cost, measured without parsing it. Only tokens
// outside strings count, so brackets in text change nothing.
struct LineShape {
    std::size_t maxDepth = 0;
    // Tokens that open or separate values: about one per value parsed.
    std::size_t structuralTokens = 0;
    // Elements of a line that is an array (a batch); 0 for anything else.
    std::size_t batchElements = 0;
};
LineShape measureLine(std::string_view text);

// Copying or writing a value recurses once per level, so input nested deeper
// than a thread's stack can take must be refused before it is parsed.
bool nestingExceeds(std::string_view text, std::size_t maxDepth);

// Compact text of an outgoing message. Invalid UTF-8 in strings becomes U+FFFD
// so that what we write is always valid JSON.
std::string serialize(const Json& message);

}  // namespace vantora::mcp::jsonrpc
