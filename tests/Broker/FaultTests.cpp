// Fault modes that tests of clients switch on.
#include <gtest/gtest.h>

#include "tests/common/BrokerHarness.hpp"

namespace vantora::testsupport {
namespace {

// Turns fault specifications into a plan. It throws on a bad one because gtest's fatal assertions
// cannot be used in a function that returns a value; gtest reports the exception as a failure.
broker::FaultPlan plan(std::vector<std::string> specs) {
    auto parsed = broker::FaultPlan::parse(specs);
    if (!parsed) throw std::runtime_error(parsed.error());
    return *parsed;
}

std::uint32_t declaredLength(const Bytes& bytes) {
    // The length is big-endian: 00 10 00 01 gives 1,048,577. The first byte is widened to unsigned
    // before its shift by 24, which could otherwise reach the sign bit of an int. Fewer than four
    // bytes count as length 0.
    return bytes.size() < 4 ? 0 : (std::uint32_t(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
}

// Reads one complete frame, a four-byte length followed by JSON, and gives nothing if the frame or
// the response in it is malformed.
std::optional<ipc::BrokerResponse> decodeFrame(const Bytes& bytes) {
    // The size test comes first, since size() - 4 would wrap around on a shorter buffer.
    if (bytes.size() < 4 || declaredLength(bytes) != bytes.size() - 4) return std::nullopt;
    // The last argument turns exceptions off: bad JSON yields a discarded value, which is passed
    // on to the decoder.
    auto json = ipc::Json::parse(bytes.begin() + 4, bytes.end(), nullptr, false);
    auto response = ipc::fromJson<ipc::BrokerResponse>(json);
    return response ? std::optional(*response) : std::nullopt;
}

// A mode with "@n" applies to request n alone; one without it applies to each request asked about
// here.
TEST(FaultPlan, ParsesModesAndPicksTheRequestsTheyApplyTo) {
    broker::FaultPlan faults = plan({"close@2", "slow=250", "garbage@3", "refuse-accept"});
    EXPECT_TRUE(faults.refusesAccept());
    using Kind = broker::Fault::Kind;
    // Lists the kinds for request n in the order the plan returns them, so the comparisons below
    // check order too.
    auto kinds = [&](std::uint64_t n) {
        std::vector<Kind> out;
        for (const auto& fault : faults.forRequest(n)) out.push_back(fault.kind);
        return out;
    };
    EXPECT_EQ(kinds(1), std::vector<Kind>{Kind::slow});
    // The order follows the command line: "close@2" was given before "slow", and "garbage@3" after
    // it.
    EXPECT_EQ(kinds(2), (std::vector<Kind>{Kind::close, Kind::slow}));
    EXPECT_EQ(kinds(3), (std::vector<Kind>{Kind::slow, Kind::garbage}));
    EXPECT_EQ(faults.forRequest(1).front().delay, 250ms);
    EXPECT_FALSE(plan({}).refusesAccept());
    // Requests are counted from 1, so 0 is refused. A delay is a bare non-negative number of
    // milliseconds without a unit, and names are case-sensitive.
    for (std::string bad : {"explode", "close@", "close@0", "close@x", "slow=", "slow=-5", "slow=1s", "Close"}) {
        EXPECT_FALSE(broker::FaultPlan::parse(std::vector{bad})) << bad;
    }
}

// Checks the planned bytes, delay and closing flag without a socket, so a mistake in a mode shows
// up apart from any transport problem.
TEST(FaultPlan, EachModeAltersTheDeliveryAsNamed) {
    const UUID id = UUID::random();
    const ipc::BrokerResponse answer = ipc::BrokerResponse::success(id, ipc::PongResult{});
    const ipc::BrokerResponse refusal = ipc::BrokerResponse::failure(id, {ipc::BrokerErrorCode::sessionNotFound, "no"});
    // Plans for request 1, to which specifications without "@n" apply.
    auto deliver = [](const ipc::BrokerResponse& response, std::vector<std::string> specs) {
        return broker::planDelivery(response, plan(std::move(specs)).forRequest(1));
    };

    // The delivery without faults is the yardstick for the truncated and slow ones below.
    broker::Delivery normal = deliver(answer, {});
    EXPECT_EQ(decodeFrame(normal.bytes), answer);
    EXPECT_FALSE(normal.closeAfter);

    broker::Delivery close = deliver(answer, {"close"});
    EXPECT_TRUE(close.bytes.empty());
    EXPECT_TRUE(close.closeAfter);

    auto wrong = decodeFrame(deliver(answer, {"wrong-id"}).bytes);
    ASSERT_TRUE(wrong);
    EXPECT_NE(wrong->requestID, id);
    // Only the identifier is wrong; the result stays intact, so a client can reject the reply by
    // its identifier alone.
    EXPECT_EQ(wrong->result, answer.result);

    broker::Delivery oversized = deliver(answer, {"oversized"});
    // Just the header is sent. It announces one byte more than 1 MiB (1,048,576 + 1), and no
    // payload follows.
    EXPECT_EQ(oversized.bytes.size(), 4u);
    EXPECT_EQ(declaredLength(oversized.bytes), 1'048'577u);
    EXPECT_TRUE(oversized.closeAfter);

    broker::Delivery truncated = deliver(answer, {"truncated"});
    // The first half of the normal frame, rounded down, with the header still declaring the full
    // length.
    EXPECT_EQ(truncated.bytes.size(), normal.bytes.size() / 2);
    EXPECT_TRUE(std::equal(truncated.bytes.begin(), truncated.bytes.end(), normal.bytes.begin()));
    EXPECT_TRUE(truncated.closeAfter);

    // Delays of repeated slow faults add up, 40 + 60 = 100 ms, and the bytes are untouched.
    broker::Delivery slow = deliver(answer, {"slow=40", "slow=60"});
    EXPECT_EQ(slow.delay, 100ms);
    EXPECT_EQ(slow.bytes, normal.bytes);

    // Starts from a success and from a refusal, because the mode has to supply whichever half is
    // absent.
    for (const ipc::BrokerResponse& response : {answer, refusal}) {
        auto both = decodeFrame(deliver(response, {"both"}).bytes);
        ASSERT_TRUE(both);
        EXPECT_TRUE(both->result && both->error);
        EXPECT_EQ(both->requestID, id);
    }

    Bytes garbage = deliver(answer, {"garbage"}).bytes;
    // The header is correct and the payload is not JSON, so a client fails at decoding and not at
    // framing.
    EXPECT_EQ(declaredLength(garbage), garbage.size() - 4);
    EXPECT_TRUE(ipc::Json::parse(garbage.begin() + 4, garbage.end(), nullptr, false).is_discarded());
}

// Sends one ping to a broker with one fault and lets the case judge what arrives on the client's
// side.
TEST(FaultModes, ReachTheClientOverTheSocket) {
    struct Case {
        std::string fault;
        std::function<void(BrokerConnection&, const ipc::BrokerRequest&)> check;
    } cases[] = {
        {"close",
         [](BrokerConnection& c, const ipc::BrokerRequest&) {
             EXPECT_TRUE(c.readUntilClosed().empty());
             EXPECT_TRUE(c.closedByPeer());
         }},
        {"wrong-id",
         [](BrokerConnection& c, const ipc::BrokerRequest& r) {
             auto response = c.readResponse();
             ASSERT_TRUE(response);
             EXPECT_NE(response->requestID, r.requestID);
         }},
        {"oversized",
         [](BrokerConnection& c, const ipc::BrokerRequest&) {
             EXPECT_FALSE(c.readFrame()) << "a reader with the 1 MiB limit refuses the header";
         }},
        {"truncated",
         [](BrokerConnection& c, const ipc::BrokerRequest&) {
             EXPECT_FALSE(c.readFrame());
             EXPECT_TRUE(c.closedByPeer());
             // More than four bytes arrived, so the client got past the header and was cut off
             // inside the payload.
             EXPECT_GT(c.pendingBytes(), 4);
         }},
        {"both",
         [](BrokerConnection& c, const ipc::BrokerRequest&) {
             auto response = c.readResponse();
             ASSERT_TRUE(response);
             EXPECT_TRUE(response->result && response->error);
         }},
        {"garbage",
         [](BrokerConnection& c, const ipc::BrokerRequest&) {
             auto payload = c.readFrame();
             ASSERT_TRUE(payload);
             EXPECT_TRUE(ipc::Json::parse(payload->begin(), payload->end(), nullptr, false).is_discarded());
         }},
        {"slow=300",
         [](BrokerConnection& c, const ipc::BrokerRequest& r) {
             auto started = std::chrono::steady_clock::now();
             // A wait of 150 ms ends before the 300 ms delay. The read that follows must still get
             // the whole reply on the same connection.
             EXPECT_FALSE(c.readFrame(150ms)) << "nothing yet";
             auto response = c.readResponse();
             ASSERT_TRUE(response);
             EXPECT_EQ(response->requestID, r.requestID);
             // The clock starts after the request was sent, so part of the 300 ms may already be
             // over. The bound of 250 ms allows for that.
             EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
         }},
    };
    for (const Case& c : cases) {
        // Names the fault in failures raised inside the lambdas. A fatal assertion there leaves
        // just the lambda, and the loop goes on.
        SCOPED_TRACE(c.fault);
        TemporaryDirectory home;
        // A broker of its own for each case, so neither a closed connection nor the request count
        // carries over.
        InProcessBroker broker(home.path(), plan({c.fault}));
        BrokerConnection connection(broker.descriptor().socketPath);
        ipc::BrokerRequest request = broker.request(ipc::PingOperation{});
        ASSERT_TRUE(connection.send(request));
        c.check(connection, request);
    }
}

// Request 1 is answered, request 2 closes the connection, and the third ping needs a new one. The
// fault ends a connection, not the broker.
TEST(FaultModes, AnNthRequestFaultLeavesTheOthersAlone) {
    TemporaryDirectory home;
    InProcessBroker broker(home.path(), plan({"close@2"}));
    BrokerConnection first(broker.descriptor().socketPath);
    EXPECT_TRUE(first.exchange(broker.request(ipc::PingOperation{})));
    EXPECT_FALSE(first.exchange(broker.request(ipc::PingOperation{})));
    EXPECT_TRUE(first.closedByPeer());
    BrokerConnection second(broker.descriptor().socketPath);
    EXPECT_TRUE(second.exchange(broker.request(ipc::PingOperation{})));
}

TEST(FaultModes, RefuseAcceptLeavesConnectionsQueuedUnanswered) {
    TemporaryDirectory home;
    InProcessBroker broker(home.path(), plan({"refuse-accept"}));
    BrokerConnection queued(broker.descriptor().socketPath);
    // The kernel completes the connection from the listen backlog before the broker accepts it.
    // Connecting and sending therefore succeed, and the client can notice the fault only by
    // waiting.
    ASSERT_TRUE(queued.connected()) << "the backlog takes the first connection";
    ASSERT_TRUE(queued.send(broker.request(ipc::PingOperation{})));
    EXPECT_FALSE(queued.readFrame(500ms));
    EXPECT_FALSE(queued.closedByPeer());
}

// The option may be repeated, and its values form one plan: request 1 gets a wrong identifier and
// request 2 a delay.
TEST(FaultModes, AreSwitchedOnFromTheCommandLine) {
    TemporaryDirectory home;
    BrokerProcess process(home.path(), {"--fault", "wrong-id@1", "--fault", "slow=200@2"});
    auto descriptor = process.waitForDescriptor();
    ASSERT_TRUE(descriptor);
    BrokerConnection connection(descriptor->socketPath);
    // The deadline is computed at the call, so the second request has its full five seconds
    // whatever the first exchange took.
    auto request = [&] { return makeRequest(ipc::PingOperation{}, descriptor->sessionToken, Clock::now() + 5s); };

    ipc::BrokerRequest first = request();
    auto wrong = connection.exchange(first);
    ASSERT_TRUE(wrong);
    EXPECT_NE(wrong->requestID, first.requestID);

    // Taken before the request is sent, so the full 200 ms can be demanded below.
    auto started = std::chrono::steady_clock::now();
    ipc::BrokerRequest second = request();
    auto slow = connection.exchange(second);
    ASSERT_TRUE(slow);
    EXPECT_EQ(slow->requestID, second.requestID);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(process.terminate(), 0);
}

}  // namespace
}  // namespace vantora::testsupport
