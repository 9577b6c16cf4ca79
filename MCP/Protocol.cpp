/*
 * Builds content items and turns a tool result into its wire form, either as a tree or straight as
 * text. A result holding recordText is expanded by toJson into one text item plus the parsed
 * structured content, while toText writes the same object around the text without parsing it. The
 * two forms must stay in step.
 */
#include "MCP/Protocol.hpp"

#include "MCP/Revisions.hpp"
#include "Support/JsonText.hpp"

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

CallToolResult CallToolResult::ofRecordText(std::string compactText) {
    CallToolResult result;
    result.recordText = std::move(compactText);
    return result;
}

// Works on a copy, so the caller's result keeps its content.
Json CallToolResult::toJson() const& { return CallToolResult(*this).toJson(); }

Json CallToolResult::toJson() && {
    if (recordText) {
        // Parsing must come first, because the next line moves the text away.
        structuredContent = parseJsonText(*recordText);
        content = Json::array({textContent(std::move(*recordText))});
        recordText.reset();
    }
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
            // On an item that is not an object find gives end(), so such an item is kept.
            const auto type = item.find("type");
            return type != item.end() && *type == "resource_link";
        });
    }
    return std::move(*this).toJson();
}

std::optional<ResultText> CallToolResult::toText() && {
    if (!recordText) return std::nullopt;
    // Members stand in key order, as the library writes them. The record `{"a":1}` appears twice:
    // escaped as `{\"a\":1}` inside the text item, and unchanged as structuredContent.
    static constexpr std::string_view kHead = R"({"content":[{"text":")";
    static constexpr std::string_view kMiddle = R"(","type":"text"}],"isError":false,"structuredContent":)";
    const std::string& record = *recordText;
    std::string text;
    text.reserve(kHead.size() + escapedJsonStringRoom(record) + kMiddle.size() + record.size() + 1);
    text += kHead;
    appendEscapedJsonString(text, record);
    text += kMiddle;
    text += record;
    text += '}';
    return ResultText(std::move(text));
}

}  // namespace vantora::mcp
