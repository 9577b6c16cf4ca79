// The helper's own broker client against the reference broker, for every
// operation the broker answers.
#include <gtest/gtest.h>

#include "Broker/Crypto.hpp"
#include "MCPServer/ArtifactResourceAccess.hpp"
#include "MCPServer/IPCClient.hpp"
#include "tests/common/BrokerHarness.hpp"

namespace vantora::testsupport {
namespace {

using helper::IPCClientError;

// Broker and client share nothing but a directory: the client gets its path, not the broker's
// socket or token.
class HelperClient : public ::testing::Test {
protected:
    // Sends an operation and unpacks the expected kind of result. On a failure or another kind it
    // records a non-fatal failure and returns an empty Result, as a fatal assertion cannot return
    // a value. The test then runs on, so callers must check the contents before dereferencing
    // them.
    template <class Result>
    Result send(const ipc::BrokerOperation& operation) {
        auto result = client.send(operation, Clock::now() + 10s);
        if (!result) {
            ADD_FAILURE() << ipc::operationKind(operation) << ": " << helper::describe(result.error());
            return {};
        }
        if (!std::holds_alternative<Result>(*result)) {
            ADD_FAILURE() << ipc::operationKind(operation) << " answered with " << ipc::resultKind(*result);
            return {};
        }
        return std::get<Result>(*result);
    }

    // Members are built in this order and destroyed in reverse. The directory must exist before
    // the broker uses it and must outlast both broker and client.
    TemporaryDirectory home;
    InProcessBroker broker{home.path()};
    helper::IPCClient client{home.path(), 3, 50'000'000, logging::Logger("test")};
};

// The calls build on each other: the capture identifier leads to the artifacts, and the session
// identifier to launching, inspecting, acting and capturing. Reordering them changes what the
// broker should answer.
TEST_F(HelperClient, GetsAnAnswerOfTheRightKindForEveryOperation) {
    send<ipc::PongResult>(ipc::PingOperation{});
    // The identifier belongs to no request; cancelling is acknowledged all the same.
    send<ipc::CancelAcknowledgedResult>(ipc::CancelOperation{UUID::random()});
    EXPECT_EQ(send<ipc::PermissionsStatusDTO>(ipc::PermissionsStatusOperation{}).brokerProtocolVersion, 1);
    EXPECT_EQ(send<ipc::ListApplicationsResult>(ipc::ListApplicationsRequest{std::nullopt, 100, std::nullopt}).applications.size(), 3u);
    EXPECT_EQ(send<ipc::ListWindowsResult>(ipc::ListWindowsRequest{"com.example.ledger", 100, std::nullopt}).windows.size(), 2u);

    auto manifest = send<ipc::CaptureManifestDTO>(ipc::CaptureWindowRequest{
        101, "com.example.ledger", ipc::IPCRedactionPolicy::required, ipc::IPCRedactionStyle::blur, true, 960});
    EXPECT_EQ(manifest.redactionStatus, ipc::IPCRedactionStatus::applied);
    // Asking again by identifier must give back the manifest exactly as the capture returned it.
    EXPECT_EQ(send<ipc::CaptureManifestDTO>(ipc::GetCaptureManifestRequest{manifest.captureID}), manifest);
    fs::path artifactRoot = home.path() / "Artifacts";
    // Walks the enumeration itself, so a kind added to it is tested without a change here.
    for (auto kind : ipc::allCases<ipc::ArtifactResourceKind>()) {
        auto location = send<ipc::ArtifactResourceLocationDTO>(ipc::ResolveArtifactResourceRequest{manifest.captureID, kind});
        auto bytes = helper::ArtifactResourceAccess::readData(location, artifactRoot);
        ASSERT_TRUE(bytes) << "the helper's containment check accepts the broker's path for " << ipc::rawValue(kind);
        if (kind == ipc::ArtifactResourceKind::image) {
            // Hashes the bytes the helper read from disk, which ties the file to the checksum in
            // the manifest.
            EXPECT_EQ(broker::crypto::sha256Hex(*bytes), manifest.sha256);
        }
    }

    // The session is for an application that is not running yet, which the launch below relies on
    // when it expects wasAlreadyRunning to be false.
    auto session = send<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionBeginRequest{
        "com.example.sketchpad", "Sketching", ipc::DocumentationSessionMode::interactive, std::nullopt,
        ipc::IPCRedactionStyle::solid, 600, 5, true});
    const std::string& id = session.sessionID;
    EXPECT_FALSE(send<ipc::ApplicationLaunchResultDTO>(ipc::LaunchApplicationRequest{id, true}).wasAlreadyRunning);
    EXPECT_TRUE(send<ipc::ApplicationLaunchResultDTO>(ipc::ActivateApplicationRequest{id}).isActive);
    auto snapshot = send<ipc::UISnapshotDTO>(ipc::InspectUIRequest{id, std::nullopt, 4, 150});
    EXPECT_EQ(snapshot.windowTitle, "Untitled Sketch");
    // These two fatal checks guard the indexing below, also when send has returned an empty
    // snapshot.
    ASSERT_EQ(snapshot.root.children.size(), 1u);
    ASSERT_FALSE(snapshot.root.children[0].children.empty());
    // A reference into the snapshot, which has to stay alive while it is used. The node's ref is
    // what the press below names as its target.
    const ipc::AXNodeDTO& brush = snapshot.root.children[0].children[0];
    EXPECT_TRUE(send<ipc::UIActionResultDTO>(ipc::PerformUIActionRequest{id, *brush.ref, ipc::UIActionKind::press, std::nullopt}).performed);
    EXPECT_TRUE(send<ipc::UIWaitResultDTO>(ipc::WaitForUIRequest{id, ipc::WaitPredicateKind::elementAppears, "AXButton", "Brush",
                                                                  std::nullopt, std::nullopt, 1000})
                    .satisfied);
    // The step returns the updated session, now with one artifact. The status request after it
    // must return an equal value, so asking changes nothing.
    auto stepped = send<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionCaptureStepRequest{
        id, 201, "Brushes", {}, ipc::DocumentationCoverageState::verified, {}, false});
    EXPECT_EQ(stepped.artifactCount, 1);
    EXPECT_EQ(send<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionStatusRequest{id}), stepped);
    // Ending comes last, since the steps above need a running session.
    EXPECT_EQ(send<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionEndRequest{id}).status, ipc::DocumentationSessionStatus::stopped);
}

// A refusal travels as a proper response, and the client has to hand it on with the broker's own
// code instead of a general failure.
TEST_F(HelperClient, ReceivesTheBrokersRefusalsAsBrokerErrors) {
    auto result = client.send(ipc::DocumentationSessionStatusRequest{"nope"}, Clock::now() + 5s);
    ASSERT_FALSE(result);
    // The client's error is a variant. This picks the alternative for IPC errors and gives null
    // for another one.
    auto* error = std::get_if<IPCClientError>(&result.error());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, IPCClientError::Case::brokerError);
    // The broker's error is optional inside the client's, so it is checked before its code is
    // read.
    ASSERT_TRUE(error->brokerError);
    EXPECT_EQ(error->brokerError->code, ipc::BrokerErrorCode::sessionNotFound);
    // The connection stays usable after a refusal.
    EXPECT_TRUE(client.send(ipc::PingOperation{}, Clock::now() + 5s));
}

}  // namespace
}  // namespace vantora::testsupport
