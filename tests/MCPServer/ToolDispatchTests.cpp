#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "MCPServer/ToolDispatch.hpp"
#include "common/ToolCallFakes.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::helper;
using namespace vantora::helper::MCPServerFactory;
using vantora::testsupport::CapturedLog;
using vantora::testsupport::FakeBrokerClient;
using vantora::testsupport::FakeRequestContext;
using Case = IPCClientError::Case;

namespace {

Json json(std::string_view text) { return Json::parse(text); }

Json callParams(std::string_view name, const Json& arguments) {
    Json params{{"name", name}};
    if (!arguments.is_null()) params["arguments"] = arguments;
    return params;
}

// The error record in an error result's one text item, checked for shape.
Json errorRecord(const mcp::CallToolResult& result) {
    EXPECT_TRUE(result.isError);
    EXPECT_FALSE(result.structuredContent.has_value());
    EXPECT_EQ(result.content.size(), 1u);
    EXPECT_EQ(result.content.at(0).at("type"), "text");
    return json(result.content.at(0).at("text").get<std::string>());
}

Json errorJson(std::string_view code, std::string_view message) { return Json{{"code", code}, {"message", message}}; }

const ipc::UIWaitResultDTO kWaitResult{"S1", true, false, 40};
const ipc::DocumentationSessionDTO kSession{
    "S1", "com.example.App", "Example", ipc::DocumentationSessionMode::readOnly,
    ipc::DocumentationSessionStatus::active, "2025-03-26T12:00:00Z", "2025-03-26T12:30:00Z", false,
    ipc::IPCRedactionPolicy::required, ipc::IPCRedactionStyle::solid, 20, 0, "2025-03-26T12:00:00Z", "begin", {}, {}};
const ipc::CaptureManifestDTO kManifest{
    "C1", "vantora://captures/C1/image", "vantora://captures/C1/manifest", std::nullopt, "com.example.App", 42, 7,
    "Window", 800, 600, 2.0, ipc::IPCRedactionStatus::clean, 0, false, std::string(64, 'a'),
    "2025-03-26T12:00:00Z", {}};
const ipc::ApplicationLaunchResultDTO kLaunch{"com.example.App", 42, true, true};

class ToolDispatch : public ::testing::Test {
protected:
    std::expected<mcp::CallToolResult, mcp::HandlerError> call(std::string_view name, const Json& arguments) {
        return callTool(callParams(name, arguments), broker, context, log.logger());
    }

    FakeBrokerClient broker;
    FakeRequestContext context;
    CapturedLog log;
};

}  // namespace

