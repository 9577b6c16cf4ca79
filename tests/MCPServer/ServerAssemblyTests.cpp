#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MCPServer/MCPServerFactory.hpp"
#include "common/MemoryTransport.hpp"
#include "common/ToolCallFakes.hpp"

using namespace vantora;
using namespace vantora::helper;
using vantora::testsupport::CapturedLog;
using vantora::testsupport::FakeBrokerClient;
using vantora::testsupport::MemoryTransport;

namespace {

std::string request(int id, std::string_view method, const Json& params = nullptr) {
    Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    return message.dump();
}

// Runs the helper's server over the lines and returns each answer by request id.
std::map<int, Json> serve(FakeBrokerClient& broker, const std::vector<std::string>& lines) {
    CapturedLog log;
    auto transport = std::make_shared<MemoryTransport>();
    auto server = MCPServerFactory::makeServer(broker, log.logger());
    EXPECT_TRUE(server->start(transport));
    for (const auto& line : lines) transport->feed(line);
    EXPECT_TRUE(transport->waitForLines(lines.size()));
    transport->endInput();
    server->waitUntilCompleted();
    std::map<int, Json> answers;
    for (const Json& message : transport->messages()) answers[message.at("id").get<int>()] = message;
    return answers;
}

}  // namespace

TEST(ServerAssembly, AnswersTheFourMethodsWithTheHelpersIdentity) {
    FakeBrokerClient broker;
    broker.replyResult(ipc::ListWindowsResult{{}, std::nullopt});
    auto answers = serve(broker, {
        request(1, "initialize", {{"protocolVersion", "2025-06-18"}}),
        request(2, "tools/list", {{"cursor", "page-2"}}),
        request(3, "resources/list"),
        request(4, "tools/call", {{"name", "list_windows"}, {"arguments", {{"bundle_id", "com.example.App"}}}}),
        request(5, "tools/call", {{"name", "no_such_tool"}}),
        request(6, "resources/read", Json::object()),
        request(7, "prompts/list"),
    });

    const Json& initialized = answers.at(1).at("result");
    EXPECT_EQ(initialized.at("serverInfo"), (Json{{"name", "Vantora"}, {"version", "0.1.0"}}));
    EXPECT_EQ(initialized.at("capabilities"),
              (Json{{"tools", {{"listChanged", false}}}, {"resources", {{"subscribe", false}, {"listChanged", false}}}}));

    Json listed = Json::array();
    for (const Tool& tool : MCPServerFactory::tools()) listed.push_back(tool.toJson());
    EXPECT_EQ(answers.at(2).at("result"), (Json{{"tools", listed}}));
    EXPECT_EQ(answers.at(3).at("result"), (Json{{"resources", Json::array()}}));

    const Json empty{{"windows", Json::array()}};
    EXPECT_EQ(answers.at(4).at("result"),
              (Json{{"content", {{{"type", "text"}, {"text", empty.dump()}}}}, {"structuredContent", empty},
                    {"isError", false}}));
    EXPECT_EQ(answers.at(5).at("result"),
              (Json{{"content", {{{"type", "text"},
                                  {"text", R"({"code":"invalid_argument","message":"Unknown tool: no_such_tool"})"}}}},
                    {"isError", true}}));

    EXPECT_EQ(answers.at(6).at("error").at("code"), mcp::ErrorCode::invalidParams);
    EXPECT_EQ(answers.at(7).at("error").at("code"), mcp::ErrorCode::methodNotFound);
}

