// The broker process and socket: descriptor, signals, request checks,
// connections.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Broker/Crypto.hpp"
#include "tests/common/BrokerHarness.hpp"

namespace vantora::testsupport {
namespace {

using ipc::BrokerErrorCode;

// lstat reports on the path itself, so a symbolic link put in place of a file shows up as a link
// and not as its target. If the call fails, the zeroed struct gives mode 0, and comparisons with
// 0600 or 0700 fail as well.
mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
}

class BrokerProcessSignals : public ::testing::TestWithParam<int> {};

// The directory object is declared before the broker, so it is destroyed after it and the process
// does not lose its files while it still runs. The base lies two levels below the temporary
// directory, which makes the broker create a parent too.
TEST_P(BrokerProcessSignals, WritesAPrivateDescriptorServesAndCleansUpOnSignal) {
    TemporaryDirectory home;
    fs::path base = home.path() / "Vantora" / "MCP";
    BrokerProcess broker(base);
    auto descriptor = broker.waitForDescriptor();
    ASSERT_TRUE(descriptor);

    // The mask drops the file type and keeps the nine permission bits with setuid, setgid and
    // sticky, so a stray special bit fails the comparison too.
    EXPECT_EQ(modeOf(broker.descriptorPath()) & 07777, 0600u);
    EXPECT_EQ(modeOf(base) & 07777, 0700u);
    EXPECT_EQ(modeOf(base.parent_path()) & 07777, 0700u) << "parents it creates are private too";
    EXPECT_EQ(descriptor->protocolVersion, 1);
    EXPECT_EQ(descriptor->guiPID, broker.pid());
    EXPECT_EQ(descriptor->socketPath, (base / "broker.sock").string());
    // The unmasked mode is passed here because the file type sits in the bits that 07777 would
    // remove.
    EXPECT_TRUE(S_ISSOCK(modeOf(descriptor->socketPath)));
    EXPECT_EQ(descriptor->sessionToken.size(), 64u) << "32 random bytes as hex";
    // The expiry was fixed a little before this moment, so the remaining time is just under twelve
    // hours. The minute of slack covers a slow start, while the upper bound needs none.
    auto lifetime = descriptor->expiresAt - Clock::now();
    EXPECT_GT(lifetime, 12h - 1min);
    EXPECT_LE(lifetime, 12h);
    // A value returned by validate is an objection, so false means that a client applying these
    // checks accepts the descriptor.
    EXPECT_FALSE(ipc::BrokerDescriptorValidation::validate(*descriptor, ::getuid(), modeOf(broker.descriptorPath()), ::getuid(),
                                                           1, true, Clock::now()));

    BrokerConnection connection(descriptor->socketPath);
    auto pong = connection.exchange(makeRequest(ipc::PingOperation{}, descriptor->sessionToken, Clock::now() + 5s));
    ASSERT_TRUE(pong && pong->result);
    EXPECT_TRUE(std::holds_alternative<ipc::PongResult>(*pong->result));

    // The parsed descriptor is still held in memory, so its socket path can be looked up after the
    // file that named it has gone.
    EXPECT_EQ(broker.terminate(GetParam()), 0);
    EXPECT_FALSE(fs::exists(broker.descriptorPath()));
    EXPECT_FALSE(fs::exists(descriptor->socketPath));
}

// Runs the test once for each signal, each time with its own directory and process. A further stop
// signal added here has to meet the same clean-up demands.
INSTANTIATE_TEST_SUITE_P(StopSignals, BrokerProcessSignals, ::testing::Values(SIGTERM, SIGINT));

TEST(BrokerProcess, RefusesBadCommandLinesAndFixtures) {
    TemporaryDirectory home;
    fs::path broken = home.path() / "broken.json";
    // The text is well-formed JSON, so it has to be refused for its content and not its syntax.
    // The unnamed stream is destroyed at the end of the statement, which flushes the file before a
    // broker reads it.
    std::ofstream(broken) << R"({"display": {"width": 10, "height": 10}})";
    // Two exit statuses are told apart: 1 for an unusable fixture or fault description, 2 for an
    // unknown option or a bad retention. The retention rows try a zero amount, a number without a
    // unit and the unit w.
    struct Case {
        std::vector<std::string> arguments;
        int exitStatus;
    } cases[] = {
        {{"--desktop", broken.string()}, 1},
        {{"--fault", "explode"}, 1},
        {{"--fault", "slow=soon"}, 1},
        {{"--fault", "close@0"}, 1},
        {{"--unknown", "x"}, 2},
        {{"--retention", "0d"}, 2},
        {{"--retention", "36"}, 2},
        {{"--retention", "2w"}, 2},
    };
    // The cases share one base directory, so a descriptor left behind by one refused start would
    // also fail the cases after it.
    for (const Case& c : cases) {
        BrokerProcess broker(home.path() / "base", c.arguments);
        EXPECT_EQ(broker.waitForExit(), c.exitStatus) << c.arguments.front() << " " << c.arguments.back();
        EXPECT_FALSE(fs::exists(broker.descriptorPath()));
    }
}

TEST(BrokerServer, PutsTheSocketInAPrivateDirectoryWhenTheBasePathIsTooLong) {
    TemporaryDirectory home;
    // A Unix socket address holds its path in a short fixed array. The 110-character name alone
    // exceeds it, so broker.sock cannot be bound under this base.
    fs::path base = home.path() / std::string(110, 'b');
    // Declared outside the block, so the path outlives the broker and its removal can be checked.
    fs::path socketDirectory;
    {
        InProcessBroker broker(base);
        fs::path socket = broker.descriptor().socketPath;
        socketDirectory = socket.parent_path();
        // With its terminating NUL a path of 103 bytes takes 104, which fits the socket address on
        // macOS and on Linux.
        EXPECT_LE(socket.native().size(), 103u);
        EXPECT_NE(socketDirectory, base);
        EXPECT_EQ(modeOf(socketDirectory) & 07777, 0700u);
        BrokerConnection connection(socket);
        auto pong = connection.exchange(broker.request(ipc::PingOperation{}));
        ASSERT_TRUE(pong && pong->result);
    }
    // Leaving the block destroyed the connection first and then the broker, which has to remove
    // the substitute directory and not just the socket in it.
    EXPECT_FALSE(fs::exists(socketDirectory));
    EXPECT_FALSE(fs::exists(base / "broker.json"));
}

// ------------------------------------------------------------ request checks

TEST(BrokerRequestChecks, RefuseWithTheDocumentedCodeInOrder) {
    // Rows with two faults pin the order of the checks. A bad token together with version 2
    // answers unauthorized, and version 2 together with a past deadline answers
    // protocolVersionMismatch. So the token comes before the version and the version before the
    // deadline.
    ServiceHarness harness;
    // A function and not a stored request, so each variant starts from a fresh one whose deadline
    // is five seconds ahead on the harness's clock.
    auto valid = [&] { return makeRequest(ipc::PingOperation{}, std::string(ServiceHarness::kToken), harness.clock().now() + 5s); };
    const UUID known = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

    // answeredID is the id the refusal must carry: the request's own if it could be read,
    // otherwise the fixed unknownRequestID.
    struct Case {
        std::string name;
        std::string payload;
        BrokerErrorCode code;
        UUID answeredID;
    };
    std::vector<Case> cases;
    cases.push_back({"not JSON", "{\"requestID\": ", BrokerErrorCode::malformedRequest, ipc::BrokerResponse::unknownRequestID});
    // A million open brackets would exhaust the stack of a parser that recurses once per level.
    // The request must end in an ordinary refusal instead.
    cases.push_back({"deeply nested", std::string(1'000'000, '['), BrokerErrorCode::malformedRequest,
                     ipc::BrokerResponse::unknownRequestID});
    {
        // Without its operation the object is no request, yet its id can still be read and has to
        // be echoed. The second row spoils the id as well, and the answer falls back to
        // unknownRequestID.
        ipc::Json json = toJson(valid());
        json["requestID"] = known.uppercaseString();
        json.erase("operation");
        cases.push_back({"no operation, readable id", json.dump(), BrokerErrorCode::malformedRequest, known});
        json["requestID"] = "not-a-uuid";
        cases.push_back({"no operation, unreadable id", json.dump(), BrokerErrorCode::malformedRequest,
                         ipc::BrokerResponse::unknownRequestID});
    }
    // Sets the known id before applying the change, so the loop below can tell an echoed id from a
    // substituted one.
    auto variant = [&](auto change) {
        ipc::BrokerRequest request = valid();
        request.requestID = known;
        change(request);
        return toJson(request).dump();
    };
    std::string wrongToken(ServiceHarness::kToken);
    // The harness's token must not itself end in 0, or this row would send the right token.
    wrongToken.back() = '0';
    cases.push_back({"token differs in its last character", variant([&](auto& r) { r.sessionToken = wrongToken; }),
                     BrokerErrorCode::unauthorized, known});
    cases.push_back({"token prefix", variant([&](auto& r) { r.sessionToken = r.sessionToken.substr(0, 10); }),
                     BrokerErrorCode::unauthorized, known});
    cases.push_back({"empty token and wrong version",
                     variant([&](auto& r) { r.sessionToken.clear(), r.protocolVersion = 2; }), BrokerErrorCode::unauthorized, known});
    cases.push_back({"version 2", variant([&](auto& r) { r.protocolVersion = 2; }), BrokerErrorCode::protocolVersionMismatch, known});
    cases.push_back({"version 2 and past deadline",
                     variant([&](auto& r) { r.protocolVersion = 2, r.deadline = harness.clock().now() - 1s; }),
                     BrokerErrorCode::protocolVersionMismatch, known});
    // There is no grace period: one millisecond past the deadline is already too late.
    cases.push_back({"deadline just passed", variant([&](auto& r) { r.deadline = harness.clock().now() - 1ms; }),
                     BrokerErrorCode::deadlineExceeded, known});
    // The NUL is appended as a counted string because a plain literal would end at it. The leading
    // part is a complete request with a readable id, but the payload as a whole is malformed and
    // so the id is not used.
    cases.push_back({"valid request, then a NUL byte and more", variant([](auto&) {}) + std::string(1, '\0') + "x",
                     BrokerErrorCode::malformedRequest, ipc::BrokerResponse::unknownRequestID});

    for (const Case& c : cases) {
        ipc::BrokerResponse response = harness.service().handle(asBytes(c.payload));
        ASSERT_TRUE(response.error) << c.name;
        EXPECT_FALSE(response.result) << c.name;
        EXPECT_EQ(response.error->code, c.code) << c.name;
        EXPECT_EQ(response.requestID, c.answeredID) << c.name;
        // A refusal's message may reach logs or other programs, so it must not repeat the session
        // token.
        EXPECT_EQ(response.error->message.find(ServiceHarness::kToken), std::string::npos) << c.name;
    }
}

// The last two cases matter most: a loop bounded by the shorter input would accept "abc" for
// "abcd", and an empty token for anything.
TEST(BrokerRequestChecks, TokenComparisonNeedsEqualLengthAndBytes) {
    EXPECT_TRUE(broker::crypto::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(broker::crypto::constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(broker::crypto::constantTimeEquals("abc", "abcd"));
    EXPECT_FALSE(broker::crypto::constantTimeEquals("", "a"));
}

// ------------------------------------------------------------ connections

TEST(BrokerConnections, AnswerPipelinedRequestsInOrder) {
    TemporaryDirectory home;
    InProcessBroker broker(home.path());
    BrokerConnection connection(broker.descriptor().socketPath);
    ipc::BrokerRequest first = broker.request(ipc::PingOperation{});
    ipc::BrokerRequest second = broker.request(ipc::PermissionsStatusOperation{});
    // Both frames go out in one write, so the second may already be in the server's buffer while
    // the first is handled. A server that dropped surplus bytes would leave the second read
    // without an answer.
    Bytes both = ipc::IPCFraming::encode(asBytes(toJson(first).dump()));
    Bytes secondFrame = ipc::IPCFraming::encode(asBytes(toJson(second).dump()));
    both.insert(both.end(), secondFrame.begin(), secondFrame.end());
    ASSERT_TRUE(connection.sendBytes(both));

    auto a = connection.readResponse();
    auto b = connection.readResponse();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->requestID, first.requestID);
    EXPECT_EQ(b->requestID, second.requestID);
    EXPECT_TRUE(std::holds_alternative<ipc::PermissionsStatusDTO>(*b->result));
}

TEST(BrokerConnections, AnOversizedRequestFrameClosesOnlyItsConnection) {
    TemporaryDirectory home;
    InProcessBroker broker(home.path());
    BrokerConnection bad(broker.descriptor().socketPath);
    // Opened before the bad header is sent, to show that a connection already in place survives
    // the other's closing.
    BrokerConnection good(broker.descriptor().socketPath);

    // The length is big-endian: 0x00100001 is 1,048,576 + 1. No body follows, so the server has to
    // refuse on the header alone, and it closes without sending an answer.
    const std::uint8_t header[] = {0x00, 0x10, 0x00, 0x01};  // 1,048,577
    ASSERT_TRUE(bad.sendBytes(header));
    EXPECT_TRUE(bad.readUntilClosed().empty());
    EXPECT_TRUE(bad.closedByPeer());

    auto pong = good.exchange(broker.request(ipc::PingOperation{}));
    ASSERT_TRUE(pong && pong->result);
}

TEST(BrokerConnections, ServeOneConnectionWhileAnotherWaits) {
    TemporaryDirectory home;
    InProcessBroker broker(home.path());
    BrokerConnection waiting(broker.descriptor().socketPath);
    BrokerConnection other(broker.descriptor().socketPath);

    auto begun = waiting.exchange(broker.request(ipc::DocumentationSessionBeginRequest{
        "com.example.ledger", "tour", ipc::DocumentationSessionMode::readOnly, std::nullopt, ipc::IPCRedactionStyle::solid, 600, 5,
        false}));
    ASSERT_TRUE(begun && begun->result);
    std::string session = std::get<ipc::DocumentationSessionDTO>(*begun->result).sessionID;
    // Nothing in the tree has this role, so the wait lasts its full 3000 ms. The ping must return
    // within one second, which a server handling one request at a time could not manage.
    ipc::WaitForUIRequest wait{session, ipc::WaitPredicateKind::elementAppears, "AXNothing", std::nullopt, std::nullopt,
                               std::nullopt, 3000};
    ASSERT_TRUE(waiting.send(broker.request(wait)));

    auto started = std::chrono::steady_clock::now();
    auto pong = other.exchange(broker.request(ipc::PingOperation{}));
    ASSERT_TRUE(pong && pong->result);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

    auto waited = waiting.readResponse();
    ASSERT_TRUE(waited && waited->result);
    EXPECT_TRUE(std::get<ipc::UIWaitResultDTO>(*waited->result).timedOut);
}

TEST(BrokerConnections, IdleAndTricklingConnectionsDoNotKeepARealClientWaiting) {
    TemporaryDirectory home;
    InProcessBroker broker({.baseDirectory = home.path(), .desktop = sampleDesktop(), .frameArrivalLimit = 1500ms, .backend = simulatedDesktop()});
    const std::string socket = broker.descriptor().socketPath;

    std::vector<std::unique_ptr<BrokerConnection>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<BrokerConnection>(socket));
        ASSERT_TRUE(idle.back()->connected());
    }
    BrokerConnection stalled(socket), trickling(socket);
    const std::uint8_t header[] = {0, 0, 0, 100};  // a frame of 100 bytes that never all arrive
    ASSERT_TRUE(stalled.sendBytes(header));
    ASSERT_TRUE(trickling.sendBytes(header));
    // Taken after both headers were sent, so the server's limit started slightly earlier. That is
    // why the lower bound below is 1400 ms although the limit is 1500 ms.
    auto frameBegan = std::chrono::steady_clock::now();
    // At one byte per 100 ms the frame would need about ten seconds. Some fifteen bytes arrive
    // within the limit, so a limit restarted by each byte would not close this connection. The
    // loop ends when sending fails, and the thread, declared after the connections, is joined
    // before they are destroyed.
    std::jthread trickle([&](std::stop_token stop) {
        const std::uint8_t byte[] = {' '};
        while (!stop.stop_requested() && trickling.sendBytes(byte)) std::this_thread::sleep_for(100ms);
    });

