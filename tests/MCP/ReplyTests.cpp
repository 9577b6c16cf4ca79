// How answers are made and written: results given as ready JSON text, failures
// while making or writing an answer, and the bound on a batch's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "MCP/JsonRpc.hpp"
#include "MCP/Reply.hpp"
#include "MCP/Server.hpp"
#include "common/JsonRpcLines.hpp"
#include "common/MemoryTransport.hpp"

using namespace vantora;
using mcp::HandlerResult;
using mcp::Json;
using mcp::RequestContext;
using testsupport::MemoryTransport;
using testsupport::request;
using testsupport::batch;

// Stands in for a process short of memory: while armed, an allocation larger
// than the limit fails as it would under an address-space limit.
namespace {
std::atomic<std::size_t> gLargestAllocation{SIZE_MAX};
}

// The pairs below are malloc and free on both sides, which GCC cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (size > gLargestAllocation.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

// Lifts the limit when the test ends, whatever happened.
struct AllocationLimitLifted {
    ~AllocationLimitLifted() { gLargestAllocation = SIZE_MAX; }
};

// A JSON string of n letters, as ready result text.
mcp::ResultText quotedLetters(std::size_t n) {
    std::string text(n + 2, 'x');
    text.front() = text.back() = '"';
    return mcp::ResultText(std::move(text));
}

// A transport whose writes need memory that is not there: a line longer
// than the limit fails as joining it would.
class StarvedTransport final : public mcp::Transport {
public:
    explicit StarvedTransport(std::size_t longestLine) : longestLine_(longestLine) {}
    std::optional<std::string> open() override { return inner.open(); }
    mcp::ReadOutcome readLine() override { return inner.readLine(); }
    bool writeLine(std::string_view line) override {
        if (line.size() > longestLine_) throw std::bad_alloc();
        return inner.writeLine(line);
    }

    MemoryTransport inner;

private:
    std::size_t longestLine_;
};

class Answers : public ::testing::Test {
protected:
    void serve(std::shared_ptr<mcp::Transport> transport, mcp::ServerLimits limits = {}) {
        server = std::make_unique<mcp::Server>(mcp::ServerInfo{"Test", "1.0"}, Json::object(), logging::Logger("test"),
                                               limits);
        for (const auto& [method, handler] : handlers) server->registerHandler(method, handler);
        ASSERT_TRUE(server->start(std::move(transport)));
    }
    void finish(MemoryTransport& transport) {
        transport.endInput();
        server->waitUntilCompleted();
    }

    std::map<std::string, mcp::RequestHandler> handlers;
    std::unique_ptr<mcp::Server> server;
};

}  // namespace

// The same result, given as a value or as ready text, makes the same line.
TEST_F(Answers, ResultTextIsWrittenInsideTheEnvelopeAsTheLibraryWouldWriteIt) {
    const Json value{{"contents", Json::array({{{"text", "caf\xC3\xA9 \"\x01\""}, {"uri", "u"}}})}, {"n", 1}};
    handlers["as-text"] = [&](const Json&, const RequestContext&) -> HandlerResult {
        return mcp::ResultText(mcp::jsonrpc::serialize(value));
    };
    auto transport = std::make_shared<MemoryTransport>();
    serve(transport, {.workerCount = 1});
    const std::vector<Json> ids{7, "a\"b\\c", -1};
    for (const Json& id : ids) transport->feed(request(id, "as-text"));
    transport->feed(batch({request(8, "as-text"), request(9, "as-text")}));
    ASSERT_TRUE(transport->waitForLines(ids.size() + 1));
    finish(*transport);

    const auto lines = transport->writtenLines();
    for (const Json& id : ids) {
        const std::string expected = mcp::jsonrpc::serialize(mcp::jsonrpc::result(id, value));
        EXPECT_NE(std::ranges::find(lines, expected), lines.end()) << expected;
    }
    const std::string eight = mcp::jsonrpc::serialize(mcp::jsonrpc::result(8, value));
    const std::string nine = mcp::jsonrpc::serialize(mcp::jsonrpc::result(9, value));
    EXPECT_TRUE(lines.back() == "[" + eight + "," + nine + "]" || lines.back() == "[" + nine + "," + eight + "]")
        << lines.back();
}

