// The dispatch of tool calls to the broker and the rendering of tool results,
// which the capture and artifact code reuse.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "MCP/Protocol.hpp"
#include "MCP/Server.hpp"
#include "MCPServer/IPCClient.hpp"
#include "MCPServer/ToolArguments.hpp"
#include "Shared/IPC/BrokerErrorCode.hpp"
#include "Shared/IPC/BrokerOperation.hpp"
#include "Support/Logging.hpp"

namespace vantora::helper {

// Why a tool call produced no result of its own. The dispatcher's failure
// cascade turns each into an error result, except cancellation.
struct ToolCallCancelled {
    bool operator==(const ToolCallCancelled&) const = default;
};
struct UnexpectedToolFailure {
    std::string description;
    bool operator==(const UnexpectedToolFailure&) const = default;
};
using ToolFailure = std::variant<ToolCallCancelled, ToolArgumentError, IPCClientError, UnexpectedToolFailure>;

template <class T>
using ToolOutcome = std::expected<T, ToolFailure>;

namespace MCPServerFactory {

// ---- Results.

// The answer to a broker result of another kind than the operation expects.
inline constexpr std::string_view kUnexpectedResultShape = "Unexpected broker result shape";

// The record as compact JSON text, or "{}" when it cannot be written.
std::string compactJsonText(const Json& record);

// The record as compact JSON text in one text item and again as structured content.
mcp::CallToolResult successResultFromJson(Json record);

template <class Record>
mcp::CallToolResult successResult(const Record& record) {
    // Records with a text writer of their own are written without a tree.
    if constexpr (requires(std::string& out) { ipc::appendJsonText(out, record); }) {
        std::string text;
        ipc::appendJsonText(text, record);
        return mcp::CallToolResult::ofRecordText(std::move(text));
    } else {
        return successResultFromJson(ipc::toJson(record));
    }
}

// One text item holding {"code","message"}; flagged as an error.
mcp::CallToolResult errorResult(ipc::BrokerErrorCode code, std::string_view message);

std::pair<ipc::BrokerErrorCode, std::string> mapIPCError(const IPCClientError& error);

// ---- Dispatch.

using ToolCallAnswer = std::expected<mcp::CallToolResult, mcp::HandlerError>;

// What the broker half of a tool call works with.
struct ToolCall {
    const Json& meta;  // null when the call has none
    const ToolArguments& arguments;
    BrokerClient& client;
    const mcp::RequestContext& context;
    const logging::Logger& log;
};

// How a failed send ends a tool call: a request too large to send is the
// arguments' fault, and names the one to shorten when there is one.
ToolFailure failureOfSend(const SendError& error, const ToolArguments& arguments);

// The broker half of one tool call, made once its arguments are valid.
using BrokerStep = std::move_only_function<ToolOutcome<mcp::CallToolResult>(const ToolCall&)>;

// A tools/call whose tool is known and whose arguments are valid.
struct PreparedToolCall {
    std::string_view name;  // the tool's own, which stays
    Json meta;  // null when the call has none
    BrokerStep step;
    // Kept to name the one to shorten should the request be too large to send.
    ToolArguments arguments;
};

// Answers one tools/call. Fails with a cancellation when the request was
// cancelled, and with invalid params when "name" or "arguments" has the wrong
// JSON type; every other failure is an error result.
ToolCallAnswer callTool(const Json& params, BrokerClient& client, const mcp::RequestContext& context,
                        logging::Logger log);

// callTool in two halves, so that calls the broker has no part in are never
// queued behind calls waiting for it. The first needs no broker and never
// blocks: it reads the params, finds the tool and checks the arguments, and
// gives the answer when that settles the call, else the broker half.
std::variant<ToolCallAnswer, PreparedToolCall> prepareToolCall(mcp::RequestParams& params,
                                                               const mcp::RequestContext& context,
                                                               const logging::Logger& log);
ToolCallAnswer finishToolCall(PreparedToolCall& call, BrokerClient& client, const mcp::RequestContext& context,
                              const logging::Logger& log);

}  // namespace MCPServerFactory

}  // namespace vantora::helper
