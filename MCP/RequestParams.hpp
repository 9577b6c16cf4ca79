// A request's params as the server read them: a tree, or, for an object read
// from its line without one, the object's text with the members that the
// server and a tool call read, so that no tree is made for them. Either way a
// tool call's members come as one record, CallMembers, which the tool side
// decodes once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "MCP/Protocol.hpp"

namespace vantora::mcp {

// How a member was given; a member given twice counts as given last.
enum class MemberGiven { absent, null, object, other };

MemberGiven givenAs(const Json& value);

// The members of a tool call's params ("name", "arguments"), read with the
// params' text (MessageReader) or taken from their tree, alike: the fuzz
// target message_reader_fuzz holds the two readers to each other.
struct CallMembers {
    bool nameIsString = false;
    // The name where the params stand (their line, when it has no escapes,
    // or their tree), else its unescaped copy.
    std::string_view nameInPlace;
    std::string nameCopy;
    MemberGiven arguments = MemberGiven::absent;
    // The arguments' members, when they are an object.
    Json::object_t argumentValues;

    std::string_view name() const { return nameCopy.empty() ? nameInPlace : std::string_view(nameCopy); }
};

class RequestParams {
public:
    // Params given as a tree: an object, or any other JSON value.
    explicit RequestParams(Json tree) : tree_(std::move(tree)) {}
    // No params: an empty object.
    RequestParams() : text_("{}") {}
    // An object's text, already read and found to be what the tree parser
    // holds, with its _meta member when it has one and its call members. The
    // text must stay valid while the params are used: the line it came in is
    // handled meanwhile.
    static RequestParams ofObjectText(std::string_view text, std::optional<Json> meta, CallMembers call);

    bool isNull() const { return text_.empty() && tree_->is_null(); }
    bool isObject() const { return !text_.empty() || tree_->is_object(); }
    // The object's _meta member; null when there is none or params are no object.
    const Json* meta() const;
    // The object's text; empty when the params came as a tree.
    std::string_view text() const { return text_; }
    // The call members: read with the text, or taken from the tree when first
    // asked for, which moves the arguments out of it. Null when the params
    // are no object.
    CallMembers* call();
    // The params as a tree, made from the text when first asked for.
    const Json& tree() const;
    Json takeTree() &&;

private:
    std::string_view text_;
    std::optional<Json> meta_;
    CallMembers call_;
    bool callTakenFromTree_ = false;
    mutable std::optional<Json> tree_;
};

}  // namespace vantora::mcp
