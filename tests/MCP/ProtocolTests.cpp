/*
 * Compares the JSON that the content helpers and CallToolResult::toJson build with whole expected
 * objects, so a missing key fails as surely as an extra one.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "MCP/Protocol.hpp"

using namespace vantora::mcp;

// A title or MIME type given as nullopt must leave its key out, not appear as null.
TEST(Content, ItemsCarryExactlyTheirKeys) {
    const std::vector<std::pair<Json, Json>> cases{
        {textContent("hi"), {{"type", "text"}, {"text", "hi"}}},
        {imageContent("iVBO", "image/png"), {{"type", "image"}, {"data", "iVBO"}, {"mimeType", "image/png"}}},
        {resourceLinkContent("x://a", "a", std::nullopt, std::nullopt),
         {{"type", "resource_link"}, {"uri", "x://a"}, {"name", "a"}}},
        {resourceLinkContent("x://a", "a", "A", "text/plain"),
         {{"type", "resource_link"}, {"uri", "x://a"}, {"name", "a"}, {"title", "A"}, {"mimeType", "text/plain"}}},
    };
    for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

TEST(CallToolResult, StructuredContentOnlyWhenGiven) {
    CallToolResult plain;
    plain.content.push_back(textContent("failed"));
    plain.isError = true;
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(plain.toJson(), (Json{{"content", {textContent("failed")}}, {"isError", true}}));

    // An empty object still counts as given, so its key is written.
    CallToolResult structured{{textContent("{}")}, Json::object(), false, std::nullopt};
    EXPECT_EQ(structured.toJson(),
              (Json{{"content", {textContent("{}")}}, {"structuredContent", Json::object()}, {"isError", false}}));
}