    auto started = std::chrono::steady_clock::now();
    BrokerConnection real(socket);
    auto pong = real.exchange(broker.request(ipc::PingOperation{}, 5s));
    ASSERT_TRUE(pong && pong->result);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

    // Both frames began together, so the same bounds hold for the second connection although it is
    // read after the first.
    for (BrokerConnection* hostile : {&stalled, &trickling}) {
        EXPECT_TRUE(hostile->readUntilClosed(5s).empty());
        EXPECT_TRUE(hostile->closedByPeer());
        auto closedAfter = std::chrono::steady_clock::now() - frameBegan;
        EXPECT_GE(closedAfter, 1400ms);
        EXPECT_LT(closedAfter, 4s);
    }
    // Past the limit, connections that sent nothing are still served: a helper keeps its connection.
    for (BrokerConnection* kept : {idle.front().get(), idle.back().get(), &real}) {
        auto again = kept->exchange(broker.request(ipc::PingOperation{}, 5s));
        EXPECT_TRUE(again && again->result);
    }
}

TEST(BrokerConnections, BeyondTheCapTheConnectionIdleLongestMakesRoom) {
    TemporaryDirectory home;
    InProcessBroker broker({.baseDirectory = home.path(), .desktop = sampleDesktop(), .maxConnections = 3, .backend = simulatedDesktop()});
    const std::string socket = broker.descriptor().socketPath;
    BrokerConnection a(socket), b(socket), c(socket);
    // b is the longest idle, though a connected first.
    for (BrokerConnection* each : {&b, &c, &a}) ASSERT_TRUE(each->exchange(broker.request(ipc::PingOperation{})));

    // The fourth connection exceeds the cap of three, and it must be served and not turned away.
    BrokerConnection newcomer(socket);
    auto pong = newcomer.exchange(broker.request(ipc::PingOperation{}));
    ASSERT_TRUE(pong && pong->result);
    EXPECT_TRUE(b.readUntilClosed(2s).empty());
    EXPECT_TRUE(b.closedByPeer());
    for (BrokerConnection* kept : {&a, &c}) EXPECT_TRUE(kept->exchange(broker.request(ipc::PingOperation{})));
}

}  // namespace
}  // namespace vantora::testsupport
