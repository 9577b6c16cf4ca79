#include "MCP/Protocol.hpp"

#include "MCP/Revisions.hpp"

namespace vantora::mcp {

Json textContent(std::string text) {
    return {{"type", "text"}, {"text", std::move(text)}};
}

Json imageContent(std::string base64Data, std::string_view mimeType) {
    return {{"type", "image"}, {"data", std::move(base64Data)}, {"mimeType", mimeType}};
}

Json resourceLinkContent(std::string_view uri, std::string_view name, std::optional<std::string_view> title,
                         std::optional<std::string_view> mimeType) {
    Json link{{"type", "resource_link"}, {"uri", uri}, {"name", name}};
    if (title) link["title"] = *title;
    if (mimeType) link["mimeType"] = *mimeType;
    return link;
}

Json CallToolResult::toJson() const& { return CallToolResult(*this).toJson(); }

Json CallToolResult::toJson() && {
    Json result = Json::object();
    result["content"] = std::move(content);
    result["isError"] = isError;
    if (structuredContent) result["structuredContent"] = std::move(*structuredContent);
    return result;
}

Json CallToolResult::toJson(std::string_view revision) && {
    if (!revisions::definesResourceLinks(revision) && content.is_array()) {
        // What a link names is in the structured content and the text item too.
        std::erase_if(content.get_ref<Json::array_t&>(), [](const Json& item) {
            const auto type = item.find("type");
            return type != item.end() && *type == "resource_link";
        });
    }
    return std::move(*this).toJson();
}

}  // namespace vantora::mcp
