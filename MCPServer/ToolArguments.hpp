// The strict parsers of tool arguments: each tool's "arguments" object becomes
// one broker request record, or an error whose message goes to the client as is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Shared/IPC/BrokerModels.hpp"
#include "Shared/IPC/CaptureModels.hpp"
#include "Shared/IPC/DocumentationSessionModels.hpp"
#include "Shared/IPC/UIAutomationModels.hpp"
#include "Shared/IPC/WireEnum.hpp"

namespace vantora::helper {

using Json = nlohmann::json;
// The members of a tools/call "arguments" object; an absent object is an empty one.
using ToolArguments = Json::object_t;

// A failed argument check, carrying the complete message for the client.
struct ToolArgumentError {
    std::string message;
    bool operator==(const ToolArgumentError&) const = default;
};

template <class T>
using ArgumentResult = std::expected<T, ToolArgumentError>;

struct ParsedCaptureWindowArguments {
    ipc::CaptureWindowRequest ipcRequest;
    std::int64_t deadlineMilliseconds = 0;
    bool operator==(const ParsedCaptureWindowArguments&) const = default;
};

struct ParsedCaptureApplicationArguments {
    std::string bundleID;
    ipc::IPCApplicationWindowPolicy windowPolicy{};
    ipc::IPCRedactionPolicy redactionPolicy{};
    ipc::IPCRedactionStyle redactionStyle{};
    bool ocr = false;
    std::int64_t previewMaxEdge = 0;
    std::int64_t deadlineMilliseconds = 0;
    std::int64_t maxWindows = 0;
    bool operator==(const ParsedCaptureApplicationArguments&) const = default;
};

namespace MCPServerFactory {

// ---- Argument kinds. A string holding a well-formed data URL is data, not text.

enum class ArgumentKind { null, boolean, integer, floatingPoint, text, data, array, object };

ArgumentKind argumentKind(const Json& value);
bool isWellFormedDataURL(std::string_view text);

// The text of a value of the text kind, else nullptr (absent, non-string or data).
const std::string* textValue(const Json* value);

// The member named key, or nullptr when absent (a JSON null is present).
const Json* member(const ToolArguments& arguments, std::string_view key);

// ---- Shared validators. `field` is the argument's key and heads the message.

ArgumentResult<void> rejectUnknownKeys(const ToolArguments& arguments, std::span<const std::string_view> allowed);

ArgumentResult<std::optional<std::string>> optionalString(const Json* value, std::string_view field,
                                                          std::optional<std::size_t> maxLength);

ArgumentResult<std::vector<std::string>> optionalStringArray(const Json* value, std::string_view field,
                                                             std::size_t maxItems, std::size_t maxItemLength);

ArgumentResult<std::uint32_t> requiredUInt32(const Json& value, std::string_view field);

template <class E>
ArgumentResult<E> requiredEnum(const Json* value, std::string_view field) {
    if (const std::string* text = textValue(value)) {
        if (auto parsed = ipc::enumFromRaw<E>(*text)) return *parsed;
    }
    return std::unexpected(ToolArgumentError{std::string(field) + " is required and must have a recognized value"});
}

// Allows "session_id" plus the extra keys, then requires a session id of 1 to 200 characters.
ArgumentResult<std::string> requiredSessionID(const ToolArguments& arguments,
                                              std::span<const std::string_view> allowedExtraKeys);

// ---- Per-tool parsers.

ArgumentResult<ipc::ListApplicationsRequest> parseListApplicationsArguments(const ToolArguments& arguments);
ArgumentResult<ipc::ListWindowsRequest> parseListWindowsArguments(const ToolArguments& arguments);
ArgumentResult<ParsedCaptureWindowArguments> parseCaptureWindowArguments(const ToolArguments& arguments);
ArgumentResult<ParsedCaptureApplicationArguments> parseCaptureApplicationArguments(const ToolArguments& arguments);
ArgumentResult<ipc::GetCaptureManifestRequest> parseGetCaptureManifestArguments(const ToolArguments& arguments);
ArgumentResult<ipc::DocumentationSessionBeginRequest> parseDocumentationSessionBeginArguments(
    const ToolArguments& arguments);
ArgumentResult<ipc::DocumentationSessionCaptureStepRequest> parseDocumentationSessionCaptureStepArguments(
    const ToolArguments& arguments);
ArgumentResult<ipc::LaunchApplicationRequest> parseLaunchApplicationArguments(const ToolArguments& arguments);
ArgumentResult<ipc::InspectUIRequest> parseInspectUIArguments(const ToolArguments& arguments);
ArgumentResult<ipc::PerformUIActionRequest> parsePerformUIActionArguments(const ToolArguments& arguments);
ArgumentResult<ipc::WaitForUIRequest> parseWaitForUIArguments(const ToolArguments& arguments);

}  // namespace MCPServerFactory

}  // namespace vantora::helper
