// Vocabulary of our MCP server library: JSON-RPC errors, handler outcomes and
// the content records of tool and resource results. Knows nothing of Vantora.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantora::mcp {

using Json = nlohmann::json;

namespace ErrorCode {
inline constexpr int parseError = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
}  // namespace ErrorCode

// A handler either answers, fails with a JSON-RPC error, or reports that its
// request was cancelled (then nothing at all is sent for the request).
struct HandlerError {
    bool cancelled = false;
    int code = ErrorCode::internalError;
    std::string message;
    // The error's "data", when it has one.
    std::optional<Json> data;

    static HandlerError rpc(int code, std::string message, std::optional<Json> data = std::nullopt) {
        return {false, code, std::move(message), std::move(data)};
    }
    static HandlerError cancellation() { return {true, 0, {}, std::nullopt}; }
};

using HandlerResult = std::expected<Json, HandlerError>;

// Content items of the MCP standard.
// By value: the text and the data are moved in, and can be large.
Json textContent(std::string text);
Json imageContent(std::string base64Data, std::string_view mimeType);
Json resourceLinkContent(std::string_view uri, std::string_view name, std::optional<std::string_view> title,
                         std::optional<std::string_view> mimeType);

// The result of tools/call.
struct CallToolResult {
    Json content = Json::array();
    std::optional<Json> structuredContent;
    bool isError = false;

    Json toJson() const&;
    // Moves the content out rather than copying it: it can hold megabytes.
    Json toJson() &&;
    // As a client of that protocol revision can read it: content types the
    // revision does not define are left out.
    Json toJson(std::string_view revision) &&;
};

// How long a client may keep a result, and who may share it.
enum class CacheScope { shared, privateToUser };
struct CacheHint {
    std::int64_t ttlMilliseconds = 0;
    CacheScope scope = CacheScope::privateToUser;
};

}  // namespace vantora::mcp
