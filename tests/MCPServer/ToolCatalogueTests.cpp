/*
 * Pins the published tool list: names and their order, selected descriptions, and the JSON schema
 * of the arguments. The tests reach a schema through small lookup helpers that throw on an unknown
 * name, so a misspelt tool or argument fails instead of passing unnoticed. Structure is checked
 * for the whole list, while exact bounds and enumerations are checked for chosen arguments.
 * Several of these values mirror limits enforced by the argument parsers, so the two have to
 * change together.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "MCPServer/ToolCatalogue.hpp"

using namespace vantora::helper;
using namespace vantora::helper::MCPServerFactory;

namespace {

// Finds a tool by name with a linear scan and returns a reference into the stored list, not a
// copy.
const Json& schemaOf(std::string_view toolName) {
    // The list must be static because the returned reference points into it; a local vector would
    // be gone when the function returns.
    static const std::vector<Tool> all = tools();
    for (const Tool& tool : all) {
        if (tool.name == toolName) return tool.inputSchema;
    }
    // There is no schema to return a reference to, so an unknown name ends the calling test.
    throw std::out_of_range(std::string(toolName));
}

// at() throws for a missing key. The [] operator is no substitute on a const object, where a
// missing key is undefined behaviour.
const Json& argumentSchema(std::string_view toolName, const char* argument) {
    return schemaOf(toolName).at("properties").at(argument);
}

// Returns a set so that comparisons ignore the order of the keys. An object without members gives
// an empty set, which is what permissions_status expects for its properties.
std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

}  // namespace

// The order counts as well as the content, so a new tool has to be entered at its exact position
// in the expected list.
TEST(ToolCatalogue, ListsFifteenToolsInOrderWithOnlyNameDescriptionAndSchema) {
    const std::vector<std::string> expected{
        "permissions_status", "list_applications", "list_windows", "capture_window", "capture_application",
        "get_capture_manifest", "documentation_session_begin", "documentation_session_status",
        "documentation_session_capture_step", "documentation_session_end", "launch_application",
        "activate_application", "inspect_ui", "perform_ui_action", "wait_for_ui"};
    std::vector<std::string> names;
    for (const Tool& tool : tools()) {
        names.push_back(tool.name);
        // An exact match of the keys, so an extra field in the output fails just as a missing one
        // does.
        EXPECT_EQ(keysOf(tool.toJson()), (std::set<std::string>{"name", "description", "inputSchema"})) << tool.name;
    }
    EXPECT_EQ(names, expected);
    // Two calls must give equal lists, so building the list may not depend on state that changes
    // between calls.
    EXPECT_EQ(tools(), tools());
    // Compares addresses, not contents: the accessor has to return the same object each time
    // rather than a fresh copy.
    EXPECT_EQ(&captureWindowTool(), &captureWindowTool());
}

// Adjacent literals are joined without a separator, so the space at the end of a piece belongs to
// the text. Any change of wording in the catalogue needs the same change here.
TEST(ToolCatalogue, DescriptionsAreExact) {
    EXPECT_EQ(permissionsStatusTool().description,
              "Report whether Vantora currently has Screen Recording/Accessibility permission and whether the GUI is "
              "reachable. Does not open System Settings or request permission.");
    EXPECT_EQ(documentationSessionBeginTool().description,
              "Start a guarded documentation session scoped to exactly one allowlisted application bundle "
              "identifier. All later documentation/automation tools require this session's id and can never act on "
              "any other application. Redaction is always 'required' for MCP-exposed captures; this tool does not "
              "accept a weaker policy.");
    EXPECT_EQ(performUIActionTool().description,
              "Perform one allowlisted action (press, showMenu, increment, decrement, or setValue on a plain text "
              "field) on a previously returned element reference. Secure fields and destructive/external-side-effect "
              "controls are rejected by policy, not merely filtered best-effort.");
}

// Checks the outer shape of each schema. additionalProperties must be false, which tells clients
// in advance that unknown arguments are refused.
TEST(ToolCatalogue, SchemasListTheirArgumentsAndRequiredOnesInOrder) {
    // Properties are a set because their order is not checked, while required is a vector because
    // its order is. An empty optional means the "required" key must be absent altogether, not
    // present with an empty array.
    struct Row {
        std::string tool;
        std::set<std::string> properties;
        std::optional<std::vector<std::string>> required;
    };
    const std::vector<Row> rows{
        {"permissions_status", {}, std::nullopt},
        {"list_applications", {"query", "limit", "cursor"}, std::nullopt},
        {"list_windows", {"bundle_id", "limit", "cursor"}, {{"bundle_id"}}},
        {"capture_window",
         {"window_id", "expected_bundle_id", "redaction_policy", "redaction_style", "ocr", "preview_max_edge",
          "deadline_ms"},
         {{"window_id", "expected_bundle_id"}}},
        {"capture_application",
         {"bundle_id", "window_policy", "redaction_policy", "redaction_style", "ocr", "preview_max_edge",
          "deadline_ms", "max_windows"},
         {{"bundle_id", "window_policy"}}},
        {"get_capture_manifest", {"capture_id"}, {{"capture_id"}}},
        {"documentation_session_begin",
         {"bundle_id", "display_name", "mode", "redaction_style", "ttl_seconds", "max_artifacts", "allow_launch"},
         {{"bundle_id", "display_name", "mode"}}},
        {"documentation_session_status", {"session_id"}, {{"session_id"}}},
        {"documentation_session_capture_step",
         {"session_id", "window_id", "feature", "navigation_summary", "verification", "notes", "ocr"},
         {{"session_id", "window_id", "feature", "verification"}}},
        {"documentation_session_end", {"session_id"}, {{"session_id"}}},
        {"launch_application", {"session_id", "approve"}, {{"session_id", "approve"}}},
        {"activate_application", {"session_id"}, {{"session_id"}}},
        {"inspect_ui", {"session_id", "element_ref", "max_depth", "max_nodes"}, {{"session_id"}}},
        {"perform_ui_action", {"session_id", "element_ref", "action", "value"}, {{"session_id", "element_ref", "action"}}},
        {"wait_for_ui",
         {"session_id", "predicate", "role_query", "title_query", "element_ref", "expected_bool", "timeout_ms"},
         {{"session_id", "predicate"}}},
    };
    // Catches a tool that was added without a row, which the loop below would otherwise never look
    // at.
    ASSERT_EQ(rows.size(), tools().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        const Json& schema = schemaOf(row.tool);
        EXPECT_EQ(schema.at("type"), "object");
        EXPECT_EQ(schema.at("additionalProperties"), false);
        EXPECT_EQ(keysOf(schema.at("properties")), row.properties);
        // The full key set is compared in both branches, so an additional keyword at the top of a
        // schema fails too.
        if (row.required) {
            EXPECT_EQ(keysOf(schema), (std::set<std::string>{"type", "properties", "required", "additionalProperties"}));
            EXPECT_EQ(schema.at("required").get<std::vector<std::string>>(), *row.required);
        } else {
            EXPECT_EQ(keysOf(schema), (std::set<std::string>{"type", "properties", "additionalProperties"}));
        }
    }
}

// Limits which schema keywords an argument may use, so adding another one, such as a pattern or a
// default, needs a deliberate change to the list here.
TEST(ToolCatalogue, ArgumentSchemasUseOnlyPlainKeywordsWithIntegerBounds) {
    const std::set<std::string> allowedKeywords{"type", "minimum", "maximum", "minLength", "maxLength",
                                                "enum", "items", "maxItems"};
    const std::set<std::string> integerKeywords{"minimum", "maximum", "minLength", "maxLength", "maxItems"};
    for (const Tool& tool : tools()) {
        for (const auto& [argument, schema] : tool.inputSchema.at("properties").items()) {
            SCOPED_TRACE(tool.name + "." + argument);
            for (const auto& [keyword, value] : schema.items()) {
                EXPECT_TRUE(allowedKeywords.contains(keyword)) << keyword;
                if (integerKeywords.contains(keyword)) {
                    // Equality of JSON numbers ignores their kind, so 1 and 1.0 compare equal. The
                    // exact comparisons in the other tests would not notice a floating-point
                    // bound, and this check does.
                    EXPECT_TRUE(value.is_number_integer()) << keyword;
                }
            }
        }
    }
}

// Compares complete schemas, so a keyword that is added, dropped or changed fails even when the
// bounds themselves are right.
TEST(ToolCatalogue, BoundsThatClientsRelyOn) {
    for (const char* tool : {"capture_window", "documentation_session_capture_step"}) {
        // 4294967295 is the largest unsigned 32-bit value, and the minimum of 0 means that zero is
        // a valid id, as it is for the parser.
        const Json& windowID = argumentSchema(tool, "window_id");
        EXPECT_EQ(windowID, (Json{{"type", "integer"}, {"minimum", 0}, {"maximum", 4294967295}})) << tool;
    }
    // Only a reference that is acted on must be non-empty.
    EXPECT_EQ(argumentSchema("perform_ui_action", "element_ref"),
              (Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 200}}));
    // No minLength here: these tools accept an empty reference, while perform_ui_action requires
    // at least one character.
    for (const char* tool : {"inspect_ui", "wait_for_ui"}) {
        EXPECT_EQ(argumentSchema(tool, "element_ref"), (Json{{"type", "string"}, {"maxLength", 200}})) << tool;
    }
    // There are two separate limits: maxLength inside items applies to one entry, maxItems to the
    // number of entries.
    EXPECT_EQ(argumentSchema("documentation_session_capture_step", "navigation_summary"),
              (Json{{"type", "array"}, {"items", {{"type", "string"}, {"maxLength", 200}}}, {"maxItems", 20}}));
    // A cursor carries no length limit, only the type.
    EXPECT_EQ(argumentSchema("list_windows", "cursor"), (Json{{"type", "string"}}));
    // Compared with the shared helper rather than with literal numbers, so this checks that the
    // tool uses the common schema. The session id below gets both checks: against the helper, and
    // the helper against its numbers.
    EXPECT_EQ(argumentSchema("capture_window", "preview_max_edge"), previewMaxEdgeSchema());
    EXPECT_EQ(argumentSchema("capture_application", "deadline_ms"),
              (Json{{"type", "integer"}, {"minimum", 1000}, {"maximum", 60000}}));
    EXPECT_EQ(argumentSchema("wait_for_ui", "session_id"), sessionIDSchema());
    EXPECT_EQ(sessionIDSchema(), (Json{{"type", "string"}, {"minLength", 1}, {"maxLength", 200}}));
}

// JSON arrays compare element by element, so reordering the values fails even when the set is the
// same.
TEST(ToolCatalogue, EnumerationsKeepTheWireOrder) {
    struct Row {
        std::string tool;
        const char* argument;
        std::vector<std::string> values;
    };
    // The spellings mix styles on purpose of matching the wire: "readOnly" and "setValue" stand
    // beside "not_attempted" and "element_appears". The parsers compare exactly, so
    // "elementAppears" would be refused.
    const std::vector<Row> rows{
        {"capture_window", "redaction_policy", {"none", "suggest", "required"}},
        {"capture_application", "redaction_style", {"blur", "pixelate", "solid"}},
        {"capture_application", "window_policy", {"frontmostWindow", "allOnScreenWindows"}},
        {"documentation_session_begin", "mode", {"readOnly", "interactive"}},
        {"documentation_session_capture_step", "verification", {"verified", "conditional", "blocked", "not_attempted"}},
        {"perform_ui_action", "action", {"press", "showMenu", "increment", "decrement", "setValue"}},
        {"wait_for_ui", "predicate",
         {"element_appears", "element_disappears", "window_title_contains", "enabled_state_equals",
          "focused_state_equals"}},
    };
    for (const Row& row : rows) {
        const Json& schema = argumentSchema(row.tool, row.argument);
        // The vector turns into a JSON array here. Comparing the whole schema also shows that type
        // and enum are its only keywords.
        EXPECT_EQ(schema, (Json{{"type", "string"}, {"enum", row.values}})) << row.tool << "." << row.argument;
    }
}
