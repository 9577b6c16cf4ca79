// A request's params as the server read them: a tree, or, for an object read
// from its line without one, the object's text, so that a handler can read
// the members it needs straight into its own types.
#pragma once

#include <optional>
#include <string_view>

#include "MCP/Protocol.hpp"

namespace vantora::ondemand {
class Parser;
}

namespace vantora::mcp {

class RequestParams {
public:
    // Params given as a tree: an object, or any other JSON value.
    explicit RequestParams(Json tree) : tree_(std::move(tree)) {}
    // No params: an empty object.
    RequestParams() : text_("{}") {}
    // An object's text, already read and found to be what the tree parser
    // holds, with its _meta member when it has one. The text must stay valid
    // while the params are used: the line it came in is handled meanwhile.
    // parser: one that read the line and is free while the params are used,
    // to read the text again with buffers still warm; may be null.
    static RequestParams ofObjectText(std::string_view text, std::optional<Json> meta, ondemand::Parser* parser);

    bool isNull() const { return text_.empty() && tree_->is_null(); }
    bool isObject() const { return !text_.empty() || tree_->is_object(); }
    // The object's _meta member; null when there is none or params are no object.
    const Json* meta() const;
    // The object's text; empty when the params came as a tree.
    std::string_view text() const { return text_; }
    // A parser free to read the text with, when there is one.
    ondemand::Parser* parser() const { return parser_; }
    // The params as a tree, made from the text when first asked for.
    const Json& tree() const;
    Json takeTree() &&;

private:
    std::string_view text_;
    std::optional<Json> meta_;
    ondemand::Parser* parser_ = nullptr;
    mutable std::optional<Json> tree_;
};

}  // namespace vantora::mcp