TEST(ServerAssembly, ResourcesReadHandsTheRequestedURIToTheReader) {
    FakeBrokerClient broker;  // unreachable: the reader's answer names the failure
    auto answers = serve(broker, {
        request(1, "resources/read", {{"uri", "vantora://captures/C1/ocr"}}),
        request(2, "resources/read", {{"uri", 5}}),
        request(3, "resources/read", {{"uri", "vantora://captures/C1/preview"}}),
    });
    EXPECT_EQ(answers.at(1).at("error"),
              (Json{{"code", mcp::ErrorCode::invalidParams},
                    {"message", "broker_unavailable: Could not reach the Vantora broker"},
                    {"data", {{"uri", "vantora://captures/C1/ocr"}}}}));
    EXPECT_EQ(answers.at(2).at("error").at("code"), mcp::ErrorCode::invalidParams);
    EXPECT_EQ(answers.at(3).at("error"),
              (Json{{"code", mcp::ErrorCode::invalidParams},
                    {"message", "Unknown resource URI: vantora://captures/C1/preview"},
                    {"data", {{"uri", "vantora://captures/C1/preview"}}}}));
    ASSERT_EQ(broker.sent().size(), 1u);
    EXPECT_EQ(broker.sent()[0].operation,
              ipc::BrokerOperation(ipc::ResolveArtifactResourceRequest{"C1", ipc::ArtifactResourceKind::ocr}));
}

// While every worker waits on the broker, what the broker has no part in is
// still answered at once: the catalogue, argument errors, unknown tools, ping.
TEST(ServerAssembly, AnswersWhatNeedsNoBrokerWhileEveryWorkerWaitsOnIt) {
    constexpr int kWorkers = 8;  // the server's default
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    } hold;
    FakeBrokerClient broker;
    broker.onSend = [&hold] {
        std::unique_lock lock(hold.mutex);
        ++hold.held;
        hold.changed.notify_all();
        hold.changed.wait_for(lock, std::chrono::seconds(30), [&] { return hold.released; });
    };
    auto release = [&hold] {
        std::lock_guard lock(hold.mutex);
        hold.released = true;
        hold.changed.notify_all();
    };
    CapturedLog log;
    auto transport = std::make_shared<MemoryTransport>();
    auto server = MCPServerFactory::makeServer(broker, log.logger());
    ASSERT_TRUE(server->start(transport));
    const Json wait{{"name", "wait_for_ui"},
                    {"arguments", {{"session_id", "S1"}, {"predicate", "element_appears"}, {"timeout_ms", 2000}}}};
    for (int i = 0; i < kWorkers; ++i) transport->feed(request(i, "tools/call", wait));
    {
        std::unique_lock lock(hold.mutex);
        ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.held == kWorkers; }));
    }

    transport->feed(request(100, "tools/list"));
    transport->feed(request(101, "tools/call", {{"name", "wait_for_ui"}, {"arguments", {{"session_id", ""}}}}));
    transport->feed(request(102, "tools/call", {{"name", "no_such_tool"}}));
    transport->feed(request(103, "ping"));
    transport->feed(request(104, "resources/list"));
    const bool answeredWhileHeld = transport->waitForLines(5, std::chrono::seconds(5));
    const auto early = transport->messages();
    release();
    EXPECT_TRUE(answeredWhileHeld);
    std::vector<int> earlyIDs;
    for (const Json& message : early) earlyIDs.push_back(message.at("id").get<int>());
    std::ranges::sort(earlyIDs);
    EXPECT_EQ(earlyIDs, (std::vector<int>{100, 101, 102, 103, 104}));

    ASSERT_TRUE(transport->waitForLines(kWorkers + 5));
    transport->endInput();
    server->waitUntilCompleted();
    std::map<int, Json> answers;
    for (const Json& message : transport->messages()) answers[message.at("id").get<int>()] = message;
    EXPECT_EQ(answers.at(100).at("result").at("tools").size(), MCPServerFactory::tools().size());
    EXPECT_TRUE(answers.at(101).at("result").at("isError").get<bool>());
    EXPECT_NE(answers.at(101).at("result").dump().find("invalid_argument"), std::string::npos);
    EXPECT_NE(answers.at(102).at("result").dump().find("Unknown tool: no_such_tool"), std::string::npos);
    for (int i = 0; i < kWorkers; ++i) EXPECT_TRUE(answers.at(i).at("result").at("isError").get<bool>()) << i;
    EXPECT_EQ(broker.sent().size(), static_cast<std::size_t>(kWorkers));
}
