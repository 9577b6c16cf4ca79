#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "MCPServer/CaptureResults.hpp"
#include "common/ToolCallFakes.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::helper;
using namespace vantora::helper::MCPServerFactory;
using vantora::testsupport::CapturedLog;
using vantora::testsupport::FakeBrokerClient;
using vantora::testsupport::FakeRequestContext;
using Policy = ipc::IPCApplicationWindowPolicy;

namespace {

constexpr std::string_view kBundle = "com.example.App";

ipc::ListWindowsResult listing(std::vector<std::uint32_t> ids) {
    ipc::ListWindowsResult result;
    for (std::uint32_t id : ids) result.windows.push_back({id, std::string(kBundle), "Example", 42, "Window", true, false});
    return result;
}

ipc::CaptureManifestDTO manifestFor(std::uint32_t windowID) {
    std::string id = "C";
    id += std::to_string(windowID);
    std::string base = "vantora://captures/" + id + "/";
    return {id, base + "image", base + "manifest", std::nullopt, std::string(kBundle), 42, windowID, "Window", 800,
            600, 2.0, ipc::IPCRedactionStatus::clean, 0, false, std::string(64, 'a'), "2025-03-26T12:00:00Z", {}};
}

IPCClientError brokerError(ipc::BrokerErrorCode code, std::string message) {
    return IPCClientError::broker({code, std::move(message)});
}

ParsedCaptureApplicationArguments arguments(Policy policy, std::int64_t maxWindows) {
    return {std::string(kBundle), policy, ipc::IPCRedactionPolicy::required, ipc::IPCRedactionStyle::pixelate, true,
            512, 1500, maxWindows};
}

Json summaryText(const mcp::CallToolResult& result) {
    EXPECT_EQ(result.content.size(), 1u);
    return result.content.at(0).at("text");
}

class CaptureApplication : public ::testing::Test {
protected:
    ToolOutcome<mcp::CallToolResult> run(const ParsedCaptureApplicationArguments& parsed, const Json& meta = nullptr) {
        return handleCaptureApplication(parsed, {}, context, meta, broker, log.logger());
    }

    FakeBrokerClient broker;
    FakeRequestContext context;
    CapturedLog log;
};

}  // namespace