TEST_F(ToolDispatch, RoutesEachToolToItsOperationWithItsDeadline) {
    struct Row {
        std::string tool;
        Json arguments;
        ipc::BrokerOperation operation;
        ipc::BrokerResult reply;
        Clock::duration timeout;
    };
    const std::vector<Row> rows{
        {"permissions_status", nullptr, ipc::PermissionsStatusOperation{},
         ipc::PermissionsStatusDTO{ipc::PermissionsStatusDTO::ScreenCaptureStatus::granted,
                                   ipc::PermissionsStatusDTO::AccessibilityStatus::denied, true, 1},
         10s},
        {"list_applications", json(R"({"query": "Ex"})"), ipc::ListApplicationsRequest{"Ex", 50, std::nullopt},
         ipc::ListApplicationsResult{{{"com.example.App", "Example", 42, true, 2}}, "next"}, 10s},
        {"list_windows", json(R"({"bundle_id": "com.example.App", "cursor": "c"})"),
         ipc::ListWindowsRequest{"com.example.App", 50, "c"},
         ipc::ListWindowsResult{{{7, "com.example.App", "Example", 42, "Window", true, true}}, std::nullopt}, 10s},
        {"capture_window", json(R"({"window_id": 7, "expected_bundle_id": "com.example.App", "deadline_ms": 1500})"),
         ipc::CaptureWindowRequest{7, "com.example.App", ipc::IPCRedactionPolicy::required,
                                   ipc::IPCRedactionStyle::solid, false, 960},
         kManifest, 1500ms},
        {"get_capture_manifest", json(R"({"capture_id": "C1"})"), ipc::GetCaptureManifestRequest{"C1"}, kManifest, 10s},
        {"documentation_session_begin", json(R"({"bundle_id": "com.example.App", "display_name": "Example",
                                                 "mode": "readOnly"})"),
         ipc::DocumentationSessionBeginRequest{"com.example.App", "Example", ipc::DocumentationSessionMode::readOnly,
                                               std::nullopt, ipc::IPCRedactionStyle::solid, 1800, 20, false},
         kSession, 10s},
        {"documentation_session_status", json(R"({"session_id": "S1"})"),
         ipc::DocumentationSessionStatusRequest{"S1"}, kSession, 10s},
        {"documentation_session_capture_step",
         json(R"({"session_id": "S1", "window_id": 7, "feature": "Export", "verification": "blocked"})"),
         ipc::DocumentationSessionCaptureStepRequest{"S1", 7, "Export", {}, ipc::DocumentationCoverageState::blocked,
                                                     {}, false},
         kSession, 30s},
        {"documentation_session_end", json(R"({"session_id": "S1"})"), ipc::DocumentationSessionEndRequest{"S1"},
         kSession, 10s},
        {"launch_application", json(R"({"session_id": "S1", "approve": true})"),
         ipc::LaunchApplicationRequest{"S1", true}, kLaunch, 10s},
        {"activate_application", json(R"({"session_id": "S1"})"), ipc::ActivateApplicationRequest{"S1"}, kLaunch,
         10s},
        {"inspect_ui", json(R"({"session_id": "S1", "max_depth": 2})"),
         ipc::InspectUIRequest{"S1", std::nullopt, 2, 150},
         ipc::UISnapshotDTO{"S1", "com.example.App", 42, 1, "Window", {}, false, false}, 10s},
        {"perform_ui_action", json(R"({"session_id": "S1", "element_ref": "E1", "action": "increment"})"),
         ipc::PerformUIActionRequest{"S1", "E1", ipc::UIActionKind::increment, std::nullopt},
         ipc::UIActionResultDTO{"S1", "E1", ipc::UIActionKind::increment, true, "AXStepper"}, 10s},
        {"wait_for_ui", json(R"({"session_id": "S1", "predicate": "element_appears", "timeout_ms": 2000})"),
         ipc::WaitForUIRequest{"S1", ipc::WaitPredicateKind::elementAppears, std::nullopt, std::nullopt, std::nullopt,
                               std::nullopt, 2000},
         kWaitResult, 7s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        FakeBrokerClient client;
        client.replyResult(row.reply);
        auto result = callTool(callParams(row.tool, row.arguments), client, context, log.logger());
        ASSERT_TRUE(result);

        // A window capture goes on to ask where its image is.
        auto sent = client.sent();
        ASSERT_EQ(sent.size(), row.tool == "capture_window" ? 2u : 1u);
        EXPECT_EQ(sent[0].operation, row.operation);
        // The deadline is fixed just before sending.
        auto ahead = sent[0].deadline - sent[0].sentAt;
        EXPECT_LE(ahead, row.timeout);
        EXPECT_GT(ahead, row.timeout - 250ms);

        if (row.tool == "capture_window") continue;  // rendered by the capture result
        EXPECT_FALSE(result->isError);
        Json record = std::visit([](const auto& r) { return ipc::toJson(r); }, row.reply);
        const Json rendered = std::move(*result).toJson();
        EXPECT_EQ(rendered.at("structuredContent"), record);
        ASSERT_EQ(rendered.at("content").size(), 1u);
        EXPECT_EQ(rendered.at("content")[0].at("type"), "text");
        EXPECT_EQ(rendered.at("content")[0].at("text"), record.dump());
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ToolDispatch, UnknownNamesAndArgumentErrorsNeverReachTheBroker) {
    struct Row {
        std::string tool;
        Json arguments;
        std::string message;
    };
    const std::vector<Row> rows{
        {"List_Windows", json(R"({"bundle_id": "com.example.App"})"), "Unknown tool: List_Windows"},
        {"list_windows ", json("{}"), "Unknown tool: list_windows "},
        {"permissions_status", json(R"({"verbose": true})"), "permissions_status takes no arguments"},
        {"capture_window", json("{}"), "window_id is required"},
        {"capture_application", json(R"({"bundle_id": "com.example.App"})"),
         "window_policy is required and must be one of: frontmostWindow, allOnScreenWindows"},
        {"documentation_session_end", json(R"({"session_id": "S1", "force": true})"), "Unknown argument: force"},
        {"activate_application", nullptr, "session_id is required and must be a non-empty string of at most 200 characters"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tool);
        auto result = call(row.tool, row.arguments);
        ASSERT_TRUE(result);
        EXPECT_EQ(errorRecord(*result), errorJson("invalid_argument", row.message));
    }
    EXPECT_TRUE(broker.sent().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ToolDispatch, PermissionsStatusAcceptsAbsentNullOrEmptyArguments) {
    for (const Json& params : {json(R"({"name": "permissions_status"})"),
                               json(R"({"name": "permissions_status", "arguments": null})"),
                               json(R"({"name": "permissions_status", "arguments": {}})")}) {
        broker.replyResult(ipc::PermissionsStatusDTO{});
        auto result = callTool(params, broker, context, log.logger());
        ASSERT_TRUE(result) << params.dump();
        EXPECT_FALSE(result->isError) << params.dump();
    }
    EXPECT_EQ(broker.sent().size(), 3u);
}

TEST_F(ToolDispatch, ClientErrorsAreLoggedOnceAndMapped) {
    struct Row {
        IPCClientError error;
        std::string description;
        Json expected;
    };
    const std::string notRunning = "Vantora is not running or MCP integration is not enabled";
    const std::string unreachable = "Could not reach the Vantora broker";
    auto brokerError = [](ipc::BrokerErrorCode code, std::string message) {
        return IPCClientError::broker({code, std::move(message)});
    };
    const std::vector<Row> rows{
        {IPCClientError::descriptorInvalid(ipc::BrokerDescriptorValidation::Failure::expired),
         "descriptorInvalid(expired)", errorJson("vantora_unavailable", notRunning)},
        {IPCClientError::of(Case::descriptorUnavailable), "descriptorUnavailable",
         errorJson("vantora_unavailable", notRunning)},
        {IPCClientError::of(Case::connectionFailed), "connectionFailed", errorJson("broker_unavailable", unreachable)},
        {IPCClientError::of(Case::malformedResponse), "malformedResponse", errorJson("internal_error", "Internal error")},
        {IPCClientError::of(Case::requestIDMismatch), "requestIDMismatch", errorJson("internal_error", "Internal error")},
        {IPCClientError::of(Case::deadlineExceeded), "deadlineExceeded",
         errorJson("deadline_exceeded", "The request exceeded its deadline")},
        {brokerError(ipc::BrokerErrorCode::unauthorized, "bad token"), "brokerError(unauthorized: bad token)",
         errorJson("broker_unavailable", unreachable)},
        {brokerError(ipc::BrokerErrorCode::protocolVersionMismatch, "v2"), "brokerError(protocol_version_mismatch: v2)",
         errorJson("broker_unavailable", unreachable)},
        {brokerError(ipc::BrokerErrorCode::malformedRequest, "x"), "brokerError(malformed_request: x)",
         errorJson("broker_unavailable", unreachable)},
        {brokerError(ipc::BrokerErrorCode::sessionNotFound, "No such session"),
         "brokerError(session_not_found: No such session)", errorJson("session_not_found", "No such session")},
        {brokerError(ipc::BrokerErrorCode::rateLimited, "Slow down"), "brokerError(rate_limited: Slow down)",
         errorJson("rate_limited", "Slow down")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        FakeBrokerClient client;
        CapturedLog captured;
        client.replyError(row.error);
        auto result = callTool(callParams("list_windows", json(R"({"bundle_id": "com.example.App"})")), client,
                               context, captured.logger());
        ASSERT_TRUE(result);
        EXPECT_EQ(errorRecord(*result), row.expected);
        auto lines = captured.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" error com.orrin.vantora.mcp: error=" + row.description +
                                " tool=list_windows [VantoraMCP] IPC request failed\n"),
                  std::string::npos)
            << lines[0];
    }
}

// Whatever code the broker answers with, the agent gets it with the broker's
// words, except the three faults of the link, which it cannot act on.
TEST_F(ToolDispatch, EveryBrokerCodeReachesTheAgentButTheLinkFaults) {
    const std::vector<ipc::BrokerErrorCode> linkFaults{ipc::BrokerErrorCode::unauthorized,
                                                       ipc::BrokerErrorCode::protocolVersionMismatch,
                                                       ipc::BrokerErrorCode::malformedRequest};
    for (ipc::BrokerErrorCode code : ipc::allCases<ipc::BrokerErrorCode>()) {
        const std::string raw(ipc::rawValue(code));
        SCOPED_TRACE(raw);
        broker.replyError(IPCClientError::broker({code, "Said by the broker: " + raw}));
        auto result = call("list_windows", json(R"({"bundle_id": "com.example.App"})"));
        ASSERT_TRUE(result);
        const bool linkFault = std::ranges::find(linkFaults, code) != linkFaults.end();
        EXPECT_EQ(errorRecord(*result), linkFault ? errorJson("broker_unavailable", "Could not reach the Vantora broker")
                                                  : errorJson(raw, "Said by the broker: " + raw));
    }
    EXPECT_EQ(broker.sent().size(), ipc::allCases<ipc::BrokerErrorCode>().size()) << "one request per call";
}

TEST_F(ToolDispatch, AResultOfAnotherKindIsAnInternalErrorAndNotLogged) {
    broker.replyResult(kSession);
    auto result = call("list_windows", json(R"({"bundle_id": "com.example.App"})"));
    ASSERT_TRUE(result);
    EXPECT_EQ(errorRecord(*result), errorJson("internal_error", "Unexpected broker result shape"));
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ToolDispatch, OtherFailuresAreLoggedAndHidden) {
    broker.replyError(RequestEncodingError{"invalid UTF-8"});
    auto result = call("get_capture_manifest", json(R"({"capture_id": "C1"})"));
    ASSERT_TRUE(result);
    EXPECT_EQ(errorRecord(*result), errorJson("internal_error", "Internal error"));
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" error com.orrin.vantora.mcp: error=requestEncodingFailed(invalid UTF-8) "
                            "tool=get_capture_manifest [VantoraMCP] Unexpected error handling tool call\n"),
              std::string::npos)
        << lines[0];
}

