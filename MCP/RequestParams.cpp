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
    return std::move(*tree_);
}

}  // namespace vantora::mcp
