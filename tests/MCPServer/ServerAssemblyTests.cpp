/*
 * Runs the assembled MCP server in memory, from request line to answer line, with a fake in place
 * of the broker. A test feeds JSON-RPC lines to a MemoryTransport, waits for the expected number
 * of answers, ends the input and lets the server complete before it reads the final output. Where
 * several requests are in play, answers are matched by id because their order is not fixed. The
 * fake broker records what it is sent, which shows the requests that reached it and those settled
 * earlier. The last two tests each compare two routes to one answer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MCP/JsonRpc.hpp"
#include "MCP/Revisions.hpp"
#include "MCPServer/ServerAssembly.hpp"
#include "MCPServer/ToolCatalogue.hpp"
#include "MCPServer/ToolDispatch.hpp"
#include "Support/JsonText.hpp"
#include "common/MemoryTransport.hpp"
#include "common/ToolCallFakes.hpp"

using namespace vantora;
using namespace vantora::helper;
using vantora::testsupport::CapturedLog;
using vantora::testsupport::FakeBrokerClient;
using vantora::testsupport::MemoryTransport;

namespace {

// Null params are left out of the message altogether instead of being sent as null. An empty
// object is still sent, which lets a test tell missing params from params without members.
std::string request(int id, std::string_view method, const Json& params = nullptr) {
    Json message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    return message.dump();
}

// Runs the helper's server over the lines and returns each answer by request id.
std::map<int, Json> serve(FakeBrokerClient& broker, const std::vector<std::string>& lines) {
    // Declared before the server, so it is destroyed after it and the logger stays usable for as
    // long as the server runs.
    CapturedLog log;
    auto transport = std::make_shared<MemoryTransport>();
    auto server = MCPServerFactory::makeServer(broker, log.logger());
    EXPECT_TRUE(server->start(transport));
    for (const auto& line : lines) transport->feed(line);
    // Expects one answer per line, so callers may pass only requests that get one. A notification
    // would leave the count short and fail here.
    EXPECT_TRUE(transport->waitForLines(lines.size()));
    transport->endInput();
    server->waitUntilCompleted();
    std::map<int, Json> answers;
    // Every message must carry an integer id, and ids must differ within one run: a later answer
    // replaces an earlier one with the same id.
    for (const Json& message : transport->messages()) answers[message.at("id").get<int>()] = message;
    return answers;
}

}  // namespace

TEST(ServerAssembly, AnswersTheFourMethodsWithTheHelpersIdentity) {
    FakeBrokerClient broker;
    // Request 4 receives this empty window list. The absent second value leaves no member behind,
    // so the record is just {"windows":[]}.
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
    // The cursor sent with request 2 has no effect: the whole catalogue comes back in one page,
    // and the exact comparison also rules out a member naming a next page.
    EXPECT_EQ(answers.at(2).at("result"), (Json{{"tools", listed}}));
    EXPECT_EQ(answers.at(3).at("result"), (Json{{"resources", Json::array()}}));

    const Json empty{{"windows", Json::array()}};
    EXPECT_EQ(answers.at(4).at("result"),
              (Json{{"content", {{{"type", "text"}, {"text", empty.dump()}}}}, {"structuredContent", empty},
                    {"isError", false}}));
    // An unknown tool is a successful JSON-RPC answer whose result is marked as an error, and it
    // has no structuredContent. An unknown method, as in request 7, is a JSON-RPC error instead.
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
    // A broker failure while reading a resource is reported as a JSON-RPC error, with the broker's
    // code at the front of the message and the requested URI in data.
    EXPECT_EQ(answers.at(1).at("error"),
              (Json{{"code", mcp::ErrorCode::invalidParams},
                    {"message", "broker_unavailable: Could not reach the Vantora broker"},
                    {"data", {{"uri", "vantora://captures/C1/ocr"}}}}));
    EXPECT_EQ(answers.at(2).at("error").at("code"), mcp::ErrorCode::invalidParams);
    EXPECT_EQ(answers.at(3).at("error"),
              (Json{{"code", mcp::ErrorCode::invalidParams},
                    {"message", "Unknown resource URI: vantora://captures/C1/preview"},
                    {"data", {{"uri", "vantora://captures/C1/preview"}}}}));
    // Only the ocr URI gets as far as the broker. The numeric uri and the unknown preview URI are
    // refused before anything is sent.
    ASSERT_EQ(broker.sent().size(), 1u);
    EXPECT_EQ(broker.sent()[0].operation,
              ipc::BrokerOperation(ipc::ResolveArtifactResourceRequest{"C1", ipc::ArtifactResourceKind::ocr}));
}

// While every worker waits on the broker, what the broker has no part in is
// still answered at once: the catalogue, argument errors, unknown tools, ping.
TEST(ServerAssembly, AnswersWhatNeedsNoBrokerWhileEveryWorkerWaitsOnIt) {
    // The held calls have to fill the whole pool. With fewer, a free worker could answer the later
    // requests and the test would pass without showing anything.
    constexpr int kWorkers = 8;  // the server's default
    // Shared by the sending threads and the test thread. The mutex guards both fields, and the one
    // condition variable serves both waits: the test waits for held to reach kWorkers, the senders
    // wait for released. It is declared before the broker and the server, so it outlives the
    // callbacks that use it.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        int held = 0;
        bool released = false;
    } hold;
    FakeBrokerClient broker;
    // Blocks the sending thread inside the broker call. The predicate covers a release that comes
    // before the wait begins, and the 30 second limit keeps a failed run from hanging for good.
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
    // Ids 0 to 7 belong to the held calls, and the requests fed later start at 100, so the two
    // groups cannot be confused.
    for (int i = 0; i < kWorkers; ++i) transport->feed(request(i, "tools/call", wait));
    {
        std::unique_lock lock(hold.mutex);
        // Nothing more is fed until all eight calls are inside the broker. Otherwise one of the
        // later requests could find a worker still free.
        ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.held == kWorkers; }));
    }

    transport->feed(request(100, "tools/list"));
    // The tool is the same as in the held calls, but the empty session_id makes the arguments
    // invalid, so this call must be answered without the broker.
    transport->feed(request(101, "tools/call", {{"name", "wait_for_ui"}, {"arguments", {{"session_id", ""}}}}));
    transport->feed(request(102, "tools/call", {{"name", "no_such_tool"}}));
    transport->feed(request(103, "ping"));
    transport->feed(request(104, "resources/list"));
    // The waits of 10 and 5 seconds together stay below the 30 second hold, so the callbacks
    // cannot let go by themselves before the snapshot is taken.
    const bool answeredWhileHeld = transport->waitForLines(5, std::chrono::seconds(5));
    // Copied before the release, so it holds only answers written while the workers were still
    // blocked.
    const auto early = transport->messages();
    release();
    EXPECT_TRUE(answeredWhileHeld);
    std::vector<int> earlyIDs;
    for (const Json& message : early) earlyIDs.push_back(message.at("id").get<int>());
    // The order among the five early answers is not fixed, so only the set of ids is compared.
    std::ranges::sort(earlyIDs);
    EXPECT_EQ(earlyIDs, (std::vector<int>{100, 101, 102, 103, 104}));

    // Eight held calls and five early requests make 13 lines in all.
    ASSERT_TRUE(transport->waitForLines(kWorkers + 5));
    transport->endInput();
    server->waitUntilCompleted();
    std::map<int, Json> answers;
    for (const Json& message : transport->messages()) answers[message.at("id").get<int>()] = message;
    EXPECT_EQ(answers.at(100).at("result").at("tools").size(), MCPServerFactory::tools().size());
    EXPECT_TRUE(answers.at(101).at("result").at("isError").get<bool>());
    EXPECT_NE(answers.at(101).at("result").dump().find("invalid_argument"), std::string::npos);
    EXPECT_NE(answers.at(102).at("result").dump().find("Unknown tool: no_such_tool"), std::string::npos);
    // The broker was given no reply, so once released each held call ends as a tool error. The
    // count below shows that the call with the empty session_id was never sent.
    for (int i = 0; i < kWorkers; ++i) EXPECT_TRUE(answers.at(i).at("result").at("isError").get<bool>()) << i;
    EXPECT_EQ(broker.sent().size(), static_cast<std::size_t>(kWorkers));
}

namespace {

// Today's answer to a tool call whose result is a plain record, built as the
// tree it always was: the record's strict text in the one text item ("{}"
// when it cannot be written), the record itself as structured content.
std::string recordAnswerAsTree(int id, const Json& record, bool stateless) {
    std::string text;
    try {
        text = vantora::compactJsonText(record);
    } catch (const Json::exception&) {
        text = "{}";
    }
    Json result{{"content", Json::array({{{"type", "text"}, {"text", text}}})},
                {"isError", false},
                {"structuredContent", record}};
    // A stateless call is made without initialize, whose answer would otherwise name the server,
    // so the server's identity travels in the result itself.
    if (stateless) {
        result["resultType"] = "complete";
        result["_meta"] = {{mcp::revisions::kServerInfoKey, {{"name", "Vantora"}, {"version", "0.1.0"}}}};
    }
    return mcp::jsonrpc::serialize(mcp::jsonrpc::result(id, result));
}

}  // namespace

// The answer line of every tool whose result is a plain record is the tree's
// line, byte for byte, whatever characters or numbers the broker's record
// holds and whichever revision the call is made in.
TEST(ServerAssembly, RecordResultsWrittenAsTextAreTheTreesBytes) {
    using Status = ipc::PermissionsStatusDTO;
    // Covers text that needs escaping, text that does not, a string of more than 70,000 bytes and,
    // in the last three, bytes that are not valid UTF-8: a stray byte, a sequence cut short, and
    // overlong and surrogate forms. The nul is appended as a char because building the string from
    // a literal stops at the first nul.
    const std::vector<std::string> strings{
        "plain",
        "quote\" back\\slash /slash",
        std::string("controls \x01\x02\x1f\x7f\b\f\n\r\t nul ") + '\0' + " end",
        "line \xE2\x80\xA8 paragraph \xE2\x80\xA9 \xC3\xA9t\xC3\xA9 emoji \xF0\x9F\x98\x80",
        std::string(70'000, 'x') + "\"\n" + std::string(3, '\x05'),
        "invalid \xFF byte",
        "truncated \xC3",
        "overlong \xC0\xAF surrogate \xED\xA0\x80",
    };
    // Numbers whose written form is easy to get wrong: whole values, repeating fractions, and very
    // large and very small exponents. Of the rows below, only get_capture_manifest puts the scale
    // into its record.
    const std::vector<double> scales{2.0, 0.1, 1.0 / 3.0, 1e300, 2.5e-7, 123456789.125, 0.0};
    // One tool with the arguments of its call and a function that builds the broker's record from
    // a string, a scale and the index of the string. Null arguments mean that the member is left
    // out of the call.
    struct Row {
        std::string tool;
        Json arguments;
        std::function<ipc::BrokerResult(const std::string&, double, int)> reply;
    };
    const std::vector<Row> rows{
        {"permissions_status", nullptr,
         [](const std::string&, double, int i) -> ipc::BrokerResult {
             // The remainders step through the status values as the index grows. The cast wraps
             // for the last string: 7 * 9973 is 69811, which becomes 4275 in 16 bits.
             return Status{static_cast<Status::ScreenCaptureStatus>(i % 4), static_cast<Status::AccessibilityStatus>(i % 3),
                           i % 2 == 0, static_cast<std::uint16_t>(i * 9973)};
         }},
        {"list_applications", Json::object(),
         [](const std::string& s, double, int i) -> ipc::BrokerResult {
             return ipc::ListApplicationsResult{{{s, s, -i, true, 2}, {"b", "", 0, false, 0}}, s};
         }},
        {"list_windows", {{"bundle_id", "com.example.App"}},
         [](const std::string& s, double, int i) -> ipc::BrokerResult {
             return ipc::ListWindowsResult{{{7u + i, s, s, 42, s, true, false}}, std::nullopt};
         }},
        {"get_capture_manifest", {{"capture_id", "C1"}},
         [](const std::string& s, double scale, int i) -> ipc::BrokerResult {
             return ipc::CaptureManifestDTO{"C1", "vantora://captures/C1/image", "vantora://captures/C1/manifest", s,
                                            s, 42, 7, s, 800 + i, 600, scale, ipc::IPCRedactionStatus::clean, 0,
                                            false, std::string(64, 'a'), "2025-03-26T12:00:00Z", {}};
         }},
        {"documentation_session_status", {{"session_id", "S1"}},
         [](const std::string& s, double, int) -> ipc::BrokerResult {
             return ipc::DocumentationSessionDTO{
                 "S1", s, s, ipc::DocumentationSessionMode::readOnly, ipc::DocumentationSessionStatus::active,
                 "2025-03-26T12:00:00Z", "2025-03-26T12:30:00Z", false, ipc::IPCRedactionPolicy::required,
                 ipc::IPCRedactionStyle::solid, 20, 0, "2025-03-26T12:00:00Z", s, {}, {}};
         }},
        {"activate_application", {{"session_id", "S1"}},
         [](const std::string& s, double, int i) -> ipc::BrokerResult {
             return ipc::ApplicationLaunchResultDTO{s, 42 + i, true, false};
         }},
        {"inspect_ui", {{"session_id", "S1"}},
         [](const std::string& s, double, int) -> ipc::BrokerResult {
             return ipc::UISnapshotDTO{"S1", s, 42, 1, s, {}, false, true};
         }},
        {"perform_ui_action", {{"session_id", "S1"}, {"element_ref", "E1"}, {"action", "increment"}},
         [](const std::string& s, double, int) -> ipc::BrokerResult {
             return ipc::UIActionResultDTO{"S1", "E1", ipc::UIActionKind::increment, true, s};
         }},
        {"wait_for_ui", {{"session_id", "S1"}, {"predicate", "element_appears"}, {"timeout_ms", 2000}},
         [](const std::string&, double, int i) -> ipc::BrokerResult {
             return ipc::UIWaitResultDTO{"S1", i % 2 == 0, true, i * 1000};
         }},
    };
    // Merged into the params of a stateless call, so the revision and the client's capabilities
    // arrive with the call instead of through initialize.
    const Json stateless{{"_meta",
                          {{mcp::revisions::kProtocolVersionKey, mcp::revisions::kFirstStateless},
                           {mcp::revisions::kClientCapabilitiesKey, Json::object()}}}};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < strings.size(); ++i) {
            SCOPED_TRACE(row.tool + " string " + std::to_string(i));
            // There are seven scales for eight strings, so the remainder starts again at 2.0 for
            // the last string.
            const ipc::BrokerResult reply = row.reply(strings[i], scales[i % scales.size()], static_cast<int>(i));
            // The expected record is made from the same reply that the broker will give, with
            // visit choosing the toJson that fits the type held.
            const Json record = std::visit([](const auto& r) { return ipc::toJson(r); }, reply);
            for (const bool isStateless : {false, true}) {
                // Each case has its own broker and server, so no session or reply carries over
                // from the case before.
                FakeBrokerClient broker;
                broker.replyResult(reply);
                Json params{{"name", row.tool}};
                if (!row.arguments.is_null()) params["arguments"] = row.arguments;
                if (isStateless) params.update(stateless);
                CapturedLog log;
                auto transport = std::make_shared<MemoryTransport>();
                auto server = MCPServerFactory::makeServer(broker, log.logger());
                ASSERT_TRUE(server->start(transport));
                if (!isStateless) transport->feed(request(1, "initialize", {{"protocolVersion", "2025-06-18"}}));
                transport->feed(request(2, "tools/call", params));
                // The earlier revision needs initialize first and so yields two lines, while the
                // stateless call yields one.
                ASSERT_TRUE(transport->waitForLines(isStateless ? 1 : 2));
                transport->endInput();
                server->waitUntilCompleted();
                const auto lines = transport->writtenLines();
                // Finds the call's answer wherever it stands among the lines. The prefix also
                // requires id to be the first member of the line.
                const auto answer = std::ranges::find_if(lines, [](const std::string& line) { return line.starts_with(R"({"id":2,)"); });
                ASSERT_NE(answer, lines.end());
                // Compares the raw lines, so member order, escaping and number format count as
                // well, which equality between parsed trees would not show.
                EXPECT_EQ(*answer, recordAnswerAsTree(2, record, isStateless)) << "stateless " << isStateless;
            }
        }
    }
}

// A tools/call read from its line (params as text) answers, and asks the
// broker, exactly as the same call inside a batch, whose params are a tree.
TEST(ServerAssembly, ToolCallParamsReadFromTheLineAnswerAsTheirTree) {
    const std::vector<std::string> paramsTexts{
        R"({"name":"permissions_status","arguments":{}})",
        R"( { "name" : "permissions_status" , "arguments" : { } , "_meta" : {"progressToken":5} } )",
        R"({"arguments":{}})",
        R"({"name":7,"arguments":{}})",
        R"({"name":"list_windows","arguments":[1]})",
        R"({"name":"list_windows","arguments":null,"_meta":"x"})",
        R"({"name":"list_windows","_meta":null})",
        R"({"name":"x","name":"list_windows","arguments":{"bundle_id":1},"arguments":{"bundle_id":"com.example.App"}})",
        R"({"name":"list_windows","arguments":{"bundle_id":"a","bundle_id":"com.example.App"}})",
        R"({"name":"list_windows","arguments":{"bundle_id":"com.example.App"},"name":null})",
        R"({"\u006eame":"no_such_tool","other":[{"x":1}]})",
        R"({"name":"permissions\u005fstatus","name":"permissions_status\t"})",
        R"({"name":"permissions\u005fstatus"})",
        R"({"name":"list_windows","arguments":{"bundle_\u0069d":"com.example.App","extra":{"deep":[1,2.5,-3,{"x":null}]}}})",
        R"({"name":"capture_window","arguments":{"window_id":18446744073709551615,"expected_bundle_id":"a\"b"}})",
        R"({"name":"wait_for_ui","arguments":{"session_id":"S1","predicate":"element_appears","timeout_ms":2000.0}})",
    };
    // Runs one line through a fresh server and broker, returns the answer without its id, and
    // hands back through sent what the broker was asked. The broker has no reply prepared, but it
    // still records the operation.
    auto answerTo = [](const std::string& line, std::vector<FakeBrokerClient::Sent>& sent) {
        FakeBrokerClient broker;
        CapturedLog log;
        auto transport = std::make_shared<MemoryTransport>();
        auto server = MCPServerFactory::makeServer(broker, log.logger());
        EXPECT_TRUE(server->start(transport));
        transport->feed(line);
        EXPECT_TRUE(transport->waitForLines(1));
        transport->endInput();
        server->waitUntilCompleted();
        sent = broker.sent();
        const auto messages = transport->messages();
        if (messages.size() != 1) return Json("no single answer");
        // A batch of one is answered by an array of one, which is unwrapped here so that both
        // forms can be compared directly.
        Json answer = messages[0].is_array() && messages[0].size() == 1 ? messages[0][0] : messages[0];
        answer.erase("id");
        return answer;
    };
    for (const std::string& params : paramsTexts) {
        SCOPED_TRACE(params);
        const std::string message = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}";
        std::vector<FakeBrokerClient::Sent> sentAlone, sentInBatch;
        const Json alone = answerTo(message, sentAlone);
        const Json inBatch = answerTo("[" + message + "]", sentInBatch);
        EXPECT_EQ(alone, inBatch);
        // Two runs that both failed to give a single answer would return the same string and
        // compare equal, so the answer must also hold a result or an error.
        EXPECT_TRUE(alone.contains("result") || alone.contains("error")) << alone;
        // Stops the test when the counts differ, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(sentAlone.size(), sentInBatch.size());
        for (std::size_t i = 0; i < sentAlone.size(); ++i) EXPECT_EQ(sentAlone[i].operation, sentInBatch[i].operation);
    }
}
