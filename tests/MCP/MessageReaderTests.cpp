#include "MCP/MessageReader.hpp"
#include "Support/JsonText.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace {

using vantora::mcp::Json;
using vantora::mcp::jsonrpc::IncomingMessage;
using vantora::mcp::jsonrpc::MessageReader;

// Values compare by JSON type as well: 1 and 1.0 must stay apart.
std::string describe(const std::optional<Json>& value) {
    if (!value) return "absent";
    return std::string(value->type_name()) + " " + value->dump() + (value->is_number_unsigned() ? "u" : "");
}

void expectSameMembers(const IncomingMessage& read, const IncomingMessage& parsed, std::string_view line) {
    SCOPED_TRACE(line);
    EXPECT_EQ(read.isObject, parsed.isObject);
    EXPECT_EQ(describe(read.id), describe(parsed.id));
    EXPECT_EQ(read.speaksVersion, parsed.speaksVersion);
    EXPECT_EQ(read.hasMethod, parsed.hasMethod);
    EXPECT_EQ(read.methodName, parsed.methodName);
    EXPECT_EQ(read.hasResultOrError, parsed.hasResultOrError);
    ASSERT_EQ(read.params.has_value(), parsed.params.has_value());
    if (read.params) {
        EXPECT_EQ(read.params->isObject(), parsed.params->isObject());
        EXPECT_EQ(read.params->isNull(), parsed.params->isNull());
        EXPECT_EQ(read.params->meta() ? describe(*read.params->meta()) : "absent",
                  parsed.params->meta() ? describe(*parsed.params->meta()) : "absent");
        // Object params stand as their text, exactly as the line has it.
        if (read.params->isObject()) {
            const std::string_view text = read.params->text();
            EXPECT_TRUE(text.data() >= line.data() && text.data() + text.size() <= line.data() + line.size());
            EXPECT_EQ(vantora::parseJsonText(text), parsed.params->tree());
        }
        const Json& readTree = read.params->tree();
        const Json& parsedTree = parsed.params->tree();
        EXPECT_EQ(readTree, parsedTree);
        // Equality of trees ignores the kind of number; the text with types does not.
        std::function<std::string(const Json&)> typed = [&](const Json& value) -> std::string {
            std::string text = value.type_name();
            if (value.is_number_unsigned()) text += "u";
            if (value.is_structured()) {
                for (const auto& [key, member] : value.items()) text += "," + key + ":" + typed(member);
            } else {
                text += value.dump();
            }
            return text;
        };
        EXPECT_EQ(typed(readTree), typed(parsedTree));
    }
}

// Lines the reader takes without a tree: it must read exactly what the tree holds.
TEST(MessageReader, ReadsWhatTheTreeHolds) {
    const std::string_view lines[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"permissions_status","arguments":{}}})",
        R"({"jsonrpc":"2.0","id":"a\"b","method":"ping"})",
        R"({"method":"notifications/cancelled","jsonrpc":"2.0","params":{"requestId":7,"reason":null}})",
        // Numbers as the tree keeps them: unsigned, signed, -0 signed, doubles.
        R"({"id":-0,"params":{"a":[0,18446744073709551615,-9223372036854775808,2.5,1e2,1E+2,-1.5e-3]}})",
        // Decimals of more digits than a double holds, rounded as the tree rounds them.
        R"({"params":[0.58446788147418446744073709551615191026,-123456789012345678901234567890.5e-3,1.00000000000000011102230246251565404236316680908203125]})",
        R"({"params":[true,false,null,"\u00e9\ud83d\ude00\u0000é",{},[],[[{}]]]})",
        // Repeated members: the last one counts, at every level.
        R"({"id":1,"id":"x","method":1,"method":"m","params":{"a":1,"a":{"b":2,"b":3}}})",
        // Object params with blanks around them and _meta given twice, last or not.
        "{\"params\" :\t{ \"_meta\": {\"a\":1}, \"n\": [1, {\"x\": \"}\"}], \"\\u005fmeta\": {\"b\":[2]} } \r\n, \"id\":2}",
        "{\"id\":3, \"params\": {\"_meta\": null, \"x\": {}}\t}",
        R"({"params":{}})",
        R"({"jsonrpc":2.0,"method":null,"id":1.5})",
        R"({"jsonrpc":"2.0","id":3,"result":{},"error":[1]})",
        " {\"\":1}\t\r",
        R"({})",
    };
    MessageReader reader;
    for (std::string_view line : lines) {
        auto read = reader.readObject(line);
        ASSERT_TRUE(read.has_value()) << line;
        expectSameMembers(*read, IncomingMessage::fromTree(Json::parse(line)), line);
    }
}