TEST_F(CaptureApplication, ChoosesTargetsByPolicyAndCapturesEachWithItsOwnDeadline) {
    struct Row {
        std::string description;
        Policy policy;
        std::int64_t maxWindows;
        std::vector<std::uint32_t> listed;
        std::vector<std::uint32_t> captured;
    };
    const std::vector<Row> rows{
        {"frontmost takes the first listed", Policy::frontmostWindow, 5, {11, 12, 13}, {11}},
        {"all stops at the maximum", Policy::allOnScreenWindows, 2, {11, 12, 13, 14, 15}, {11, 12}},
        {"all takes what there is", Policy::allOnScreenWindows, 5, {11, 12}, {11, 12}},
        {"all of none is an empty success", Policy::allOnScreenWindows, 5, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        FakeBrokerClient client;
        client.replyResult(listing(row.listed));
        for (auto id : row.captured) client.replyResult(manifestFor(id));

        auto result = handleCaptureApplication(arguments(row.policy, row.maxWindows), {}, context, nullptr, client,
                                               log.logger());
        ASSERT_TRUE(result);
        const auto n = std::to_string(row.captured.size());
        EXPECT_EQ(summaryText(*result), "Captured " + n + "/" + n + " window(s) for com.example.App.");
        EXPECT_FALSE(result->isError);

        Json windows = Json::array();
        for (auto id : row.captured) windows.push_back({{"window_id", id}, {"manifest", ipc::toJson(manifestFor(id))}});
        EXPECT_EQ(result->structuredContent,
                  (Json{{"bundle_id", kBundle}, {"window_policy", ipc::rawValue(row.policy)},
                        {"requested", row.captured.size()}, {"succeeded", row.captured.size()}, {"windows", windows}}));

        auto sent = client.sent();
        ASSERT_EQ(sent.size(), 1 + row.captured.size());
        // The listing asks for 100 windows whatever the maximum.
        EXPECT_EQ(sent[0].operation, ipc::BrokerOperation(ipc::ListWindowsRequest{std::string(kBundle), 100, std::nullopt}));
        EXPECT_LE(sent[0].deadline - sent[0].sentAt, 10s);
        EXPECT_GT(sent[0].deadline - sent[0].sentAt, 9750ms);
        for (std::size_t i = 0; i < row.captured.size(); ++i) {
            const auto& capture = sent[i + 1];
            EXPECT_EQ(capture.operation,
                      ipc::BrokerOperation(ipc::CaptureWindowRequest{row.captured[i], std::string(kBundle),
                                                                     ipc::IPCRedactionPolicy::required,
                                                                     ipc::IPCRedactionStyle::pixelate, true, 512}));
            EXPECT_LE(capture.deadline - capture.sentAt, 1500ms);
            EXPECT_GT(capture.deadline - capture.sentAt, 1250ms);
        }
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CaptureApplication, AFailedWindowDoesNotStopTheOthersAndOnlyAnsweredOnesReportProgress) {
    broker.replyResult(listing({11, 12, 13}));
    broker.replyResult(manifestFor(11));
    broker.replyError(brokerError(ipc::BrokerErrorCode::windowIdentityChanged, "The window changed"));
    broker.replyResult(ipc::PermissionsStatusDTO{});  // not a manifest

    auto result = run(arguments(Policy::allOnScreenWindows, 3), Json{{"progressToken", "tok-1"}});
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->isError);
    EXPECT_EQ(summaryText(*result), "Captured 1/3 window(s) for com.example.App.");
    EXPECT_EQ(result->structuredContent->at("windows"),
              Json::parse(R"([
                  {"window_id": 11, "manifest": )" + ipc::toJson(manifestFor(11)).dump() + R"(},
                  {"window_id": 12, "error_code": "window_identity_changed", "error_message": "The window changed"},
                  {"window_id": 13, "error_code": "internal_error", "error_message": "Unexpected broker result shape"}
              ])"));

    auto notifications = context.notifications();
    ASSERT_EQ(notifications.size(), 2u);
    for (std::size_t i = 0; i < notifications.size(); ++i) {
        EXPECT_EQ(notifications[i].method, "notifications/progress");
        EXPECT_EQ(notifications[i].params,
                  (Json{{"progressToken", "tok-1"}, {"progress", i + 1}, {"total", 3},
                        {"message", "Captured window " + std::to_string(i + 1) + " of 3"}}));
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CaptureApplication, EveryTargetFailingFlagsTheResult) {
    broker.replyResult(listing({11, 12}));
    broker.replyError(brokerError(ipc::BrokerErrorCode::permissionDenied, "No screen recording"));
    broker.replyError(IPCClientError::of(IPCClientError::Case::deadlineExceeded));

    auto result = run(arguments(Policy::allOnScreenWindows, 2));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->isError);
    EXPECT_EQ(summaryText(*result), "Captured 0/2 window(s) for com.example.App.");
    ASSERT_TRUE(result->structuredContent);
    EXPECT_EQ(result->structuredContent->at("succeeded"), 0);
    EXPECT_EQ(result->structuredContent->at("windows").at(1),
              (Json{{"window_id", 12}, {"error_code", "deadline_exceeded"},
                    {"error_message", "The request exceeded its deadline"}}));
}

TEST_F(CaptureApplication, ProgressGoesOnlyToStringOrIntegerTokensPassedBackUnchanged) {
    struct Row {
        std::string description;
        Json meta;
        bool notifies;
    };
    const std::vector<Row> rows{
        {"string token", Json{{"progressToken", "abc"}}, true},
        {"integer token", Json{{"progressToken", 7}}, true},
        {"negative integer token", Json{{"progressToken", -3}}, true},
        {"large unsigned token", Json{{"progressToken", 18446744073709551615ull}}, true},
        {"no _meta", nullptr, false},
        {"_meta without a token", Json{{"other", 1}}, false},
        {"fractional token", Json{{"progressToken", 1.5}}, false},
        {"boolean token", Json{{"progressToken", true}}, false},
        {"null token", Json{{"progressToken", nullptr}}, false},
        {"object token", Json{{"progressToken", {{"id", 1}}}}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        FakeBrokerClient client;
        FakeRequestContext requestContext;
        client.replyResult(listing({11, 12}));
        client.replyResult(manifestFor(11));
        client.replyResult(manifestFor(12));
        auto result = handleCaptureApplication(arguments(Policy::allOnScreenWindows, 2), {}, requestContext, row.meta,
                                               client, log.logger());
        ASSERT_TRUE(result);
        auto notifications = requestContext.notifications();
        if (!row.notifies) {
            EXPECT_TRUE(notifications.empty());
            continue;
        }
        ASSERT_EQ(notifications.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const Json& token = notifications[i].params.at("progressToken");
            EXPECT_EQ(token, row.meta.at("progressToken"));
            EXPECT_EQ(token.type(), row.meta.at("progressToken").type());
            EXPECT_EQ(notifications[i].params.at("progress"), i + 1);
            EXPECT_EQ(notifications[i].params.at("total"), 2);
        }
    }
}

TEST_F(CaptureApplication, ListingFailuresEndTheCallBeforeAnyCapture) {
    struct Row {
        std::string description;
        Policy policy;
        helper::SendResult listingAnswer;
        Json expected;
    };
    const std::vector<Row> rows{
        {"broker unreachable", Policy::allOnScreenWindows,
         std::unexpected(SendError(IPCClientError::of(IPCClientError::Case::descriptorUnavailable))),
         Json{{"code", "vantora_unavailable"}, {"message", "Vantora is not running or MCP integration is not enabled"}}},
        {"broker error", Policy::frontmostWindow,
         std::unexpected(SendError(brokerError(ipc::BrokerErrorCode::applicationNotFound, "Not running"))),
         Json{{"code", "application_not_found"}, {"message", "Not running"}}},
        {"answer of another kind", Policy::allOnScreenWindows, ipc::BrokerResult(manifestFor(11)),
         Json{{"code", "internal_error"}, {"message", "Unexpected broker result shape"}}},
        {"frontmost of no windows", Policy::frontmostWindow, ipc::BrokerResult(listing({})),
         Json{{"code", "window_not_available"}, {"message", "No eligible on-screen windows for this application"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        FakeBrokerClient client;
        client.reply(row.listingAnswer);
        auto result = handleCaptureApplication(arguments(row.policy, 3), {}, context, Json{{"progressToken", 1}}, client,
                                               log.logger());
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->isError);
        EXPECT_FALSE(result->structuredContent);
        EXPECT_EQ(Json::parse(summaryText(*result).get<std::string>()), row.expected);
        EXPECT_EQ(client.sent().size(), 1u);
    }
    EXPECT_TRUE(context.notifications().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CaptureApplication, FailuresOutsideTheBrokerClientEndTheWholeCall) {
    broker.replyResult(listing({11, 12, 13}));
    broker.replyResult(manifestFor(11));
    broker.replyError(RequestEncodingError{"invalid UTF-8"});

    auto result = run(arguments(Policy::allOnScreenWindows, 3));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ToolFailure(UnexpectedToolFailure{"requestEncodingFailed(invalid UTF-8)"}));
    EXPECT_EQ(broker.sent().size(), 3u);  // the third window is never asked for
}

TEST_F(CaptureApplication, CancellationBetweenWindowsEndsTheCallWithoutAResult) {
    broker.replyResult(listing({11, 12, 13}));
    broker.replyResult(manifestFor(11));
    broker.replyResult(manifestFor(12));
    int sends = 0;
    broker.onSend = [&] {
        if (++sends == 2) context.cancel();  // while the first window is being captured
    };

    auto result = callTool(Json{{"name", "capture_application"},
                                {"arguments", {{"bundle_id", kBundle}, {"window_policy", "allOnScreenWindows"}}}},
                           broker, context, log.logger());
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().cancelled);
    EXPECT_EQ(broker.sent().size(), 2u);
    EXPECT_TRUE(log.lines().empty());
}
