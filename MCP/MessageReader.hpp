// Reads the members of an incoming JSON-RPC message that serving it needs,
// without building the message as a tree: its id is kept as a value, to
// echo, and object params as their text, to be read by whoever needs them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MCP/Protocol.hpp"
#include "MCP/RequestParams.hpp"

namespace vantora::mcp::jsonrpc {

// One message's members, as the rules for requests and notifications look at
// them. A member given twice counts as given last, as in a parsed tree.
struct IncomingMessage {
    bool isObject = false;
    std::optional<Json> id;
    // "jsonrpc" is there and is the string "2.0".
    bool speaksVersion = false;
    bool hasMethod = false;
    // The method, when it is a string.
    std::optional<std::string> methodName;
    bool hasResultOrError = false;
    // Object params read from a line stand as their text inside that line.
    std::optional<RequestParams> params;

    // The same members of a message already parsed (a batch's element).
    static IncomingMessage fromTree(Json&& message);
};

// Reads a line that holds one JSON object. Answers only when the line is
// valid JSON and every value in it was read as a parsed tree would hold it;
// otherwise (invalid text, a number the tree would hold differently) nothing,
// and the caller parses the line as a tree, which decides. Not thread-safe:
// one reader per reading thread.
class MessageReader {
public:
    MessageReader();
    ~MessageReader();
    MessageReader(const MessageReader&) = delete;
    MessageReader& operator=(const MessageReader&) = delete;

    std::optional<IncomingMessage> readObject(std::string_view line);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantora::mcp::jsonrpc