TEST_F(ToolDispatch, CancellationIsPassedOnWithoutAResultOrALogLine) {
    broker.onSend = [this] { context.cancel(); };
    broker.replyError(IPCClientError::of(Case::connectionFailed));
    auto cancelled = call("list_applications", nullptr);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().cancelled);
    // Cancellation outranks every other failure, argument errors included.
    auto alsoCancelled = call("capture_window", json("{}"));
    ASSERT_FALSE(alsoCancelled);
    EXPECT_TRUE(alsoCancelled.error().cancelled);
    EXPECT_TRUE(log.lines().empty());
}

// A capture_window cancelled while the broker captured asks for the image
// under the call's stop, which the broker client honours by sending nothing,
// and answers nothing either.
TEST_F(ToolDispatch, ACaptureCancelledBeforeItsImageIsResolvedSendsTheResolutionStopped) {
    broker.onSend = [this] { context.cancel(); };
    broker.replyResult(kManifest);
    auto cancelled = call("capture_window", json(R"({"window_id": 7, "expected_bundle_id": "com.example.App"})"));
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(cancelled.error().cancelled);
    const auto sent = broker.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ipc::ResolveArtifactResourceRequest>(sent[1].operation));
    EXPECT_TRUE(sent[1].stopped);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ToolDispatch, MalformedCallParamsAreProtocolErrors) {
    for (const Json& params : {json("[]"), json("{}"), json(R"({"name": 5})"),
                               json(R"({"name": "list_applications", "arguments": []})"),
                               json(R"({"name": "list_applications", "arguments": "limit=5"})"),
                               json(R"({"name": "list_applications", "_meta": 1})")}) {
        auto result = callTool(params, broker, context, log.logger());
        ASSERT_FALSE(result) << params.dump();
        EXPECT_FALSE(result.error().cancelled);
        EXPECT_EQ(result.error().code, mcp::ErrorCode::invalidParams) << params.dump();
    }
    EXPECT_TRUE(broker.sent().empty());
}

TEST(ToolResults, ErrorResultsCarryOnlyTheRecord) {
    auto result = errorResult(ipc::BrokerErrorCode::windowNotAvailable, "Gone \"now\"");
    EXPECT_EQ(errorRecord(result), errorJson("window_not_available", "Gone \"now\""));
    EXPECT_EQ(result.content[0].at("text"), R"({"code":"window_not_available","message":"Gone \"now\""})");
}

TEST(ToolResults, TextThatCannotBeWrittenFallsBack) {
    const std::string invalidUTF8 = "\xff";
    EXPECT_EQ(errorResult(ipc::BrokerErrorCode::internalError, invalidUTF8).content[0].at("text"),
              R"({"code":"internal_error"})");
    auto success = successResultFromJson(Json{{"title", invalidUTF8}});
    EXPECT_EQ(success.content[0].at("text"), "{}");
    EXPECT_FALSE(success.isError);
}
