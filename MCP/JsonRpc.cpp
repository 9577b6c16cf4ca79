#include "MCP/JsonRpc.hpp"

namespace vantora::mcp::jsonrpc {

Json result(const Json& id, Json value) {
    return {{"jsonrpc", kVersion}, {"id", id}, {"result", std::move(value)}};
}

Json error(const Json& id, int code, std::string_view message, std::optional<std::string_view> data) {
    Json body{{"code", code}, {"message", message}};
    if (data) body["data"] = *data;
    return {{"jsonrpc", kVersion}, {"id", id}, {"error", std::move(body)}};
}

Json notification(std::string_view method, const Json& params) {
    Json message{{"jsonrpc", kVersion}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    return message;
}

std::string_view standardMessage(int code) {
    switch (code) {
        case ErrorCode::parseError: return "Parse error";
        case ErrorCode::invalidRequest: return "Invalid Request";
        case ErrorCode::methodNotFound: return "Method not found";
        case ErrorCode::invalidParams: return "Invalid params";
        case ErrorCode::internalError: return "Internal error";
        default: return {};
    }
}

bool isValidID(const Json& id) {
    return id.is_string() || id.is_number_integer() || id.is_null();
}

std::string idKey(const Json& id) {
    return id.dump();
}

bool nestingExceeds(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > maxDepth) return true;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

std::string serialize(const Json& message) {
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace vantora::mcp::jsonrpc
