// Vocabulary of our MCP server library: JSON-RPC errors, handler outcomes and
// the content records of tool and resource results. Knows nothing of Vantora.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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

// A result given as its JSON text, written ahead by the handler. For answers
// so large that their text should be their only copy: the output writes it
// into the answer as it stands. It must be one compact JSON value, as the
// library would write it, so that the answer's bytes do not depend on how
// the handler built it.
class ResultText {
public:
    explicit ResultText(std::string text) : text_(std::move(text)) {}
    const std::string& text() const& { return text_; }
    std::string text() && { return std::move(text_); }
    // Members the object gains after its own, as compact JSON text without
    // braces (`"a":1,"b":2`); written before its closing brace, so the text
    // itself is never copied to make room for them. None may repeat a key
    // of the text's own.
    void addMembers(std::string_view members) {
        if (!extraMembers_.empty()) extraMembers_.push_back(',');
        extraMembers_.append(members);
    }
    const std::string& extraMembers() const { return extraMembers_; }

private:
    std::string text_;
    std::string extraMembers_;
};

using HandlerValue = std::variant<Json, ResultText>;
using HandlerResult = std::expected<HandlerValue, HandlerError>;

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
    // A plain record's compact text, as the library writes it and valid
    // UTF-8: the one text item and the structured content both, with no tree
    // for either. When set, content and structuredContent are not used.
    std::optional<std::string> recordText;

    static CallToolResult ofRecordText(std::string compactText);

    Json toJson() const&;
    // Moves the content out rather than copying it: it can hold megabytes.
    Json toJson() &&;
    // As a client of that protocol revision can read it: content types the
    // revision does not define are left out.
    Json toJson(std::string_view revision) &&;
    // A plain record's result written around its text, byte for byte as
    // toJson would be written; nullopt for any other result.
    std::optional<ResultText> toText() &&;
};

// How long a client may keep a result, and who may share it.
enum class CacheScope { shared, privateToUser };
struct CacheHint {
    std::int64_t ttlMilliseconds = 0;
    CacheScope scope = CacheScope::privateToUser;
};

}  // namespace vantora::mcp
