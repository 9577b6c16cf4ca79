#include "MCP/Protocol.hpp"

namespace vantora::mcp {

Json textContent(std::string_view text) {
    return {{"type", "text"}, {"text", text}};
}

Json imageContent(std::string_view base64Data, std::string_view mimeType) {
    return {{"type", "image"}, {"data", base64Data}, {"mimeType", mimeType}};
}

Json resourceLinkContent(std::string_view uri, std::string_view name, std::optional<std::string_view> title,
                         std::optional<std::string_view> mimeType) {
    Json link{{"type", "resource_link"}, {"uri", uri}, {"name", name}};
    if (title) link["title"] = *title;
    if (mimeType) link["mimeType"] = *mimeType;
    return link;
}

Json CallToolResult::toJson() const {
    Json result{{"content", content}, {"isError", isError}};
    if (structuredContent) result["structuredContent"] = *structuredContent;
    return result;
}

}  // namespace vantora::mcp