// Members added to ready text (the stateless revision's envelope fields)
// land inside its object, an empty one included.
TEST_F(Answers, MembersAddedToResultTextJoinItsObject) {
    const Json stateless{{"_meta", {{"io.modelcontextprotocol/serverInfo", {{"name", "Test"}, {"version", "1.0"}}}}},
                         {"resultType", "complete"}};
    const std::vector<Json> cases{Json::object(), Json{{"contents", Json::array({1, 2})}}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        handlers["case" + std::to_string(i)] = [value = cases[i]](const Json&, const RequestContext&) -> HandlerResult {
            return mcp::ResultText(mcp::jsonrpc::serialize(value));
        };
    }
    auto transport = std::make_shared<MemoryTransport>();
    serve(transport, {.workerCount = 1});
    const Json meta{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                    {"io.modelcontextprotocol/clientCapabilities", Json::object()}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        transport->feed(request(static_cast<int>(i), "case" + std::to_string(i), {{"_meta", meta}}));
    }
    ASSERT_TRUE(transport->waitForLines(cases.size()));
    finish(*transport);

    for (const std::string& line : transport->writtenLines()) {
        const Json answer = Json::parse(line);
        Json expected = cases.at(answer.at("id").get<std::size_t>());
        expected.update(stateless);
        EXPECT_EQ(answer.at("result"), expected) << line;
    }
}

// Memory running out while an answer is made (its text) or written (the
// transport) fails that request alone: it is answered with an internal error
// and the next request is served.
TEST_F(Answers, AnAnswerThatCannotBeMadeOrWrittenBecomesAnInternalError) {
    constexpr std::size_t kLimit = 1 << 20;
    const AllocationLimitLifted lifted;
    handlers["large"] = [&](const Json&, const RequestContext&) -> HandlerResult {
        Json text = std::string(4 * kLimit, '\x01');  // six times as long once escaped
        gLargestAllocation = kLimit;
        return text;
    };
    handlers["large-text"] = [](const Json&, const RequestContext&) -> HandlerResult {
        return quotedLetters(4 * kLimit);
    };
    const Json internalError{{"code", -32603}, {"message", "Internal error"}};
    auto failed = [&](int id) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", internalError}}; };
    auto pong = [](int id) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}}; };
    for (const std::string method : {"large", "large-text"}) {
        SCOPED_TRACE(method);
        auto transport = std::make_shared<StarvedTransport>(kLimit);
        serve(transport, {.workerCount = 1});
        transport->inner.feed(request(1, method));
        transport->inner.feed(request(2, "ping"));
        ASSERT_TRUE(transport->inner.waitForLines(2));
        gLargestAllocation = SIZE_MAX;
        transport->inner.feed(batch({request(3, method), request(4, "ping")}));
        ASSERT_TRUE(transport->inner.waitForLines(3));
        gLargestAllocation = SIZE_MAX;
        finish(transport->inner);

        const auto messages = transport->inner.messages();
        ASSERT_EQ(messages.size(), 3u);
        EXPECT_NE(std::ranges::find(messages, failed(1)), messages.end());
        EXPECT_NE(std::ranges::find(messages, pong(2)), messages.end());
        // Within a batch an answer that cannot be made is replaced alone; when
        // the batch's line cannot be written, every request in it fails.
        const Json& batchAnswer = messages.back();
        ASSERT_TRUE(batchAnswer.is_array());
        const Json expected = method == "large" ? Json::array({failed(3), pong(4)}) : Json::array({failed(3), failed(4)});
        EXPECT_TRUE(batchAnswer == expected || batchAnswer == Json::array({expected[1], expected[0]})) << batchAnswer;
    }
}

// A batch's answers are held until its last element settles; past the budget
// the remaining answers are errors instead of more held text.
TEST_F(Answers, ABatchHoldsNoMoreThanItsBudgetOfAnswers) {
    constexpr std::size_t kBudget = mcp::detail::Batch::kBatchAnswerBudget;
    constexpr std::size_t kAnswerBytes = kBudget / 16;
    handlers["large"] = [](const Json&, const RequestContext&) -> HandlerResult {
        return quotedLetters(kAnswerBytes);
    };
    auto transport = std::make_shared<MemoryTransport>();
    serve(transport);
    std::vector<std::string> elements;
    for (int id = 0; id < 40; ++id) elements.push_back(request(id, id == 20 ? "ping" : "large"));
    transport->feed(batch(elements));
    ASSERT_TRUE(transport->waitForLines(1));
    finish(*transport);

    const std::string line = transport->writtenLines().at(0);
    EXPECT_LE(line.size(), kBudget + 40 * 200);
    const Json answers = Json::parse(line);
    ASSERT_EQ(answers.size(), 40u);
    std::size_t results = 0;
    std::size_t refused = 0;
    for (const Json& answer : answers) {
        if (answer.contains("result")) {
            ++results;
        } else {
            EXPECT_EQ(answer.at("error"),
                      (Json{{"code", -32603}, {"message", "Internal error"}, {"data", "batch answer too large"}}));
            ++refused;
        }
    }
    EXPECT_EQ(results, 15u + 1u);  // fifteen fit, and the ping fits whenever it comes
    EXPECT_GT(refused, 0u);
}
