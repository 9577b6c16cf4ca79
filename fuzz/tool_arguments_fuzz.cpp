// Input: one byte choosing a tool (in catalogue order, modulo the count) and
// a JSON value as its "arguments". The tool's parser must give a record or a
// message; a record must travel over the wire unchanged and stop being
// accepted once an unknown key is added; and tools/call must agree with the
// parser: the same message as an invalid-argument result, or the same
// operation sent to the broker.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "MCPServer/ToolArguments.hpp"
#include "MCPServer/ToolCatalogue.hpp"
#include "MCPServer/ToolDispatch.hpp"
#include "common/ToolCallFakes.hpp"
#include "fuzz/FuzzCheck.hpp"

namespace {

using namespace vantora;
using namespace vantora::helper;
using namespace vantora::helper::MCPServerFactory;
using ipc::BrokerOperation;

// What tools/call must send for accepted arguments; nothing when the tool's
// sends are not one operation made from the arguments alone.
using Expected = ArgumentResult<std::optional<BrokerOperation>>;
using Parser = std::function<Expected(const ToolArguments&)>;

template <class Record>
Parser direct(ArgumentResult<Record> (*parse)(const ToolArguments&)) {
    return [parse](const ToolArguments& arguments) -> Expected {
        auto parsed = parse(arguments);
        if (!parsed) return std::unexpected(parsed.error());
        if constexpr (std::is_same_v<Record, ParsedCaptureWindowArguments>) return BrokerOperation(parsed->ipcRequest);
        else if constexpr (std::is_same_v<Record, ParsedCaptureApplicationArguments>) return std::nullopt;
        else return BrokerOperation(std::move(*parsed));
    };
}

template <class Request>
Parser sessionOnly() {
    return [](const ToolArguments& arguments) -> Expected {
        auto sessionID = requiredSessionID(arguments, {});
        if (!sessionID) return std::unexpected(sessionID.error());
        return BrokerOperation(Request{std::move(*sessionID)});
    };
}

// Every tool but permissions_status, which has no parser of its own.
const std::map<std::string, Parser, std::less<>>& parsers() {
    static const std::map<std::string, Parser, std::less<>> table{
        {"list_applications", direct(parseListApplicationsArguments)},
        {"list_windows", direct(parseListWindowsArguments)},
        {"capture_window", direct(parseCaptureWindowArguments)},
        {"capture_application", direct(parseCaptureApplicationArguments)},
        {"get_capture_manifest", direct(parseGetCaptureManifestArguments)},
        {"documentation_session_begin", direct(parseDocumentationSessionBeginArguments)},
        {"documentation_session_status", sessionOnly<ipc::DocumentationSessionStatusRequest>()},
        {"documentation_session_capture_step", direct(parseDocumentationSessionCaptureStepArguments)},
        {"documentation_session_end", sessionOnly<ipc::DocumentationSessionEndRequest>()},
        {"launch_application", direct(parseLaunchApplicationArguments)},
        {"activate_application", sessionOnly<ipc::ActivateApplicationRequest>()},
        {"inspect_ui", direct(parseInspectUIArguments)},
        {"perform_ui_action", direct(parsePerformUIActionArguments)},
        {"wait_for_ui", direct(parseWaitForUIArguments)},
    };
    return table;
}

const std::vector<Tool>& catalogue() {
    static const std::vector<Tool> tools = [] {
        auto all = MCPServerFactory::tools();
        // A tool added to the catalogue without a parser here would go unfuzzed.
        for (const auto& tool : all) FUZZ_CHECK(tool.name == "permissions_status" || parsers().contains(tool.name));
        return all;
    }();
    return tools;
}

// Accepted arguments: the operation they make must survive the wire, and one
// key more than the tool knows must turn them down.
void checkAccepted(const Parser& parse, ToolArguments arguments, const std::optional<BrokerOperation>& operation) {
    if (operation) {
        auto again = ipc::fromJson<BrokerOperation>(ipc::Json::parse(ipc::toJson(*operation).dump()));
        FUZZ_CHECK(again && *again == *operation);
    }
    arguments.emplace("unknown_key_added_by_fuzzer", nullptr);
    FUZZ_CHECK(!parse(arguments));
}

Json invalidArgumentText(const std::string& message) {
    return ipc::toJson(ipc::BrokerErrorDTO{ipc::BrokerErrorCode::invalidArgument, message});
}

// expected is the parser's outcome, or null where there is no parser to compare with.
void checkCall(const std::string& tool, const Json& arguments, const Expected* expected) {
    testsupport::FakeBrokerClient client;  // no replies: every send fails as unreachable
    testsupport::FakeRequestContext context;
    const Json params{{"name", tool}, {"arguments", arguments}};
    auto answer = callTool(params, client, context, logging::Logger("fuzz"));
    if (!arguments.is_null() && !arguments.is_object()) {
        FUZZ_CHECK(!answer && answer.error().code == mcp::ErrorCode::invalidParams);
        return;
    }
    FUZZ_CHECK(answer.has_value());
    // The broker is unreachable, so every call ends in an error result.
    FUZZ_CHECK(answer->isError && answer->content.size() == 1);
    if (expected == nullptr) return;
    const auto sent = client.sent();
    if (!expected->has_value()) {
        FUZZ_CHECK(sent.empty());
        const auto text = answer->content[0].at("text").get<std::string>();
        FUZZ_CHECK(Json::parse(text) == invalidArgumentText(expected->error().message));
    } else if (const auto& operation = expected->value()) {
        FUZZ_CHECK(sent.size() == 1 && sent[0].operation == *operation);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& tool = catalogue()[data[0] % catalogue().size()].name;
    const auto arguments = Json::parse(data + 1, data + size, nullptr, /*allow_exceptions=*/false);
    if (arguments.is_discarded()) return 0;

    const auto parser = parsers().find(tool);
    if (parser == parsers().end() || !(arguments.is_object() || arguments.is_null())) {
        checkCall(tool, arguments, nullptr);
        return 0;
    }
    const ToolArguments object = arguments.is_object() ? arguments.get_ref<const ToolArguments&>() : ToolArguments{};
    const Expected expected = parser->second(object);
    if (!expected) {
        FUZZ_CHECK(!expected.error().message.empty());
    } else {
        checkAccepted(parser->second, object, *expected);
    }
    checkCall(tool, arguments, &expected);
    return 0;
}
