// One MCP line through the reader that takes single messages without a tree.
// When it answers, the line must be valid JSON and every member it read must
// be what the parsed tree holds, down to the kind of each number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "MCP/MessageReader.hpp"
#include "fuzz/FuzzCheck.hpp"

namespace {

using vantora::mcp::Json;
using vantora::mcp::jsonrpc::IncomingMessage;

// The value with the kind of every number spelled out.
std::string typed(const Json& value) {
    std::string text = value.type_name();
    if (value.is_number_unsigned()) text += 'u';
    if (value.is_structured()) {
        for (const auto& [key, member] : value.items()) text += "," + key + ":" + typed(member) + ";";
    } else {
        text += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return text;
}

std::string typed(const std::optional<Json>& value) { return value ? typed(*value) : "absent"; }

std::string typed(const std::optional<vantora::mcp::RequestParams>& params) {
    if (!params) return "absent";
    const Json* meta = params->meta();
    return typed(params->tree()) + (meta ? " meta " + typed(*meta) : " no meta");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    static vantora::mcp::jsonrpc::MessageReader reader;
    auto read = reader.readObject(line);
    if (!read) return 0;
    FUZZ_CHECK(line.find('\0') == std::string_view::npos);
    Json tree = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!tree.is_discarded());
    IncomingMessage parsed = IncomingMessage::fromTree(std::move(tree));
    FUZZ_CHECK(read->isObject && parsed.isObject);
    FUZZ_CHECK(typed(read->id) == typed(parsed.id));
    FUZZ_CHECK(read->speaksVersion == parsed.speaksVersion);
    FUZZ_CHECK(read->hasMethod == parsed.hasMethod);
    FUZZ_CHECK(read->methodName == parsed.methodName);
    FUZZ_CHECK(read->hasResultOrError == parsed.hasResultOrError);
    FUZZ_CHECK(typed(read->params) == typed(parsed.params));
    // Object params stand as their own text, inside the line.
    if (read->params && !read->params->text().empty()) {
        const std::string_view text = read->params->text();
        FUZZ_CHECK(text.data() >= line.data() && text.data() + text.size() <= line.data() + line.size());
        FUZZ_CHECK(typed(Json::parse(text, nullptr, false)) == typed(parsed.params->tree()));
        // A tool call's members as taken from the tree, last, since taking
        // them moves the arguments out of it.
        const vantora::mcp::CallMembers& call = *read->params->call();
        const vantora::mcp::CallMembers* fromTree = parsed.params->call();
        FUZZ_CHECK(fromTree != nullptr);
        FUZZ_CHECK(call.nameIsString == fromTree->nameIsString);
        FUZZ_CHECK(call.name() == fromTree->name());
        FUZZ_CHECK(call.arguments == fromTree->arguments);
        FUZZ_CHECK(typed(Json(call.argumentValues)) == typed(Json(fromTree->argumentValues)));
    }
    return 0;
}
