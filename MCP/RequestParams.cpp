/*
 * Serves params from one of two forms, told apart by whether text_ is empty. With text, _meta and
 * the call members come from what was stored beside it, and a tree is parsed on demand, once, then
 * kept. Without text, lookups go to tree_, which must then hold a value.
 */
#include "MCP/RequestParams.hpp"

#include <stdexcept>

#include "Support/JsonText.hpp"

namespace vantora::mcp {

RequestParams RequestParams::ofObjectText(std::string_view text, std::optional<Json> meta, CallMembers call) {
    RequestParams params;
    params.text_ = text;
    params.meta_ = std::move(meta);
    params.call_ = std::move(call);
    return params;
}

const Json* RequestParams::meta() const {
    if (!text_.empty()) return meta_ ? &*meta_ : nullptr;
    if (!tree_->is_object()) return nullptr;
    const auto member = tree_->find("_meta");
    return member != tree_->end() ? &*member : nullptr;
}

MemberGiven givenAs(const Json& value) {
    return value.is_null() ? MemberGiven::null : value.is_object() ? MemberGiven::object : MemberGiven::other;
}

CallMembers* RequestParams::call() {
    if (!text_.empty()) return &call_;
    if (!tree_->is_object()) return nullptr;
    if (callTakenFromTree_) return &call_;
    // Set before the arguments are moved out, so a second call returns the filled record instead
    // of reading an emptied member.
    callTakenFromTree_ = true;
    if (const auto name = tree_->find("name"); name != tree_->end() && name->is_string()) {
        call_.nameIsString = true;
        // A view into the tree's own string, so tree_ must outlive its use.
        call_.nameInPlace = name->get_ref<const std::string&>();
    }
    if (const auto arguments = tree_->find("arguments"); arguments != tree_->end()) {
        call_.arguments = givenAs(*arguments);
        if (call_.arguments == MemberGiven::object) {
            call_.argumentValues = std::move(arguments->get_ref<Json::object_t&>());
        }
    }
    return &call_;
}

const Json& RequestParams::tree() const {
    if (!tree_) {
        tree_ = parseJsonText(text_);
        // The text was read once already; a failure here is a bug, answered
        // as the handler's internal error.
        if (tree_->is_discarded()) throw std::logic_error("request params could not be read again");
    }
    return *tree_;
}

Json RequestParams::takeTree() && {
    tree();
    // tree_ stays engaged but moved from, so a later tree() would not parse the text again.
    return std::move(*tree_);
}

}  // namespace vantora::mcp
