/*
 * Drives an MCP server end to end: lines of JSON-RPC text go in through an in-memory transport,
 * and the messages written back are compared with expected JSON. The parameterized tests share a
 * fixture that registers handlers, starts the server, and later ends the input and waits for
 * serving to complete, so that the output can be read as final. Each of them runs twice, once for
 * each way the transport delivers input. Handlers run on other threads than the test, so latches,
 * a gate and stop tokens put the threads into a known state before the next line is fed. Where the
 * order of answers depends on scheduling, both sides are sorted before they are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MCP/Server.hpp"
#include "common/JsonRpcLines.hpp"
#include "common/MemoryTransport.hpp"

using namespace vantora;
using mcp::HandlerError;
using mcp::HandlerResult;
using mcp::Json;
using mcp::RequestContext;
using testsupport::MemoryTransport;
using testsupport::request;
using testsupport::notification;
using testsupport::batch;

namespace {

// Given to the servers here and expected back unchanged from both initialize and server/discover.
const Json kCapabilities = {{"tools", {{"listChanged", false}}}};

// Takes the id as Json, not as text, so a test can tell the number 7 from the string "7". The
// message is a notification and gets no answer, so tests feed a ping after it when they must know
// it was read.
std::string cancellation(const Json& requestID) {
    return notification("notifications/cancelled", {{"requestId", requestID}, {"reason", "user"}});
}

// Builds the whole message, not just the result member. Tests compare it for equality, so a stray
// or missing field in the envelope fails them as well.
Json result(const Json& id, const Json& value) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"result", value}};
}

// Has no data member, so it matches only errors sent without one. Tests that expect data write the
// error out in full or look at single fields.
Json error(const Json& id, int code, std::string_view message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// Responses from different threads may come in any order.
std::vector<Json> sorted(std::vector<Json> messages) {
    // Orders by serialized text, because the messages have no common field to sort on: a batch
    // answer is an array, and notifications carry no id. Equal messages give equal text, so two
    // lists with the same content end up equal after sorting, and a duplicate still shows.
    std::ranges::sort(messages, {}, [](const Json& m) { return m.dump(); });
    return messages;
}

// The predicate is always false, so nothing but a stop request ends the wait, and a token that is
// already stopped returns at once. The mutex and condition variable can be local because no other
// thread notifies them; the token does the waking.
void blockUntilStopped(std::stop_token token) {
    std::mutex mutex;
    std::condition_variable_any wakeup;
    std::unique_lock lock(mutex);
    wakeup.wait(lock, token, [] { return false; });
}

// Holds handlers until opened, or until their request is stopped.
class Gate {
public:
    // False when stopped first.
    bool pass(std::stop_token token) {
        // The wait returns the last value of the predicate. A gate that is already open therefore
        // lets a handler through even if its token has been stopped too.
        std::unique_lock lock(mutex_);
        return opened_.wait(lock, token, [&] { return open_; });
    }
    // The flag is set under the mutex so that a waiter cannot check it, find it false, and then
    // miss the notification before it sleeps. Nothing closes the gate again, so handlers that
    // arrive later pass straight through.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any opened_;
    bool open_ = false;
};

// Sends the params back as the result, so a test can see from the answer how the server parsed
// them.
HandlerResult echo(const Json& params, const RequestContext&) {
    return params;
}

using Handlers = std::map<std::string, mcp::RequestHandler>;

// The members are destroyed in reverse order, so the server goes before the fixture's hold on the
// transport. The transport is shared because a handler may still write to it after the server
// object is gone.
class ServerTest : public ::testing::TestWithParam<MemoryTransport::Input> {
protected:
    // Registers everything before start, so the first line read already finds its handler. It
    // returns void because ASSERT_TRUE can only be used in a function that does.
    void serve(Handlers handlers = {}, mcp::ServerLimits limits = {}) {
        server = std::make_unique<mcp::Server>(mcp::ServerInfo{"Test", "1.2.3"}, kCapabilities,
                                               logging::Logger("test"), limits);
        server->registerHandler("echo", echo);
        for (auto& [method, handler] : handlers) server->registerHandler(method, std::move(handler));
        ASSERT_TRUE(server->start(transport));
    }

    // Feeds the lines, waits for the answers, ends input, and returns everything
    // written. Waiting first keeps slow (sanitized) handlers clear of the stop
    // that the end of input brings.
    std::vector<Json> exchange(const std::vector<std::string>& lines, std::size_t answers, Handlers handlers = {}) {
        // The number of answers counts written lines, not requests: a whole batch is answered on
        // one line, and notifications and cancelled requests add none. Six requests of which one
        // gives up need 5 here.
        serve(std::move(handlers));
        for (const auto& line : lines) transport->feed(line);
        // A shortfall is recorded without leaving the function, so the input is still ended and
        // the caller gets whatever was written to compare.
        EXPECT_TRUE(transport->waitForLines(answers));
        finish();
        return transport->messages();
    }

    // Ending the input is what lets the wait return, so the order matters. A test may call this
    // itself and have TearDown call it again. Tests whose handlers capture locals by reference
    // call it in their body, while those locals are still alive.
    void finish() {
        transport->endInput();
        server->waitUntilCompleted();
    }

    void TearDown() override {
        // The server is null when a test has reset it to check what happens after its destruction;
        // there is then nothing left to wait for.
        if (server) finish();
    }

    std::shared_ptr<MemoryTransport> transport = std::make_shared<MemoryTransport>(GetParam());
    std::unique_ptr<mcp::Server> server;
};

// Lines come one at a time from a queue, several at once through a pipe.
INSTANTIATE_TEST_SUITE_P(Transports, ServerTest,
                         ::testing::Values(MemoryTransport::Input::queue, MemoryTransport::Input::pipe),
                         [](const auto& info) { return info.param == MemoryTransport::Input::queue ? "queue" : "pipe"; });

TEST_P(ServerTest, InitializeNegotiatesTheProtocolVersion) {
    // A known revision with a handshake is echoed back. Anything else, whether unknown, of the
    // wrong type or absent, gets 2025-11-25 as an offer and not an error.
    const std::vector<std::pair<Json, std::string>> cases{
        {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
        {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
        {{{"protocolVersion", "2025-06-18"}}, "2025-06-18"},
        {{{"protocolVersion", "2025-11-25"}}, "2025-11-25"},
        {{{"protocolVersion", "2099-01-01"}}, "2025-11-25"},
        // The stateless revision has no handshake to agree it in.
        {{{"protocolVersion", "2026-07-28"}}, "2025-11-25"},
        {{{"protocolVersion", 20250618}}, "2025-11-25"},
        {Json::object(), "2025-11-25"},
    };
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < cases.size(); ++i) lines.push_back(request(i, "initialize", cases[i].first));
    const auto written = exchange(lines, cases.size());

    ASSERT_EQ(written.size(), cases.size());
    // Answers are matched by position, so this also holds the server to answering initialize
    // requests in the order they were read.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json expected{{"protocolVersion", cases[i].second},
                            {"capabilities", kCapabilities},
                            {"serverInfo", {{"name", "Test"}, {"version", "1.2.3"}}}};
        EXPECT_EQ(written[i], result(i, expected)) << cases[i].first;
    }
}

// A request names its revision in _meta, or is served under the one agreed
// at initialize; the stateless revision's results say what they are.
TEST_P(ServerTest, EachRequestIsServedUnderItsOwnRevision) {
    // Builds params that name a revision along with empty client capabilities. Request 7 below
    // leaves the capabilities out and is refused for it, which shows that they are required even
    // when empty.
    const auto named = [](std::string_view revision) {
        return Json{{"_meta", {{"io.modelcontextprotocol/protocolVersion", revision},
                               {"io.modelcontextprotocol/clientCapabilities", Json::object()}}}};
    };
    const Json serverInfo{{"io.modelcontextprotocol/serverInfo", {{"name", "Test"}, {"version", "1.2.3"}}}};
    const Json supported = {"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    // Reports the revision the server chose for the call, so the answer shows what the handler
    // itself was told.
    Handlers handlers{{"revision", [](const Json&, const RequestContext& context) -> HandlerResult {
                           return Json{{"revision", context.protocolVersion()}};
                       }},
                      {"missing", [](const Json&, const RequestContext&) -> HandlerResult {
                           return std::unexpected(HandlerError::rpc(-32602, "No such thing", Json{{"uri", "x:y"}}));
                       }}};
    // The order of the first three matters. Request 1 comes before any handshake and gets
    // 2025-11-25, request 2 agrees on 2024-11-05, and request 3 is then served under that. Request
    // 1 must keep its answer however late its handler runs. From 4 on, a revision named in _meta
    // applies to that request alone. Request 10 names none, yet server/discover answers in the
    // stateless form.
    const std::vector<std::pair<std::string, Json>> cases{
        {request(1, "revision"), result(1, {{"revision", "2025-11-25"}})},
        {request(2, "initialize", {{"protocolVersion", "2024-11-05"}}), nullptr},
        {request(3, "revision"), result(3, {{"revision", "2024-11-05"}})},
        {request(4, "revision", named("2026-07-28")),
         result(4, {{"revision", "2026-07-28"}, {"resultType", "complete"}, {"_meta", serverInfo}})},
        {request(5, "revision", named("2025-06-18")), result(5, {{"revision", "2025-06-18"}})},
        {request(6, "revision", named("1900-01-01")),
         {{"jsonrpc", "2.0"}, {"id", 6}, {"error", {{"code", -32022}, {"message", "Unsupported protocol version"},
                                                    {"data", {{"supported", supported}, {"requested", "1900-01-01"}}}}}}},
        {request(7, "revision", {{"_meta", {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"}}}}),
         {{"jsonrpc", "2.0"}, {"id", 7}, {"error", {{"code", -32602}, {"message", "Invalid params"},
                                                    {"data", "_meta clientCapabilities is required"}}}}},
        {request(8, "ping", named("2026-07-28")), error(8, -32601, "Method not found")},
        {request(9, "missing", named("2026-07-28")),
         {{"jsonrpc", "2.0"}, {"id", 9}, {"error", {{"code", -32602}, {"message", "No such thing"}, {"data", {{"uri", "x:y"}}}}}}},
        {request(10, "server/discover"),
         result(10, {{"supportedVersions", supported}, {"capabilities", kCapabilities}, {"resultType", "complete"},
                     {"_meta", serverInfo}, {"ttlMs", 86'400'000}, {"cacheScope", "public"}})},
    };
    std::vector<std::string> lines;
    for (const auto& [line, answer] : cases) lines.push_back(line);
    const auto written = exchange(lines, cases.size(), std::move(handlers));

    ASSERT_EQ(written.size(), cases.size());
    for (const auto& [line, answer] : cases) {
        // A null answer marks a request sent only for its effect, here the initialize that changes
        // the agreed revision. It is still counted among the lines written.
        if (answer.is_null()) continue;
        // Looked up by id because handlers on different threads may finish in another order than
        // the requests came.
        const auto found = std::ranges::find(written, answer.at("id"), [](const Json& m) { return m.at("id"); });
        ASSERT_NE(found, written.end()) << line;
        EXPECT_EQ(*found, answer) << line;
    }
}

// Cacheable results of the stateless revision carry the hint registered for
// their method, and only there.
TEST_P(ServerTest, StatelessResultsCarryTheirCacheHint) {
    // Built by hand, not with serve(), because the cache hint has to be registered before the
    // server starts.
    server = std::make_unique<mcp::Server>(mcp::ServerInfo{"Test", "1.2.3"}, kCapabilities, logging::Logger("test"));
    server->registerHandler("echo", echo);
    server->registerCacheHint("echo", {5'000, mcp::CacheScope::privateToUser});
    ASSERT_TRUE(server->start(transport));
    const Json meta{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                    {"io.modelcontextprotocol/clientCapabilities", Json::object()}};
    // The same method is called twice, under the stateless revision and without one. Only the
    // first answer may carry the hint, as ttlMs 5000 and cacheScope "private".
    transport->feed(request(1, "echo", {{"_meta", meta}}));
    transport->feed(request(2, "echo", {{"a", 1}}));
    ASSERT_TRUE(transport->waitForLines(2));
    finish();
    const auto written = sorted(transport->messages());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].at("result").at("ttlMs"), 5'000);
    EXPECT_EQ(written[0].at("result").at("cacheScope"), "private");
    // Comparing the whole message proves the absence of ttlMs, cacheScope and resultType, which a
    // check of single fields would not.
    EXPECT_EQ(written[1], result(2, {{"a", 1}}));
}

TEST_P(ServerTest, AnswersRequestsOnlyAndNeedsNoInitialize) {
    // Eleven lines give five answers. A request is told from a notification by whether the id
    // member is present, not by its value: an explicit null id is answered with a null id, while a
    // message without one gets nothing. Since exchange() ends the input before it reads the
    // output, an answer too many would show up too.
    const auto written = exchange({
        request(1, "echo", {{"x", 1}}),  // before initialize: not refused
        request(2, "ping"),
        notification("notifications/initialized"),
        notification("notifications/unknown", {1, 2}),
        notification("echo", {{"x", 2}}),  // a notification is never answered
        request(3, "no/such"),
        R"({"jsonrpc":"2.0","id":4,"method":"ping","params":null})",
        R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
        R"({"jsonrpc":"2.0","id":5,"result":{}})",  // a response: we asked nothing
        "",
        " \r",
    }, 5);
    EXPECT_EQ(sorted(written), sorted({result(1, {{"x", 1}}), result(2, Json::object()),
                                       error(3, -32601, "Method not found"), result(4, Json::object()),
                                       result(nullptr, Json::object())}));
}

TEST_P(ServerTest, UnparsableLinesGetParseErrorsAndServingGoesOn) {
    const std::string deep(100'000, '[');
    // Covers text that is cut short, bytes that are not UTF-8, and a complete object followed by
    // more text. The case with a NUL byte shows that the line is taken by its length and does not
    // end at the first zero byte. The last two are 100,000 levels deep, one never closed and one
    // well formed apart from its depth.
    const std::vector<std::string> cases{
        "not json",
        R"({"jsonrpc":"2.0","id":1,"method":)",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"echo\",\"params\":{\"s\":\"\xff\xfe\"}}",
        R"({"jsonrpc":"2.0","id":1,"method":"ping"} trailing)",
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + '\0' + "trailing",
        deep,
        R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"a":)" + deep + std::string(100'000, ']') + "}}",
    };
    auto lines = cases;
    lines.push_back(request(9, "ping"));
    const auto written = exchange(lines, cases.size() + 1);

    ASSERT_EQ(written.size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The id is null even where the text plainly holds "id":1, because nothing is taken from a
        // line that failed to parse. The errors are expected in the order of the lines, with the
        // ping last.
        EXPECT_EQ(written[i]["id"], nullptr) << cases[i].substr(0, 60);
        EXPECT_EQ(written[i]["error"]["code"], -32700) << cases[i].substr(0, 60);
    }
    EXPECT_EQ(written.back(), result(9, Json::object()));
}

TEST_P(ServerTest, NestingUpToTheLimitIsServedAndBracketsInStringsDoNotCount) {
    const int depth = 1'000;
    // The envelope and params objects are two levels of the limit.
    const std::string nested = std::string(depth - 2, '[') + std::string(depth - 2, ']');
    // Holds a backslash and a quote, which is an escaped quote in JSON. A depth check that took it
    // for the end of the string would count the 50,000 brackets behind it as nesting.
    std::string bracketsInText = "\\\"";
    bracketsInText.append(50'000, '[');
    const auto written = exchange({
        R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"a":)" + nested + "}}",
        R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{"a":[)" + nested + "]}}",
        R"({"jsonrpc":"2.0","id":3,"method":"echo","params":{"s":")" + bracketsInText + "\"}}",
    }, 3);

    ASSERT_EQ(written.size(), 3u);
    // The positions below rely on the text sort putting the error first, followed by the results
    // with ids 1 and 3.
    auto byID = sorted(written);
    EXPECT_EQ(byID[0]["error"]["code"], -32700);
    EXPECT_EQ(byID[0]["id"], nullptr);
    EXPECT_EQ(byID[1]["id"], 1);
    EXPECT_TRUE(byID[1]["result"].contains("a"));
    // Parsing turns the escape into a single quote character, so the echoed string is that quote
    // followed by the brackets.
    EXPECT_EQ(byID[2]["result"]["s"], std::string(1, '"').append(50'000, '['));
}

// Parsing holds a whole line's values and a batch owes one answer per element,
// so lines that would cost too much are refused whole before they are parsed.
TEST_P(ServerTest, LinesWithTooManyValuesOrBatchElementsAreRefusedWhole) {
    // Used on both sides of the limit: 10,001 elements are refused and 10,000 are served.
    auto pings = [](std::size_t count) {
        std::vector<std::string> elements;
        for (std::size_t i = 0; i < count; ++i) elements.push_back(request(i, "ping"));
        return batch(elements);
    };
    std::string manyValues = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"a":[)";
    for (int i = 0; i < 200'000; ++i) manyValues.append(i ? ",0" : "0");
    manyValues.append("]}}");
    // Has 300,000 commas against the 199,999 in the array above, but inside a string, where they
    // separate no values. It must be served, so a plain count of commas in the line would not do.
    std::string manyCommasInText = R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{"s":")";
    manyCommasInText.append(300'000, ',').append("\"}}");
    const auto written = exchange({pings(10'001), manyValues, std::string(1'000'000, '[').insert(0, "[1,"),
                                   manyCommasInText, pings(10'000)},
                                  5);

    ASSERT_EQ(written.size(), 5u);
    // The refused batch gets one error object with a null id, not an array with 10,001 errors.
    EXPECT_EQ(written[0]["error"], Json({{"code", -32600}, {"message", "Invalid Request"}, {"data", "batch too large"}}));
    EXPECT_EQ(written[0]["id"], nullptr);
    EXPECT_EQ(written[1]["error"]["data"], "message too large");
    EXPECT_EQ(written[2]["error"]["data"], "nesting too deep");  // depth is checked first
    // The echo runs on a worker, so it may be written after the batch.
    const auto batchAnswer = std::ranges::find_if(written, &Json::is_array);
    ASSERT_NE(batchAnswer, written.end());
    EXPECT_EQ(batchAnswer->size(), 10'000u);
    const auto echoed = std::ranges::find_if(written, [](const Json& m) { return m.is_object() && m.contains("id") && m.at("id") == 2; });
    ASSERT_NE(echoed, written.end());
    EXPECT_EQ((*echoed)["result"]["s"].get<std::string>().size(), 300'000u);
}

TEST(ServerInvalidRequests, AreAnsweredWithTheIDWhenItIsReadable) {
    // Each case gets its own server and transport, so the output must be exactly the one answer to
    // that line.
    struct Case {
        std::string line;
        Json id;
        int code;
    };
    // The id is returned when it is a string or an integer. For an object, array, fraction or
    // boolean the answer carries null. A message without an id is normally a notification and
    // stays unanswered, but the one with method 7 is not a valid message at all and so gets an
    // error. Params of the wrong kind in an otherwise valid request give -32602 and not -32600.
    const std::vector<Case> cases{
        {"42", nullptr, -32600},
        {R"("text")", nullptr, -32600},
        {R"({"id":1,"method":"ping"})", 1, -32600},
        {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", "a", -32600},
        {R"({"jsonrpc":2.0,"id":2,"method":"ping"})", 2, -32600},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", nullptr, -32600},
        {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", nullptr, -32600},
        {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", nullptr, -32600},
        {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", nullptr, -32600},
        {R"({"jsonrpc":"2.0","id":3,"method":5})", 3, -32600},
        {R"({"jsonrpc":"2.0","id":4})", 4, -32600},
        {R"({"jsonrpc":"2.0","method":7})", nullptr, -32600},
        {R"({"jsonrpc":"2.0","id":5,"method":"echo","params":[1,2]})", 5, -32602},
        {R"({"jsonrpc":"2.0","id":6,"method":"initialize","params":"x"})", 6, -32602},
        {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":3})", 7, -32602},
    };
    const std::map<int, std::string> messages{{-32600, "Invalid Request"}, {-32602, "Invalid params"}};
    for (const auto& c : cases) {
        auto transport = std::make_shared<MemoryTransport>();
        mcp::Server server({"Test", "1"}, kCapabilities, logging::Logger("test"));
        server.registerHandler("echo", echo);
        ASSERT_TRUE(server.start(transport));
        transport->feed(c.line);
        EXPECT_TRUE(transport->waitForLines(1)) << c.line;
        transport->endInput();
        server.waitUntilCompleted();
        EXPECT_EQ(transport->messages(), std::vector<Json>{error(c.id, c.code, messages.at(c.code))}) << c.line;
    }
}

TEST_P(ServerTest, BatchesAreAnsweredAsOneArray) {
    struct Case {
        std::string line;
        std::vector<Json> expected;  // the lines written
    };
    const Json invalid = error(nullptr, -32600, "Invalid Request");
    // Elements without an answer are left out, and a batch left with no answers writes nothing,
    // not an empty array. The empty batch is invalid as a whole and gets a bare error object,
    // while "[[]]" is a batch with one invalid element and gets its error inside an array.
    const std::vector<Case> cases{
        {batch({request(1, "ping"), notification("notifications/initialized"), request(2, "no/such"), "42",
                request(3, "echo", {{"y", true}})}),
         {Json::array({result(1, Json::object()), error(2, -32601, "Method not found"), invalid,
                       result(3, {{"y", true}})})}},
        {batch({notification("notifications/initialized"), notification("echo")}), {}},
        {batch({request(4, "give-up"), request(5, "ping")}), {Json::array({result(5, Json::object())})}},
        {batch({request(6, "give-up")}), {}},
        {"[]", {invalid}},
        {"[[]]", {Json::array({invalid})}},
    };
    serve({{"give-up", [](const Json&, const RequestContext&) -> HandlerResult {
                return std::unexpected(HandlerError::cancellation());
            }}});
    for (const auto& c : cases) transport->feed(c.line);
    // Four of the six batches write a line: the notification-only batch and the one whose single
    // request gives up stay silent.
    ASSERT_TRUE(transport->waitForLines(4));
    finish();

    std::vector<Json> expected;
    for (const auto& c : cases) expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    auto written = transport->messages();
    // Within a batch, answers come in the order the handlers finish.
    for (auto& message : written) {
        if (message.is_array()) message = Json(sorted(message.get<std::vector<Json>>()));
    }
    for (auto& message : expected) {
        if (message.is_array()) message = Json(sorted(message.get<std::vector<Json>>()));
    }
    EXPECT_EQ(sorted(written), sorted(expected));
}

TEST_P(ServerTest, HandlerOutcomesBecomeResultsOrErrors) {
    // One handler for each way a call can end. An exception becomes a plain "Internal error",
    // whether or not it derives from std::exception, and its text "bug" does not reach the client.
    // The literal in the last one is split because "\xffb" would be read as a single hex escape.
    // Its invalid byte comes back as U+FFFD, so the rest of the result is still delivered.
    Handlers handlers{
        {"fails", [](const Json&, const RequestContext&) -> HandlerResult {
             return std::unexpected(HandlerError::rpc(-32001, "Broker gone"));
         }},
        {"fails-plainly", [](const Json&, const RequestContext&) -> HandlerResult {
             return std::unexpected(HandlerError::rpc(-32602, ""));
         }},
        {"throws", [](const Json&, const RequestContext&) -> HandlerResult {
             throw std::runtime_error("bug");
         }},
        {"throws-anything", [](const Json&, const RequestContext&) -> HandlerResult { throw 42; }},
        {"gives-up", [](const Json&, const RequestContext&) -> HandlerResult {
             return std::unexpected(HandlerError::cancellation());
         }},
        {"bad-utf8", [](const Json&, const RequestContext&) -> HandlerResult { return Json("a\xff" "b"); }},
    };
    // Six requests but five answers: the one that gives up is never answered.
    const auto written = exchange({request(1, "fails"), request(2, "fails-plainly"), request(3, "throws"),
                                   request(4, "throws-anything"), request(5, "gives-up"), request(6, "bad-utf8")},
                                  5, std::move(handlers));
    EXPECT_EQ(sorted(written), sorted({error(1, -32001, "Broker gone"), error(2, -32602, "Invalid params"),
                                       error(3, -32603, "Internal error"), error(4, -32603, "Internal error"),
                                       result(6, "a\xEF\xBF\xBD" "b")}));
}

TEST_P(ServerTest, HandlersRunConcurrently) {
    // Needs default limits that allow at least four handlers at once. With fewer, the latch would
    // never reach zero, no handler would return, and the wait for lines would fail.
    constexpr int kTogether = 4;
    // Only handlers that run at the same time can all get past the latch.
    auto allRunning = std::make_shared<std::latch>(kTogether);
    serve({{"rendezvous", [allRunning](const Json& params, const RequestContext&) -> HandlerResult {
                allRunning->arrive_and_wait();
                return params;
            }}});
    for (int i = 0; i < kTogether; ++i) transport->feed(request(i, "rendezvous", {{"n", i}}));
    ASSERT_TRUE(transport->waitForLines(kTogether));

    std::vector<Json> expected;
    for (int i = 0; i < kTogether; ++i) expected.push_back(result(i, {{"n", i}}));
    EXPECT_EQ(sorted(transport->messages()), sorted(expected));
}

// The reading changes hands whenever a job outlasts the patience for it;
// whoever holds it, every request is read once and answered once.
TEST_P(ServerTest, EveryRequestIsAnsweredOnceWhileTheReadingChangesHands) {
    // Two workers keep a queue behind them for nearly the whole run, so the reading thread has
    // jobs waiting while it reads.
    serve({{"nap", [](const Json& params, const RequestContext&) -> HandlerResult {
                std::this_thread::sleep_for(std::chrono::microseconds(params.at("us").get<int>()));
                return params;
            }}},
          {.workerCount = 2});
    constexpr int kRequests = 300;
    std::vector<Json> expected;
    for (int i = 0; i < kRequests; ++i) {
        // Around the patience: some jobs end before it, some outlast it.
        const Json params = {{"n", i}, {"us", (i * 7919) % 4000}};
        transport->feed(request(i, "nap", params));
        expected.push_back(result(i, params));
    }
    ASSERT_TRUE(transport->waitForLines(kRequests, std::chrono::seconds(60)));
    finish();
    EXPECT_EQ(sorted(transport->messages()), sorted(expected));
}

TEST_P(ServerTest, ASlowHandlerBlocksNeitherReadingNorOtherRequests) {
    // Holds its worker until stopped. The echo fed later can then only be answered by a different
    // worker.
    serve({{"block", [](const Json&, const RequestContext& context) -> HandlerResult {
                blockUntilStopped(context.stopToken());
                return std::unexpected(HandlerError::cancellation());
            }}},
          {.endOfInputGrace = std::chrono::milliseconds(50)});
    transport->feed(request(1, "block"));
    transport->feed(request(2, "ping"));
    transport->feed(request(3, "echo", {{"z", 3}}));
    ASSERT_TRUE(transport->waitForLines(2));
    // Past the end-of-input grace the blocked handler is stopped, and answers nothing.
    finish();
    EXPECT_EQ(sorted(transport->messages()), sorted({result(2, Json::object()), result(3, {{"z", 3}})}));
}

TEST_P(ServerTest, AtMostWorkerCountHandlersRunAndInputIsReadWhileAllAreBusy) {
    // Captured by reference in the handler, as are the latch and the other counter, so finish()
    // has to run before this test returns.
    std::atomic<int> running = 0;
    std::atomic<int> mostRunning = 0;
    std::latch bothStarted(2);
    serve({{"block", [&](const Json& params, const RequestContext& context) -> HandlerResult {
                const int now = ++running;
                int most = mostRunning;
                // Raises the maximum to now without a lock. When another thread got in between,
                // the exchange fails and loads the current value into most, and the loop decides
                // again. With now = 2 and most read as 0 while another handler stores 1, the first
                // try fails with most = 1 and the second stores 2.
                while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
                }
                bothStarted.count_down();
                blockUntilStopped(context.stopToken());
                --running;
                return params;
            }}},
          {.workerCount = 2});
    // A batch as well as single lines, since a batch's jobs are queued together.
    transport->feed(request(1, "block", {{"n", 1}}));
    transport->feed(batch({request(2, "block", {{"n", 2}}), request(3, "block", {{"n", 3}})}));
    // Until both handlers have started a worker might still be free, and the ping would prove
    // nothing.
    bothStarted.wait();
    // Both workers are busy, yet the input is read: pings and cancellations.
    transport->feed(request(4, "ping"));
    ASSERT_TRUE(transport->waitForLines(1));
    EXPECT_EQ(transport->messages(), std::vector<Json>{result(4, Json::object())});
    // A stopped handler here returns its params like a normal result. That no such result is
    // written shows that the server itself drops the outcome of a cancelled request.
    transport->feed(cancellation(1));
    transport->feed(cancellation(2));
    transport->feed(cancellation(3));
    transport->feed(request(5, "ping"));
    ASSERT_TRUE(transport->waitForLines(2));
    finish();
    EXPECT_EQ(transport->messages(), (std::vector<Json>{result(4, Json::object()), result(5, Json::object())}));
    EXPECT_EQ(mostRunning, 2);
}

TEST_P(ServerTest, ACancelledRequestIsStoppedAndNeverAnswered) {
    std::latch started(1);
    std::stop_token seen;
    serve({{"block", [&](const Json&, const RequestContext& context) -> HandlerResult {
                // Written before the latch is counted down and read by the test after waiting on
                // it, so the two threads do not race on the token.
                seen = context.stopToken();
                started.count_down();
                blockUntilStopped(context.stopToken());
                // Returns a value instead of a cancellation, so that the silence afterwards must
                // come from the server and not from the handler.
                return Json("too late");
            }}});
    transport->feed(request(7, "block"));
    started.wait();

    // The id must match in type too; the ping shows the notice was read.
    transport->feed(cancellation("7"));
    transport->feed(request(8, "ping"));
    ASSERT_TRUE(transport->waitForLines(1));
    EXPECT_FALSE(seen.stop_requested());

    transport->feed(cancellation(7));
    transport->feed(request(9, "ping"));
    finish();
    EXPECT_TRUE(seen.stop_requested());
    EXPECT_EQ(transport->messages(), (std::vector<Json>{result(8, Json::object()), result(9, Json::object())}));
}

TEST_P(ServerTest, ARequestCancelledWhileQueuedNeverRuns) {
    std::latch started(1);
    std::atomic<int> counted = 0;
    serve({{"block", [&](const Json&, const RequestContext& context) -> HandlerResult {
                started.count_down();
                blockUntilStopped(context.stopToken());
                return std::unexpected(HandlerError::cancellation());
            }},
           {"count", [&](const Json&, const RequestContext&) -> HandlerResult { return ++counted; }}},
          {.workerCount = 1});
    // The only worker is taken before anything else is fed, so request 2 is sure to be waiting in
    // the queue when its cancellation arrives.
    transport->feed(request(1, "block"));
    started.wait();
    transport->feed(request(2, "count"));  // waits behind the blocked one
    // Must come before the cancellation of 1. The other way round, the freed worker could pick up
    // request 2 before its own cancellation was read.
    transport->feed(cancellation(2));
    transport->feed(cancellation(1));
    transport->feed(request(3, "count"));
    ASSERT_TRUE(transport->waitForLines(1));
    finish();
    // The counter value is the result, so a 1 here means that request 3 was the first to run the
    // handler.
    EXPECT_EQ(transport->messages(), std::vector<Json>{result(3, 1)});
    EXPECT_EQ(counted, 1);
}

TEST_P(ServerTest, HandlersAndTheServerSendNotifications) {
    // The messages are compared unsorted below, so the test also requires both progress
    // notifications to be written before the result of the call that sent them.
    serve({{"work", [](const Json& params, const RequestContext& context) -> HandlerResult {
                for (int step = 1; step <= 2; ++step) {
                    context.sendNotification("notifications/progress",
                                             {{"progressToken", params["_meta"]["progressToken"]},
                                              {"progress", step},
                                              {"total", 2}});
                }
                return Json{{"done", true}};
            }}});
    transport->feed(request(1, "work", {{"_meta", {{"progressToken", "t"}}}}));
    ASSERT_TRUE(transport->waitForLines(3));
    // Sent only after the first three lines are out, so its place at the end is certain. This one
    // comes from the server itself, outside any request.
    EXPECT_TRUE(server->sendNotification("notifications/message", {{"level", "info"}}));
    finish();

    auto progress = [](int step) {
        return Json{{"jsonrpc", "2.0"},
                    {"method", "notifications/progress"},
                    {"params", {{"progressToken", "t"}, {"progress", step}, {"total", 2}}}};
    };
    EXPECT_EQ(transport->messages(),
              (std::vector<Json>{progress(1), progress(2), result(1, {{"done", true}}),
                                 {{"jsonrpc", "2.0"}, {"method", "notifications/message"}, {"params", {{"level", "info"}}}}}));
    transport->closeOutput();
    // With the output closed, a notification that cannot be written is reported by the return
    // value.
    EXPECT_FALSE(server->sendNotification("notifications/message", {{"level", "info"}}));
}

TEST_P(ServerTest, AnOverlongLineIsAnsweredAndTheNextOneServed) {
    serve();
    transport->feedTooLong(100);
    transport->feed(request(1, "ping"));
    finish();
    const auto written = transport->messages();
    ASSERT_EQ(written.size(), 2u);
    // The request in an overlong line cannot be identified, so it is answered like unparsable
    // text, with a null id and -32700.
    EXPECT_EQ(written[0]["id"], nullptr);
    EXPECT_EQ(written[0]["error"]["code"], -32700);
    EXPECT_EQ(written[1], result(1, Json::object()));
}

TEST_P(ServerTest, EndOfInputReturnsPromptlyWhileAHandlerIgnoresItsStop) {
    std::latch started(1);
    // Shared with the handler because it is still waiting on this latch after serving has ended
    // and the server object has been destroyed.
    auto release = std::make_shared<std::latch>(1);
    serve({{"stuck", [&started, release](const Json&, const RequestContext&) -> HandlerResult {
                started.count_down();
                release->wait();
                // Ignores its stop token on purpose, so only the two 50 ms graces can let the
                // shutdown go on without it.
                return Json("finally");
            }}},
          {.endOfInputGrace = std::chrono::milliseconds(50), .shutdownGrace = std::chrono::milliseconds(50)});
    transport->feed(request(1, "stuck"));
    started.wait();

    const auto begin = std::chrono::steady_clock::now();
    finish();
    server.reset();
    // Two graces of 50 ms come to about 100 ms. The wide bound leaves room for a slow machine and
    // still catches a shutdown that waits for the handler.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));

    // The handler outlives the server object and still finishes safely.
    release->count_down();
    ASSERT_TRUE(transport->waitForLines(1));
    EXPECT_EQ(transport->messages(), std::vector<Json>{result(1, "finally")});
}

// A batch element still running when serving gives up on it is left out, as
// a single request would go unanswered; the answers of the others are written
// in the batch's array all the same, and the late element adds nothing.
TEST_P(ServerTest, ABatchCutOffAtTheEndOfServingWritesTheAnswersMade) {
    std::latch started(1);
    auto release = std::make_shared<std::latch>(1);
    auto finished = std::make_shared<std::latch>(1);
    server = std::make_unique<mcp::Server>(
        mcp::ServerInfo{"Test", "1.2.3"}, kCapabilities, logging::Logger("test"),
        mcp::ServerLimits{.endOfInputGrace = std::chrono::milliseconds(50), .shutdownGrace = std::chrono::milliseconds(50)});
    // Quick handlers are registered here by hand, before start, since serve() only takes ordinary
    // ones.
    server->registerQuickHandler("list", [](mcp::RequestParams&, const RequestContext& context) -> mcp::QuickOutcome {
        return mcp::QuickOutcome(std::in_place_type<HandlerResult>, Json{{"for", context.requestID()}});
    });
    server->registerHandler("stuck", [&started, release, finished](const Json&, const RequestContext&) -> HandlerResult {
        started.count_down();
        release->wait();
        finished->count_down();
        return Json("finally");
    });
    ASSERT_TRUE(server->start(transport));
    // Mixes the ways an element can end: 1 and 3 are answered, 2 is cut off, and the notification
    // runs a handler whose result is not written.
    transport->feed(batch({request(1, "list"), request(2, "stuck"), request(3, "ping"), notification("list")}));
    started.wait();

    finish();
    server.reset();
    // Compared without sorting: the quick handler and the ping are answered in the order of the
    // batch.
    const std::vector<Json> expected{Json::array({result(1, {{"for", 1}}), result(3, Json::object())})};
    EXPECT_EQ(transport->messages(), expected);

    release->count_down();
    // The handler counts this down just before it returns, so its late result is handed back only
    // after this wait. The pause below gives the server time to write that result if it wrongly
    // would.
    finished->wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a stray line
    EXPECT_EQ(transport->messages(), expected);
}

// Quick handlers answer on the reading thread, so they never wait behind busy
// workers; the work they leave runs on a worker, within the worker bound, and
// can be cancelled while it waits.
TEST_P(ServerTest, QuickHandlersAnswerAtOnceAndLeaveTheRestToWorkers) {
    Gate gate;
    std::latch blocking(1);
    std::atomic<int> running = 0;
    std::atomic<int> mostRunning = 0;
    std::atomic<int> deferredRuns = 0;
    // Called by both the ordinary handler and the deferred work, so mostRunning covers the two
    // kinds together and shows that they share one worker bound.
    auto occupy = [&] {
        const int now = ++running;
        int most = mostRunning;
        while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
        }
    };
    server = std::make_unique<mcp::Server>(mcp::ServerInfo{"Test", "1.2.3"}, kCapabilities, logging::Logger("test"),
                                           mcp::ServerLimits{.workerCount = 1});
    server->registerHandler("block", [&](const Json& params, const RequestContext& context) -> HandlerResult {
        occupy();
        blocking.count_down();
        const bool opened = gate.pass(context.stopToken());
        --running;
        if (!opened) return std::unexpected(HandlerError::cancellation());
        return params;
    });
    server->registerQuickHandler("list", [](mcp::RequestParams&, const RequestContext& context) -> mcp::QuickOutcome {
        // A quick call cannot be stopped: the thread that would read its cancellation is the one
        // running it.
        EXPECT_FALSE(context.stopToken().stop_possible());
        return mcp::QuickOutcome(std::in_place_type<HandlerResult>, Json{{"for", context.requestID()}});
    });
    server->registerQuickHandler("split", [&](mcp::RequestParams& given, const RequestContext&) -> mcp::QuickOutcome {
        // Takes the params out of the request, and the deferred work below captures its own copy,
        // because it runs after this handler has returned and its locals are gone.
        Json params = std::move(given).takeTree();
        if (params.contains("bad")) {
            return mcp::QuickOutcome(std::in_place_type<HandlerResult>, std::unexpect, HandlerError::rpc(-32602, "bad"));
        }
        // Returning work instead of a result leaves the request open; what the work returns later
        // becomes its answer.
        return mcp::DeferredWork([&, params](const RequestContext&) -> HandlerResult {
            occupy();
            ++deferredRuns;
            --running;
            return params;
        });
    });
    server->registerQuickHandler("throws", [](mcp::RequestParams&, const RequestContext&) -> mcp::QuickOutcome {
        throw std::runtime_error("bug");
    });
    // Deferred work that holds no function is answered with an internal error, like a handler that
    // throws, so the client is not left waiting.
    server->registerQuickHandler("no-work", [](mcp::RequestParams&, const RequestContext&) -> mcp::QuickOutcome {
        return mcp::DeferredWork();
    });
    ASSERT_TRUE(server->start(transport));
    transport->feed(request(1, "block", {{"n", 1}}));
    blocking.wait();
    // The one worker is busy: these two wait for it.
    transport->feed(request(2, "split", {{"n", 2}}));
    transport->feed(request(3, "split", {{"n", 3}}));
    // Request 3 is still queued behind the blocked worker, so its work must never run. The count
    // of deferred runs below checks this.
    transport->feed(cancellation(3));
    transport->feed(batch({request(4, "list"), request(5, "ping")}));
    transport->feed(request(6, "split", {{"bad", true}}));
    transport->feed(request(7, "throws"));
    transport->feed(request(8, "no-work"));
    // Four lines while the worker is still held: the batch as one, and requests 6, 7 and 8.
    // Requests 1 and 2 cannot be answered before the gate opens.
    ASSERT_TRUE(transport->waitForLines(4));
    EXPECT_EQ(sorted(transport->messages()),
              sorted({Json::array({result(4, {{"for", 4}}), result(5, Json::object())}), error(6, -32602, "bad"),
                      error(7, -32603, "Internal error"), error(8, -32603, "Internal error")}));

    gate.open();
    ASSERT_TRUE(transport->waitForLines(6));
    finish();
    const auto written = transport->messages();
    EXPECT_EQ(written.size(), 6u);
    // The first four lines were checked above, so the rest must be the two that needed the worker.
    // Their order is left open.
    EXPECT_EQ(sorted({written.begin() + 4, written.end()}), sorted({result(1, {{"n", 1}}), result(2, {{"n", 2}})}));
    EXPECT_EQ(deferredRuns, 1);
    EXPECT_EQ(mostRunning, 1);
}

// The end of input is no cancellation: requests running or queued then are
// answered when they finish within the grace, which is not waited out in full.
TEST_P(ServerTest, RequestsInFlightAtTheEndOfInputAreStillAnswered) {
    serve({{"settle", [](const Json& params, const RequestContext& context) -> HandlerResult {
                // Long enough for a stop to arrive, as it would to a call waiting on I/O.
                std::mutex mutex;
                std::condition_variable_any wakeup;
                std::unique_lock lock(mutex);
                // Ends after 300 ms or at a stop, whichever comes first. The check after it turns
                // a stop into a cancellation, so a server that stopped its handlers as soon as the
                // input ended would lose these answers.
                wakeup.wait_for(lock, context.stopToken(), std::chrono::milliseconds(300), [] { return false; });
                if (context.stopToken().stop_requested()) return std::unexpected(HandlerError::cancellation());
                return params;
            }}},
          {.workerCount = 1, .endOfInputGrace = std::chrono::seconds(20)});
    // One worker: the second waits in the queue while the first runs.
    transport->feed(request(1, "settle", {{"n", 1}}));
    transport->feed(request(2, "settle", {{"n", 2}}));
    const auto begin = std::chrono::steady_clock::now();
    finish();
    // One after the other the two calls take about 600 ms. Staying under 10 seconds, with a grace
    // of 20, shows that the server returns once the work is done.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_EQ(sorted(transport->messages()), sorted({result(1, {{"n", 1}}), result(2, {{"n", 2}})}));
}

TEST(ServerStart, FailsWhenTheTransportCannotOpen) {
    auto transport = std::make_shared<MemoryTransport>();
    transport->failOpen("input descriptor 0 is not open");
    mcp::Server server({"Test", "1"}, kCapabilities, logging::Logger("test"));
    auto started = server.start(transport);
    ASSERT_FALSE(started);
    // The transport's own message reaches the caller unchanged, so the reason for the failed start
    // can be shown as it is.
    EXPECT_EQ(started.error(), "input descriptor 0 is not open");
    server.waitUntilCompleted();  // returns at once: nothing was served
}

TEST(ServerStart, CannotStartTwice) {
    auto transport = std::make_shared<MemoryTransport>();
    mcp::Server server({"Test", "1"}, kCapabilities, logging::Logger("test"));
    ASSERT_TRUE(server.start(transport));
    // The second start is refused although the transport is the same one. The first run goes on,
    // so the input still has to be ended before the wait can return.
    EXPECT_FALSE(server.start(transport));
    transport->endInput();
    server.waitUntilCompleted();
}

}  // namespace
