/*
 * Runs IPCClient against a scripted broker peer on a Unix socket and checks how it shares one
 * connection, retries, keeps deadlines and stops when cancelled. The fixture builds a client for a
 * base directory, whose descriptor leads the client to the peer's socket. The peer's script
 * decides how requests are answered; afterwards the tests read back the requests, the number of
 * connections and the log. A retry leaves one debug record, so an empty log means that no retry
 * was begun. Some tests go through the tool, resource and server layers to see what their callers
 * get for the same failures.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <future>
#include <latch>
#include <memory>
#include <thread>

#include "MCPServer/ArtifactResources.hpp"
#include "MCPServer/IPCClient.hpp"
#include "MCPServer/ServerAssembly.hpp"
#include "MCPServer/ToolDispatch.hpp"
#include "tests/common/MemoryTransport.hpp"
#include "tests/common/TestBrokerPeer.hpp"
#include "tests/common/ToolCallFakes.hpp"

using namespace vantora;
using namespace vantora::helper;
using namespace std::chrono_literals;
using Behaviour = test::TestBrokerPeer::Behaviour;
using Case = IPCClientError::Case;

namespace {

// Holds copies, because the views passed to log() need not outlive that call.
struct LogRecord {
    logging::Level level;
    logging::Metadata metadata;
    std::string message;
};

class RecordingLogHandler final : public logging::LogHandler {
public:
    // Retries are logged at debug level, so a higher threshold could drop the very records the
    // tests count.
    RecordingLogHandler() { threshold = logging::Level::trace; }
    void log(logging::Level level, std::string_view, const logging::Metadata& metadata, std::string_view,
             std::string_view message) override {
        std::lock_guard lock(mutex_);
        records_.push_back({level, metadata, std::string(message)});
    }
    // Returns a copy made under the lock, so a test can walk the records while another thread
    // still logs.
    std::vector<LogRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogRecord> records_;
};

// Reading the permissions changes nothing at the broker, so the client may repeat this operation
// after a failure. That makes it the usual probe for retries.
const ipc::BrokerOperation kPermissions = ipc::PermissionsStatusOperation{};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives no value for a success and also for an error of another type, such as
// RequestTooLargeError. Comparing the result with an expected IPCClientError therefore fails in
// both cases.
std::optional<IPCClientError> clientError(const SendResult& result) {
    if (result) return std::nullopt;
    if (const auto* error = std::get_if<IPCClientError>(&result.error())) return *error;
    return std::nullopt;
}

class IPCClientTest : public ::testing::Test {
protected:
    // attempts counts the retries after the first try: 3 allows up to four requests, 0 allows one.
    // Each call replaces the client, so a reference from an earlier call is dangling afterwards.
    // The logger is built with the handler that logs holds at that moment, so a test that swaps
    // logs has to call this again.
    IPCClient& client(const std::filesystem::path& base, std::int64_t attempts = 3,
                      std::chrono::nanoseconds backoff = 1ms) {
        client_ = std::make_unique<IPCClient>(base, attempts, static_cast<std::uint64_t>(backoff.count()),
                                              logging::Logger("test", logs));
        return *client_;
    }
    // Returns the attempt numbers in the order logged, and checks on the way that each record is a
    // retry notice at debug level. A record of any other kind therefore fails the test that calls
    // this.
    std::vector<std::string> retryAttempts() const {
        std::vector<std::string> attempts;
        for (const auto& record : logs->records()) {
            EXPECT_EQ(record.level, logging::Level::debug);
            EXPECT_EQ(record.message, "IPC connection failed; retrying");
            attempts.push_back(record.metadata.at("attempt"));
        }
        return attempts;
    }

    std::shared_ptr<RecordingLogHandler> logs = std::make_shared<RecordingLogHandler>();
    // Lives until the fixture is destroyed, so it outlasts a peer declared in a test body.
    std::unique_ptr<IPCClient> client_;
};

TEST_F(IPCClientTest, ExchangeCarriesTokenVersionDeadlineAndReusesTheConnection) {
    test::TestBrokerPeer peer;
    auto& ipcClient = client(peer.baseDirectory());
    const auto deadline = Clock::now() + 5s;

    auto first = ipcClient.send(kPermissions, deadline);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, test::TestBrokerPeer::resultFor(kPermissions));
    ASSERT_TRUE(ipcClient.send(ipc::PingOperation{}, deadline));

    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].protocolVersion, 1);
    EXPECT_EQ(requests[0].sessionToken, "test-session-token");
    // The deadline may be rounded on its way through the frame, so a difference of up to a
    // millisecond is accepted.
    EXPECT_NEAR(secondsSinceReferenceDate(requests[0].deadline), secondsSinceReferenceDate(deadline), 1e-3);
    EXPECT_EQ(requests[0].operation, kPermissions);
    EXPECT_NE(requests[0].requestID, requests[1].requestID);
    // Two requests over one connection: the second call did not connect again.
    EXPECT_EQ(peer.connectionCount(), 1);
    EXPECT_TRUE(logs->records().empty());
}

// Every failure but a broker-reported one closes the socket and is retried
// on a fresh connection with a fresh request id.
TEST_F(IPCClientTest, FailureTableGivesTheErrorAndRetriesOnlyConnectionLevelFailures) {
    const ipc::BrokerErrorDTO brokerError{ipc::BrokerErrorCode::windowNotAvailable, "Window 7 is gone"};
    struct Row {
        Behaviour behaviour;
        IPCClientError expected;
        // Requests the broker sees for one call. The same number is expected of connections, since
        // each retry opens a new one.
        int requests;
    };
    // With three retries allowed, a failure that persists makes 1 + 3 = 4 requests. An error
    // reported by the broker is a proper answer and ends the call after one. The last row shows
    // that an error takes precedence over a result in the same answer.
    const Row rows[] = {
        {Behaviour::closeWithoutAnswer, IPCClientError::of(Case::connectionFailed), 4},
        {Behaviour::truncatedFrame, IPCClientError::of(Case::connectionFailed), 4},
        {Behaviour::oversizedHeader, IPCClientError::of(Case::connectionFailed), 4},
        {Behaviour::wrongRequestID, IPCClientError::of(Case::requestIDMismatch), 4},
        {Behaviour::garbagePayload, IPCClientError::of(Case::malformedResponse), 4},
        {Behaviour::answerThenNul, IPCClientError::of(Case::malformedResponse), 4},
        {Behaviour::neitherResultNorError, IPCClientError::of(Case::malformedResponse), 4},
        {Behaviour::brokerError, IPCClientError::broker(brokerError), 1},
        {Behaviour::resultAndError, IPCClientError::broker(brokerError), 1},
    };
    for (const auto& row : rows) {
        const auto label = ::testing::Message() << "behaviour " << static_cast<int>(row.behaviour);
        test::TestBrokerPeer peer;
        peer.setBrokerError(brokerError);
        // With an empty list the second argument answers every request, retries included. A list
        // given alone is used up one entry per request, after which the peer answers normally.
        peer.script({}, row.behaviour);
        auto& ipcClient = client(peer.baseDirectory());

        const auto start = std::chrono::steady_clock::now();
        // The deadline is far away, so it cannot be what ends the retries. The back-offs add up to
        // a few milliseconds and leave most of the two seconds below as slack.
        auto result = ipcClient.send(kPermissions, Clock::now() + 10s);
        // None of these may wait for a socket timeout (the oversized header
        // is followed by silence, so only the header can end the read).
        EXPECT_LT(secondsSince(start), 2.0) << label;
        EXPECT_EQ(clientError(result), row.expected) << label;

        auto requests = peer.requests();
        EXPECT_EQ(static_cast<int>(requests.size()), row.requests) << label;
        EXPECT_EQ(peer.connectionCount(), row.requests) << label;
        for (std::size_t i = 1; i < requests.size(); ++i) {
            EXPECT_NE(requests[i].requestID, requests[i - 1].requestID) << label;
        }
        // Four requests leave three records: the failure of the last attempt is returned, not
        // logged.
        EXPECT_EQ(retryAttempts().size(), static_cast<std::size_t>(row.requests - 1)) << label;
        // The next row counts from zero, and its client() call picks up this new handler.
        logs = std::make_shared<RecordingLogHandler>();
    }
}

// The operations after which the broker holds or shows something new.
std::vector<ipc::BrokerOperation> stateChangingOperations() {
    // Inspecting the UI and asking for a session's status are left out, as they only read; the
    // test below uses both as its counterexamples.
    return {ipc::CaptureWindowRequest{},
            ipc::DocumentationSessionBeginRequest{},
            ipc::DocumentationSessionCaptureStepRequest{},
            ipc::DocumentationSessionEndRequest{},
            ipc::LaunchApplicationRequest{},
            ipc::ActivateApplicationRequest{},
            ipc::PerformUIActionRequest{},
            ipc::CancelOperation{UUID::random()}};
}

// Once the broker may have read an operation that changes state, it may have
// performed it: the failure is reported and nothing is sent again.
TEST_F(IPCClientTest, StateChangingOperationIsNotSentAgainOnceWritten) {
    struct Row {
        ipc::BrokerOperation operation;
        Behaviour behaviour;
        IPCClientError expected;
    };
    std::vector<Row> rows;
    // A wrong request id means that a whole answer came back, so the request was surely read.
    // Every operation is tried with this failure, and one action stands for all of them with the
    // other failures.
    for (const auto& operation : stateChangingOperations()) {
        rows.push_back({operation, Behaviour::wrongRequestID, IPCClientError::of(Case::requestIDMismatch)});
    }
    const ipc::BrokerOperation action = ipc::PerformUIActionRequest{};
    rows.push_back({action, Behaviour::closeWithoutAnswer, IPCClientError::of(Case::connectionFailed)});
    rows.push_back({action, Behaviour::truncatedFrame, IPCClientError::of(Case::connectionFailed)});
    rows.push_back({action, Behaviour::garbagePayload, IPCClientError::of(Case::malformedResponse)});
    rows.push_back({action, Behaviour::neitherResultNorError, IPCClientError::of(Case::malformedResponse)});
    for (const auto& row : rows) {
        const auto label = ::testing::Message() << ipc::operationKind(row.operation) << ", behaviour "
                                                << static_cast<int>(row.behaviour);
        test::TestBrokerPeer peer;
        peer.script({}, row.behaviour);
        auto result = client(peer.baseDirectory()).send(row.operation, Clock::now() + 10s);
        EXPECT_EQ(clientError(result), row.expected) << label;
        EXPECT_EQ(peer.requests().size(), 1u) << label;
        // No record means that the client did not even prepare a retry.
        EXPECT_TRUE(logs->records().empty()) << label;
        logs = std::make_shared<RecordingLogHandler>();
    }

    // Read-only operations are still repeated, and so is an action that never left.
    test::TestBrokerPeer peer;
    peer.script({}, Behaviour::wrongRequestID);
    for (ipc::BrokerOperation readOnly : {ipc::BrokerOperation(ipc::InspectUIRequest{}),
                                          ipc::BrokerOperation(ipc::DocumentationSessionStatusRequest{})}) {
        // Both operations share this peer, so each is measured by the requests it adds: 1 + 3 = 4.
        const std::size_t before = peer.requests().size();
        EXPECT_EQ(clientError(client(peer.baseDirectory()).send(readOnly, Clock::now() + 10s)),
                  IPCClientError::of(Case::requestIDMismatch));
        EXPECT_EQ(peer.requests().size() - before, 4u) << ipc::operationKind(readOnly);
    }
    // The two calls above left three retry records each, which must not be counted below.
    logs = std::make_shared<RecordingLogHandler>();
    // There is no descriptor here, so each attempt ends before a byte is written. Nothing can have
    // been performed, and even an action may use all its retries.
    test::TemporaryDirectory empty;
    EXPECT_EQ(clientError(client(empty.path()).send(action, Clock::now() + 10s)),
              IPCClientError::of(Case::descriptorUnavailable));
    EXPECT_EQ(retryAttempts(), (std::vector<std::string>{"1", "2", "3"}));
}

// A broker that restarted, or closed an idle connection, between two calls
// costs the second one nothing: the closed connection refuses the request's
// first byte, and the request goes onto a new one without a failed attempt.
TEST_F(IPCClientTest, ConnectionClosedByTheBrokerBetweenCallsIsReplacedBeforeWriting) {
    test::TestBrokerPeer peer;
    peer.script({Behaviour::answerThenClose});
    auto& ipcClient = client(peer.baseDirectory());

    // The loop after this call waits until the peer has closed its end. Without it the next
    // request could still be written to a connection about to close, which is a different case.
    ASSERT_TRUE(ipcClient.send(kPermissions, Clock::now() + 5s));
    while (peer.closedConnectionCount() < 1) std::this_thread::sleep_for(1ms);
    // An action shows this best: had any of it counted as written to the old connection, it would
    // not be sent again and the call would fail.
    EXPECT_TRUE(ipcClient.send(ipc::PerformUIActionRequest{}, Clock::now() + 5s));

    EXPECT_EQ(peer.requests().size(), 2u);
    EXPECT_EQ(peer.connectionCount(), 2);
    EXPECT_TRUE(logs->records().empty()) << "no failed attempt";
}

TEST_F(IPCClientTest, ClosedConnectionIsReopenedAndTheOperationRepeated) {
    test::TestBrokerPeer peer;
    // Only the first request is dropped; the retry gets a normal answer.
    peer.script({Behaviour::closeWithoutAnswer});
    auto& ipcClient = client(peer.baseDirectory());

    ASSERT_TRUE(ipcClient.send(kPermissions, Clock::now() + 5s));
    auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].requestID, requests[1].requestID);
    EXPECT_EQ(requests[1].operation, kPermissions);
    EXPECT_EQ(peer.connectionCount(), 2);

    auto records = logs->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].metadata.at("attempt"), "1");
    EXPECT_NE(records[0].metadata.at("error").find("connectionFailed"), std::string::npos);
    // The session token travels in each request, and no value of a retry record may contain it.
    for (const auto& [key, value] : records[0].metadata) {
        EXPECT_EQ(value.find("test-session-token"), std::string::npos) << key;
    }
}

TEST_F(IPCClientTest, BrokerErrorKeepsTheConnectionWithoutRereadingTheDescriptor) {
    test::TestBrokerPeer peer;
    peer.script({Behaviour::brokerError});
    auto& ipcClient = client(peer.baseDirectory());

    auto first = ipcClient.send(kPermissions, Clock::now() + 5s);
    ASSERT_EQ(clientError(first)->kind, Case::brokerError);
    // Without the file a new connection could not be set up, so the success below proves that the
    // old one is used and the descriptor is not read again.
    std::filesystem::remove(peer.baseDirectory() / "broker.json");
    EXPECT_TRUE(ipcClient.send(kPermissions, Clock::now() + 5s));
    EXPECT_EQ(peer.connectionCount(), 1);
    EXPECT_TRUE(logs->records().empty());
}

TEST_F(IPCClientTest, MissingDescriptorIsRetriedWithGrowingBackoff) {
    test::TemporaryDirectory empty;
    // The waits grow by the base each time, 200, 400 and 600 ms, so four attempts take at least
    // 1.2 s. The lower bound allows 50 ms for timer inaccuracy.
    auto& ipcClient = client(empty.path(), 3, 200ms);

    const auto start = std::chrono::steady_clock::now();
    auto result = ipcClient.send(kPermissions, Clock::now() + 10s);
    const double elapsed = secondsSince(start);

    EXPECT_EQ(clientError(result), IPCClientError::of(Case::descriptorUnavailable));
    EXPECT_EQ(retryAttempts(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_GE(elapsed, 1.15);  // 200 + 400 + 600 ms
    EXPECT_LT(elapsed, 3.0);
}

TEST_F(IPCClientTest, RejectedDescriptorIsReportedWithItsReason) {
    // The peer writes its descriptor with acceptable bits, so the mode is loosened afterwards.
    // With 0 retries one attempt is made, and it must fail before any connect.
    test::TestBrokerPeer peer;
    ::chmod((peer.baseDirectory() / "broker.json").c_str(), 0640);
    auto result = client(peer.baseDirectory(), 0).send(kPermissions, Clock::now() + 5s);
    EXPECT_EQ(clientError(result),
              IPCClientError::descriptorInvalid(ipc::BrokerDescriptorValidation::Failure::groupOrOtherPermissionBitsSet));
    EXPECT_EQ(peer.connectionCount(), 0);
}

TEST_F(IPCClientTest, NoRetryOnceTheDeadlineHasPassedAndNoneWhenAttemptsAreNegative) {
    test::TestBrokerPeer peer;
    peer.script({}, Behaviour::closeWithoutAnswer);

    // A deadline already past does not prevent the first attempt, but it rules out the three
    // retries that would otherwise follow.
    auto late = client(peer.baseDirectory()).send(kPermissions, Clock::now() - 1s);
    EXPECT_EQ(clientError(late), IPCClientError::of(Case::connectionFailed));
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_TRUE(logs->records().empty());

    // Zero would still allow the first attempt, -1 allows none. The count stays at 1, which is the
    // connection of the call above.
    auto none = client(peer.baseDirectory(), -1).send(kPermissions, Clock::now() + 5s);
    EXPECT_EQ(clientError(none), IPCClientError::of(Case::connectionFailed));
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(IPCClientTest, SocketPathLimitIs103Bytes) {
    // On Linux sun_path has room for 108 bytes, so the peer can listen on both paths and the
    // refusal of 104 is the client's own.
    for (std::size_t length : {103u, 104u}) {
        test::TemporaryDirectory dir;
        const std::size_t fixed = dir.path().string().size() + std::string_view("/x/broker.sock").size();
        // fixed already counts one x, hence the + 1. For a directory of 20 bytes, fixed is 20 + 14
        // = 34 and 103 - 34 + 1 gives 70 x's: 20 + 1 + 70 + 1 + 11 = 103.
        const auto socketDir = dir.path() / std::string(length - fixed + 1, 'x');
        std::filesystem::create_directory(socketDir);
        const auto socketPath = socketDir / "broker.sock";
        ASSERT_EQ(socketPath.string().size(), length);

        test::TestBrokerPeer peer(socketPath);
        auto result = client(peer.baseDirectory()).send(kPermissions, Clock::now() + 5s);
        if (length == 103) {
            EXPECT_TRUE(result);
            EXPECT_EQ(peer.connectionCount(), 1);
        } else {
            EXPECT_EQ(clientError(result), IPCClientError::of(Case::connectionFailed));
            EXPECT_EQ(peer.connectionCount(), 0) << "no connect for a path over the limit";
        }
    }
}

TEST_F(IPCClientTest, AnAnswerThatComesInPiecesIsPutTogether) {
    test::TestBrokerPeer peer;
    // The second, ordinary answer shows that the client stopped reading exactly at the end of the
    // first. A byte left over or taken too many would spoil the next frame.
    peer.script({Behaviour::answerInPieces, Behaviour::answer});
    auto& ipcClient = client(peer.baseDirectory());
    for (int call = 0; call < 2; ++call) {
        auto result = ipcClient.send(kPermissions, Clock::now() + 5s);
        ASSERT_TRUE(result) << call;
        EXPECT_TRUE(std::holds_alternative<ipc::PermissionsStatusDTO>(*result)) << call;
    }
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(IPCClientTest, FirstOfTwoFramesInOneReadIsUsedAndTheSecondDropped) {
    test::TestBrokerPeer peer;
    // One write lets a single read return both frames, so the client can end up holding bytes
    // beyond the answer it was reading.
    peer.script({Behaviour::twoFramesInOneWrite});
    auto& ipcClient = client(peer.baseDirectory());

    auto first = ipcClient.send(kPermissions, Clock::now() + 5s);
    ASSERT_TRUE(first);
    // The dropped error frame must not be taken as the next call's answer.
    auto second = ipcClient.send(kPermissions, Clock::now() + 5s);
    EXPECT_TRUE(second);
    // The extra frame is dropped while the connection is kept; reconnecting would also have got
    // rid of it, but shows up here as a count of 2.
    EXPECT_EQ(peer.connectionCount(), 1);
}

TEST_F(IPCClientTest, NearDeadlineStillGetsTheMinimumSocketTimeout) {
    test::TestBrokerPeer peer;
    // The answer comes after the 100 ms minimum as well as after the 50 ms deadline, so the call
    // must time out.
    peer.setLateDelay(300ms);
    peer.script({Behaviour::answerLate});

    const auto start = std::chrono::steady_clock::now();
    auto result = client(peer.baseDirectory(), 0).send(kPermissions, Clock::now() + 50ms);
    const double elapsed = secondsSince(start);

    EXPECT_EQ(clientError(result), IPCClientError::of(Case::deadlineExceeded));
    EXPECT_GE(elapsed, 0.095);  // 0.1 s, not the 50 ms left
    // Below the 300 ms of the late answer, so the call cannot have waited for it.
    EXPECT_LT(elapsed, 0.25);
}

TEST_F(IPCClientTest, ConnectToABrokerThatNeverAcceptsEndsByTheDeadline) {
    test::TemporaryDirectory dir;
    const auto socketPath = (dir.path() / "full.sock").string();
    // A bare listener replaces the peer, because nothing may ever accept a connection here.
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the characters only; the terminating NUL comes from the zeroed address.
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    // Fills the listener's queue with connections nobody accepts. Once it is full a non-blocking
    // connect fails at once, while a blocking one would wait for room. The sockets stay open until
    // the end, so that the queue remains full.
    for (;;) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    test::writeDescriptor(dir.path(), test::validDescriptor(socketPath));

    const auto start = std::chrono::steady_clock::now();
    auto& ipcClient = client(dir.path());
    // Runs on a thread of its own so that a connect without a time limit becomes a test failure
    // after 5 s instead of a hang.
    auto call = std::async(std::launch::async, [&] { return ipcClient.send(kPermissions, Clock::now() + 300ms); });
    if (call.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "connect is not bounded by the deadline";
        ::close(std::exchange(listener, -1));  // wakes the stuck connect
    }
    // Running out of time while connecting is a failed connection. deadlineExceeded is kept for a
    // call that was waiting for its turn or for an answer.
    EXPECT_EQ(clientError(call.get()), IPCClientError::of(Case::connectionFailed));
    EXPECT_LT(secondsSince(start), 1.5);

    for (int fd : fillers) ::close(fd);
    // Is -1 if the stuck connect had to be woken above, so the descriptor is not closed twice.
    if (listener >= 0) ::close(listener);
}

TEST_F(IPCClientTest, ConcurrentCallersAreServedOneExchangeAtATime) {
    constexpr int kThreads = 4;
    constexpr int kCallsPerThread = 10;
    test::TestBrokerPeer peer;
    peer.setLateDelay(3ms);  // widens the window in which an overlap would show
    peer.script({}, Behaviour::answerLate);
    auto& ipcClient = client(peer.baseDirectory());

    // Holds the threads back until all four exist; otherwise the first could finish its calls
    // before the last one starts.
    std::latch ready(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&] {
            ready.arrive_and_wait();
            for (int i = 0; i < kCallsPerThread; ++i) {
                // Counted instead of asserted, since a fatal assertion would leave only this
                // lambda and not the test.
                if (!ipcClient.send(kPermissions, Clock::now() + 10s)) ++failures;
            }
        });
    }
    for (auto& caller : callers) caller.join();

    EXPECT_EQ(failures.load(), 0);
    // Exactly 4 * 10 = 40: one more would mean that a call was retried, even though it succeeded
    // in the end.
    EXPECT_EQ(peer.requests().size(), static_cast<std::size_t>(kThreads * kCallsPerThread));
    EXPECT_FALSE(peer.sawOverlappingRequests());
    EXPECT_EQ(peer.connectionCount(), 1);
}

// Starts a call on another thread once the broker has the one in progress,
// so that it waits for its turn with the connection.
std::future<SendResult> callWhileBusy(IPCClient& ipcClient, const test::TestBrokerPeer& peer, std::size_t busyWith) {
    while (peer.requests().size() < busyWith) std::this_thread::sleep_for(1ms);
    // The lambda refers to the caller's client, which must therefore outlive the returned future.
    return std::async(std::launch::async, [&ipcClient] { return ipcClient.send(kPermissions, Clock::now() + 10s); });
}

TEST_F(IPCClientTest, ACallEndsWithItsOwnAnswerNotWithTheNextCallersSlowOne) {
    test::TestBrokerPeer peer;
    // The first answer comes after about 0.5 s and the second about 0.5 s later. That gap is what
    // lets the check after first.get() tell the two calls apart.
    peer.setLateDelay(500ms);
    peer.script({}, Behaviour::answerLate);
    auto& ipcClient = client(peer.baseDirectory());

    auto first = std::async(std::launch::async, [&] { return ipcClient.send(kPermissions, Clock::now() + 10s); });
    auto second = callWhileBusy(ipcClient, peer, 1);
    ASSERT_TRUE(first.get());
    // A wait of zero only asks for the state. The second call must still be open here, or the
    // first did not return as soon as its own answer was in.
    EXPECT_EQ(second.wait_for(0s), std::future_status::timeout) << "the first call waited for the second's answer";
    ASSERT_TRUE(second.get());

    const auto requests = peer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].requestID, requests[1].requestID);
    EXPECT_FALSE(peer.sawOverlappingRequests());
    EXPECT_EQ(peer.connectionCount(), 1);
}

// A request the previous caller wrote at the hand-over counts as written: an
// action is not sent again, a read-only operation is.
TEST_F(IPCClientTest, ARequestWrittenAtTheHandOverIsRetriedOnlyWhenReadOnly) {
    struct Row {
        ipc::BrokerOperation operation;
        bool succeeds;
        std::size_t requests;
        int connections;
    };
    // The peer answers the first request and closes on the second. The read-only call then repeats
    // its request on a new connection, making 3 requests on 2 connections. The action fails at
    // once, leaving 2 requests on 1.
    const Row rows[] = {
        {kPermissions, true, 3, 2},
        {ipc::PerformUIActionRequest{}, false, 2, 1},
    };
    for (const auto& row : rows) {
        const auto label = ::testing::Message() << ipc::operationKind(row.operation);
        test::TestBrokerPeer peer;
        // Gives the second call time to queue up while the first is still waiting for its answer.
        peer.setLateDelay(200ms);
        peer.script({Behaviour::answerLate, Behaviour::closeWithoutAnswer});
        auto& ipcClient = client(peer.baseDirectory());

        auto first = std::async(std::launch::async, [&] { return ipcClient.send(kPermissions, Clock::now() + 10s); });
        while (peer.requests().empty()) std::this_thread::sleep_for(1ms);
        auto second = std::async(std::launch::async,
                                 [&] { return ipcClient.send(row.operation, Clock::now() + 10s); });
        EXPECT_TRUE(first.get()) << label;
        EXPECT_EQ(second.get().has_value(), row.succeeds) << label;
        EXPECT_EQ(peer.requests().size(), row.requests) << label;
        EXPECT_EQ(peer.connectionCount(), row.connections) << label;
        logs = std::make_shared<RecordingLogHandler>();
    }
}

// A cancelled call ends with the failure it has: it neither tries again
// after the back-off nor sends anything once it is its turn.
TEST_F(IPCClientTest, StoppedCallMakesNoFurtherAttempt) {
    test::TestBrokerPeer peer;
    peer.script({}, Behaviour::closeWithoutAnswer);
    // The back-off is much longer than the time allowed below, so the call ends in time only if
    // the stop interrupts the wait itself.
    auto& ipcClient = client(peer.baseDirectory(), 3, 10s);

    std::stop_source stop;
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto result = ipcClient.send(kPermissions, Clock::now() + 30s, stop.get_token());
    canceller.join();
    std::this_thread::sleep_for(100ms);  // room for a stray attempt to arrive

    EXPECT_EQ(clientError(result), IPCClientError::of(Case::connectionFailed));
    EXPECT_LT(secondsSince(start), 3.0);
    EXPECT_EQ(peer.requests().size(), 1u);
    // The record is written before the back-off starts. It therefore announces a retry which the
    // stop then prevents, and the broker sees one request only.
    EXPECT_EQ(retryAttempts(), std::vector<std::string>{"1"});
}

// Callers queued behind a long exchange give up at their own deadline, or
// when stopped, with nothing sent; the queue carries on without them.
TEST_F(IPCClientTest, AWaitingCallerGivesUpAtItsDeadlineOrWhenStopped) {
    test::TestBrokerPeer peer;
    // Longer than everything the waiters do: they must be gone while this exchange is still
    // running.
    peer.setLateDelay(1500ms);
    peer.script({Behaviour::answerLate});
    auto& ipcClient = client(peer.baseDirectory());

    const auto start = std::chrono::steady_clock::now();
    auto busy = std::async(std::launch::async, [&] { return ipcClient.send(kPermissions, Clock::now() + 10s); });
    while (peer.requests().empty()) std::this_thread::sleep_for(1ms);
    std::vector<std::future<SendResult>> waiters;
    // These deadlines run out in the queue, at 300 ms, long before the connection becomes free.
    // Actions are used so that a request sent by mistake would matter.
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::async(std::launch::async, [&] {
            return ipcClient.send(ipc::PerformUIActionRequest{}, Clock::now() + 300ms);
        }));
    }
    std::stop_source stop;
    // This caller has ten seconds left, so only the stop can end its wait early.
    waiters.push_back(std::async(std::launch::async, [&] {
        return ipcClient.send(ipc::PerformUIActionRequest{}, Clock::now() + 10s, stop.get_token());
    }));
    std::this_thread::sleep_for(300ms);
    stop.request_stop();

    // Waiters 0 to 2 ran out of time. For the last one, i + 1 = 4 is not less than 4, so it is
    // expected to fail as the stopped caller.
    for (std::size_t i = 0; i < waiters.size(); ++i) {
        // The stopped caller's failure is no answer: its call is cancelled.
        const auto expected = i + 1 < waiters.size() ? Case::deadlineExceeded : Case::connectionFailed;
        EXPECT_EQ(clientError(waiters[i].get()), IPCClientError::of(expected)) << "waiter " << i;
    }
    EXPECT_LT(secondsSince(start), 1.0) << "the waiters were held until the exchange ahead ended";
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_TRUE(logs->records().empty()) << "no retry once the deadline has passed or the call is stopped";

    ASSERT_TRUE(busy.get());
    // The four callers that left must not hold up the queue: this call gets the connection, and
    // its request is only the second the broker sees.
    EXPECT_TRUE(ipcClient.send(kPermissions, Clock::now() + 5s));
    EXPECT_EQ(peer.requests().size(), 2u);
    EXPECT_EQ(peer.connectionCount(), 1);
}

// Deadlines that run out around the moment of a hand-over: whoever gives up
// must not strand the connection or leave the holder a Turn that is gone
// (the sanitizer build catches the latter).
TEST_F(IPCClientTest, GivingUpRacingTheHandOverKeepsTheQueueWhole) {
    constexpr int kThreads = 6;
    constexpr int kCallsPerThread = 25;
    test::TestBrokerPeer peer;
    peer.setLateDelay(2ms);
    peer.script({}, Behaviour::answerLate);
    // Without retries each call makes one attempt, so its deadline and the hand-over are the only
    // things in play.
    auto& ipcClient = client(peer.baseDirectory(), 0);

    std::latch ready(kThreads);
    std::vector<std::future<void>> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.push_back(std::async(std::launch::async, [&, t] {
            ready.arrive_and_wait();
            // The deadlines run from 1 to 8 ms, around the 2 ms an answer takes; t = 3 and i = 6
            // give 1 + 9 % 8 = 2. Some calls are answered and others give up, so the results are
            // ignored and only the state afterwards counts.
            for (int i = 0; i < kCallsPerThread; ++i) {
                (void)ipcClient.send(kPermissions, Clock::now() + std::chrono::milliseconds(1 + (t + i) % 8));
            }
        }));
    }
    for (auto& caller : callers) {
        // The calls have deadlines of a few milliseconds, so 30 s is reached only by a caller that
        // nobody wakes.
        ASSERT_EQ(caller.wait_for(30s), std::future_status::ready) << "a caller never got its turn";
    }
    // If a caller that gave up still held the connection, this call would end at its deadline
    // instead of succeeding.
    EXPECT_TRUE(ipcClient.send(kPermissions, Clock::now() + 5s)) << "the connection was left held";
    EXPECT_FALSE(peer.sawOverlappingRequests());
}

// An answer that comes after the deadline is a deadline passed, not a broker
// out of reach, and no other attempt is made for it. The late answer goes with
// its connection, so the next call is not given it.
TEST_F(IPCClientTest, AnAnswerLaterThanTheDeadlineIsADeadlineError) {
    test::TestBrokerPeer peer;
    peer.setLateDelay(1500ms);
    // One late answer for the direct call and one for the tool call; the last call is answered
    // normally.
    peer.script({Behaviour::answerLate, Behaviour::answerLate});
    auto& ipcClient = client(peer.baseDirectory());

    auto late = ipcClient.send(kPermissions, Clock::now() + 300ms);
    EXPECT_EQ(clientError(late), IPCClientError::of(Case::deadlineExceeded));
    EXPECT_EQ(peer.requests().size(), 1u);
    EXPECT_TRUE(logs->records().empty()) << "no retry";

    // Through the tool route, with the capture's own deadline.
    testsupport::FakeRequestContext context;
    // The capture's deadline of 1000 ms ends before the answer at 1500 ms. The failure comes back
    // as a tool result marked as an error, with code and message as JSON text, and not as a
    // protocol error.
    auto answer = MCPServerFactory::callTool(
        {{"name", "capture_window"},
         {"arguments", {{"window_id", 7}, {"expected_bundle_id", "com.example.App"}, {"deadline_ms", 1000}}}},
        ipcClient, context, logging::Logger("test", logs));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->isError);
    EXPECT_EQ(helper::Json::parse(answer->content.at(0).at("text").get<std::string>()),
              (helper::Json{{"code", "deadline_exceeded"}, {"message", "The request exceeded its deadline"}}));
    // Has to be fatal, because the next check reads the second entry.
    ASSERT_EQ(peer.requests().size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ipc::CaptureWindowRequest>(peer.requests()[1].operation));

    // Uses the third connection. The two before it were given up with their late answers, which is
    // why neither can be taken for this one.
    EXPECT_TRUE(ipcClient.send(kPermissions, Clock::now() + 5s));
    EXPECT_EQ(peer.connectionCount(), 3) << "each late answer's connection was closed";
}

// A cancelled resources/read stops where it is: a broker that closes without
// answering gets no further attempt, whatever the back-off would allow.
TEST_F(IPCClientTest, ACancelledResourceReadMakesNoFurtherAttempt) {
    test::TestBrokerPeer peer;
    peer.script({}, Behaviour::closeWithoutAnswer);
    // The back-off of one second is the time in which the cancellation has to arrive after the
    // first attempt has failed.
    auto& ipcClient = client(peer.baseDirectory(), 3, 1s);
    auto transport = std::make_shared<testsupport::MemoryTransport>();
    auto server = MCPServerFactory::makeServer(ipcClient, logging::Logger("test", logs));
    ASSERT_TRUE(server->start(transport));

    transport->feed(R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"uri":"vantora://captures/C1/image"}})");
    while (peer.closedConnectionCount() < 1) std::this_thread::sleep_for(1ms);
    transport->feed(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
    // The cancelled read gets no response, so the ping provides a line to wait for. It is fed
    // last, behind the cancellation.
    transport->feed(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    ASSERT_TRUE(transport->waitForLines(1));
    // Returns once nothing is in flight: at once for a read that stopped.
    transport->endInput();
    server->waitUntilCompleted();

    EXPECT_EQ(peer.connectionCount(), 1);
    // The ping's answer is the only message: no result and no error was written for request 1.
    EXPECT_EQ(transport->messages(), (std::vector<helper::Json>{{{"jsonrpc", "2.0"}, {"id", 2}, {"result", helper::Json::object()}}}));
}

// A request whose frame the broker would refuse is never sent, and not tried again.
TEST_F(IPCClientTest, RequestTooLargeForAFrameIsNotSent) {
    test::TestBrokerPeer peer;
    auto& ipcClient = client(peer.baseDirectory());
    ipc::PerformUIActionRequest action;
    // The value alone is as long as the largest payload, so the rest of the request takes it over
    // the limit.
    action.value = std::string(ipc::IPCProtocol::maxFramePayloadBytes, 'x');

    auto result = ipcClient.send(action, Clock::now() + 5s);
    ASSERT_FALSE(result);
    // The size is reported by an error type of its own, with the number of bytes, and not as an
    // IPCClientError.
    const auto* tooLarge = std::get_if<RequestTooLargeError>(&result.error());
    ASSERT_NE(tooLarge, nullptr) << describe(result.error());
    EXPECT_GT(tooLarge->payloadBytes, static_cast<std::uint64_t>(ipc::IPCProtocol::maxFramePayloadBytes));
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_TRUE(logs->records().empty());

    // The 1000 bytes leave room for the other fields of the request.
    action.value->resize(ipc::IPCProtocol::maxFramePayloadBytes - 1000);
    EXPECT_TRUE(ipcClient.send(action, Clock::now() + 5s)) << "a request within the limit still goes";
    EXPECT_EQ(peer.connectionCount(), 1) << "the connection is kept";
}

TEST_F(IPCClientTest, AnswerWithIntegersWrittenAsDoublesIsRead) {
    test::TestBrokerPeer peer;
    // The peer writes whole numbers in floating-point form, which a strict integer decoder would
    // refuse.
    peer.script({Behaviour::integralDoubles});
    auto result = client(peer.baseDirectory()).send(kPermissions, Clock::now() + 5s);
    ASSERT_TRUE(result) << describe(result.error());
    EXPECT_EQ(*result, test::TestBrokerPeer::resultFor(kPermissions));
    // The answer was accepted at the first try and not after a retry.
    EXPECT_EQ(peer.requests().size(), 1u);
}

// Short in characters, long in bytes: each character carries many combining marks.
std::string heavyText(std::size_t characters, std::size_t marksEach) {
    std::string cluster = "a";
    for (std::size_t i = 0; i < marksEach; ++i) cluster += "\u0301";
    std::string text;
    for (std::size_t i = 0; i < characters; ++i) text += cluster;
    return text;
}

// A call whose request cannot fit in a frame is the caller's to shorten: it
// gets invalid_argument naming the argument to blame, and the broker nothing.
TEST_F(IPCClientTest, ToolCallTooLargeToSendNamesTheArgumentToShorten) {
    struct Row {
        std::string description;
        helper::Json arguments;
        std::string message;
        // Rows that leave this out call perform_ui_action; the last row names another tool.
        std::string tool = "perform_ui_action";
    };
    const std::string small = heavyText(10, 2);
    const std::string big = heavyText(200, 3000);    // 1.2 MB alone
    const std::string third = heavyText(200, 1400);  // 0.56 MB each: no one of three is to blame
    // big alone has 200 * 6001 = 1200200 bytes. In the second row 800200 and 560200 bytes are too
    // much only together, and the longer one is named. In the third row three equal texts add up
    // to 1680600, and the message names none of them.
    const Row rows[] = {
        {"one long value",
         {{"session_id", small}, {"element_ref", small}, {"action", "setValue"}, {"value", big}},
         "value is too large to send"},
        {"the longer of two that fit alone",
         {{"session_id", heavyText(200, 2000)}, {"element_ref", small}, {"action", "setValue"}, {"value", third}},
         "session_id is too large to send"},
        {"three that fit alone",
         {{"session_id", third}, {"element_ref", third}, {"action", "setValue"}, {"value", third}},
         "The request is too large to send"},
        // Its requests are sent by the tool's own route, not the common one.
        {"capture_application's listing",
         {{"bundle_id", heavyText(200, 3000)}, {"window_policy", "frontmostWindow"}},
         "bundle_id is too large to send",
         "capture_application"},
    };
    test::TestBrokerPeer peer;
    auto& ipcClient = client(peer.baseDirectory());
    for (const auto& row : rows) {
        testsupport::FakeRequestContext context;
        auto answer = MCPServerFactory::callTool({{"name", row.tool}, {"arguments", row.arguments}},
                                                 ipcClient, context, logging::Logger("test", logs));
        ASSERT_TRUE(answer) << row.description;
        ASSERT_TRUE(answer->isError) << row.description;
        // Parsed before comparing, so the order of the keys and the spacing in the text do not
        // matter.
        EXPECT_EQ(helper::Json::parse(answer->content.at(0).at("text").get<std::string>()),
                  (helper::Json{{"code", "invalid_argument"}, {"message", row.message}}))
            << row.description;
    }
    // All rows share one peer, so this covers every call above, including the listing that
    // capture_application would send first.
    EXPECT_TRUE(peer.requests().empty());
    EXPECT_TRUE(logs->records().empty());
}

// A URI long enough that resolving it cannot be sent is the client's fault.
TEST_F(IPCClientTest, ResourceURITooLargeToSendIsInvalidParams) {
    test::TestBrokerPeer peer;
    // The URI has the same form as a readable capture image, so only its length can be the reason
    // for the refusal.
    const std::string uri = "vantora://captures/" + std::string(ipc::IPCProtocol::maxFramePayloadBytes, 'c') + "/image";
    auto read = MCPServerFactory::readResource(uri, client(peer.baseDirectory()), logging::Logger("test", logs));
    ASSERT_FALSE(read);
    // Reading a resource fails with a protocol error, unlike a tool call, whose failure is put
    // into its result.
    EXPECT_EQ(read.error().code, mcp::ErrorCode::invalidParams);
    EXPECT_EQ(read.error().message, "The resource URI is too large to send");
    EXPECT_TRUE(peer.requests().empty());
}

}  // namespace