// Everything the tree refuses the reader refuses too, and some numbers the
// tree holds as doubles it leaves to the tree.
TEST(MessageReader, LeavesToTheTreeWhatItDoesNotHold) {
    const struct {
        std::string_view line;
        bool treeAccepts;
    } cases[] = {
        {R"({"id":1} x)", false},
        {R"({"id":1}})", false},
        {R"({"id":1,})", false},
        {R"({"id" 1})", false},
        {R"({"a":1 "b":2})", false},
        {R"({"a":[1,]})", false},
        {R"({"a":[1 2]})", false},
        {R"({"a":tru})", false},
        {R"({"a":nul})", false},
        {R"({"a":01})", false},
        {R"({"a":-})", false},
        {R"({"a":1.})", false},
        {R"({"a":.5})", false},
        {R"({"a":1e400})", false},
        {R"({"a":"\ud800"})", false},
        {R"({"a":"\udc00"})", false},
        {R"({"a":"\x"})", false},
        {"{\"a\":\"\x01\"}", false},
        {"{\"a\":\"\xff\"}", false},
        {"{\"a\":\"\xc3\"}", false},
        {std::string_view("{\"a\":1}\0x", 9), false},
        {R"({"a":5,)", false},
        {R"({)", false},
        {R"({"a":18446744073709551616})", true},
        {R"({"a":-9223372036854775809})", true},
        {R"({"a":1e-400})", true},
    };
    MessageReader reader;
    for (const auto& c : cases) {
        EXPECT_FALSE(reader.readObject(c.line).has_value()) << c.line;
        // As the server parses a line: the library alone would stop at a NUL.
        const Json tree = vantora::parseJsonText(c.line);
        EXPECT_EQ(!tree.is_discarded(), c.treeAccepts) << c.line;
    }
    // Nesting: the reader takes what messages need and leaves deeper lines,
    // valid or not, to the tree instead of recursing into them.
    const auto nested = [](int depth, std::string_view tail) {
        return R"({"params":)" + std::string(depth, '[') + std::string(depth, ']') + std::string(tail);
    };
    const std::string shallow = nested(64, "}");
    auto read = reader.readObject(shallow);
    ASSERT_TRUE(read.has_value());
    expectSameMembers(*read, IncomingMessage::fromTree(Json::parse(shallow)), shallow);
    for (const std::string& deep : {nested(65, "}"), nested(900, "}"), nested(900, ""), nested(100'000, "}")}) {
        EXPECT_FALSE(reader.readObject(deep).has_value()) << deep.size();
    }
    EXPECT_FALSE(vantora::parseJsonText(nested(900, "}")).is_discarded());
}

// A line too long to keep the reader's buffers for is read as well, and a
// short one after it still is.
TEST(MessageReader, ReadsLongLinesAndShortOnesAfterThem) {
    const std::string blob(200 * 1024, 'x');
    const std::string longLine = R"({"jsonrpc":"2.0","id":9,"method":"m","params":{"data":")" + blob + "\"}}";
    MessageReader reader;
    auto read = reader.readObject(longLine);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->params->tree().at("data"), blob);
    read = reader.readObject(R"({"jsonrpc":"2.0","id":10,"method":"n"})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->methodName, "n");
}

}  // namespace

// A tool call's name and arguments come as one record whether the params were
// read from their line or parsed as a tree; the tool side decodes that record
// once, so the two readers must fill it alike.
TEST(MessageReader, AToolCallsMembersAreTheSameReadFromTheLineOrTakenFromTheTree) {
    const std::string_view paramsTexts[] = {
        R"({"name":"permissions_status","arguments":{}})",
        R"({"name":"list_windows","arguments":{"application_id":"x","n":[1,-2,2.5,{"a":null}]},"_meta":{"p":1}})",
        R"({"name":"a\u0062\"c","arguments":null})",
        R"({"name":7,"arguments":[1]})",
        R"({"name":"first","name":"last","arguments":{"a":1},"arguments":"no"})",
        R"({"arguments":{"a":{}},"name":null,"name":"late"})",
        R"({"other":1})",
    };
    MessageReader reader;
    for (std::string_view params : paramsTexts) {
        SCOPED_TRACE(params);
        const std::string line =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + std::string(params) + "}";
        auto read = reader.readObject(line);
        ASSERT_TRUE(read.has_value() && read->params);
        ASSERT_FALSE(read->params->text().empty()) << "read from its line";
        IncomingMessage parsed = IncomingMessage::fromTree(Json::parse(line));
        ASSERT_TRUE(parsed.params && parsed.params->text().empty()) << "a tree";
        const vantora::mcp::CallMembers* fromLine = read->params->call();
        const vantora::mcp::CallMembers* fromTree = parsed.params->call();
        ASSERT_TRUE(fromLine && fromTree);
        EXPECT_EQ(fromLine->nameIsString, fromTree->nameIsString);
        EXPECT_EQ(fromLine->name(), fromTree->name());
        EXPECT_EQ(fromLine->arguments, fromTree->arguments);
        EXPECT_EQ(Json(fromLine->argumentValues).dump(), Json(fromTree->argumentValues).dump());
    }
    // Params that are no object have no call members.
    vantora::mcp::RequestParams list(Json::array({1}));
    EXPECT_EQ(list.call(), nullptr);
}
