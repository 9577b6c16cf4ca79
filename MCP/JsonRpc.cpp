/*
 * Builds JSON-RPC envelopes as trees, writes them as compact text, and measures incoming text with
 * a byte scan that parses nothing. resultHead is the shortcut for large results: it yields only
 * the text in front of the value, so its member order and spacing must match what serialize gives
 * for result(). The functions share no state.
 */
#include "MCP/JsonRpc.hpp"

#include <algorithm>
#include <cstdint>

#include "Support/JsonText.hpp"

namespace vantora::mcp::jsonrpc {

Json result(const Json& id, Json value) {
    return {{"jsonrpc", kVersion}, {"id", id}, {"result", std::move(value)}};
}

std::string resultHead(const Json& id) {
    // The library writes members in key order: id, jsonrpc, result.
    std::string head;
    head.reserve(48);
    head += "{\"id\":";
    head += serialize(id);
    head += ",\"jsonrpc\":\"";
    head += kVersion;
    head += "\",\"result\":";
    return head;
}

Json error(const Json& id, int code, std::string_view message, std::optional<std::string_view> data) {
    Json body{{"code", code}, {"message", message}};
    if (data) body["data"] = *data;
    return {{"jsonrpc", kVersion}, {"id", id}, {"error", std::move(body)}};
}

Json errorWithData(const Json& id, int code, std::string_view message, Json data) {
    Json body{{"code", code}, {"message", message}, {"data", std::move(data)}};
    return {{"jsonrpc", kVersion}, {"id", id}, {"error", std::move(body)}};
}

Json notification(std::string_view method, const Json& params) {
    Json message{{"jsonrpc", kVersion}, {"method", method}};
    // Null stands for no params, and the member is then left out rather than written as null.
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
    return compactJsonText(id);
}

// One pass with constant memory; the text is not validated. For `[{"a":1},2]` the two openers, the
// colon and the comma give structuralTokens 4, maxDepth is 2, and the single comma at depth 1
// gives batchElements 2.
LineShape measureLine(std::string_view text) {
    LineShape shape;
    const std::size_t first = text.find_first_not_of(" \t\r");
    const bool isArray = first != std::string_view::npos && text[first] == '[';
    std::size_t depth = 0;
    std::size_t topLevelCommas = 0;
    bool empty = true;  // nothing but blanks inside the outer brackets so far
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        // Tested before the switch changes depth, so the outer opening bracket, seen at depth 0,
        // does not count as content, and neither does the closing one of `[]`.
        if (depth == 1 && c != ' ' && c != ']') empty = false;
        if (inString) {
            // The character after a backslash is passed over, so `\"` does not end the string
            // while the quote in `\\"` does.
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
                ++shape.structuralTokens;
                shape.maxDepth = std::max(shape.maxDepth, ++depth);
                break;
            case ']':
            case '}':
                // Depth is unsigned, so a stray closer at depth 0 must not wrap it round to a huge
                // value.
                if (depth > 0) --depth;
                break;
            case ',':
                if (depth == 1) ++topLevelCommas;
                [[fallthrough]];
            case ':': ++shape.structuralTokens; break;
            default: break;
        }
    }
    if (isArray && !empty) shape.batchElements = topLevelCommas + 1;
    return shape;
}

bool nestingExceeds(std::string_view text, std::size_t maxDepth) {
    return measureLine(text).maxDepth > maxDepth;
}

std::string serialize(const Json& message) {
    return compactJsonText(message, Json::error_handler_t::replace);
}

}  // namespace vantora::mcp::jsonrpc
