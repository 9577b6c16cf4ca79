// Documentation sessions, launch and activation.
#include <gtest/gtest.h>

#include "tests/common/BrokerSessionSteps.hpp"

namespace vantora::testsupport {
namespace {

using ipc::BrokerErrorCode;
using ipc::DocumentationCoverageState;
using ipc::DocumentationSessionStatus;

// The navigation path and the note are fixed, and RecordStepsAndCoverageUntilEnded expects them
// word for word, so a change here has to be made there too.
ipc::DocumentationSessionCaptureStepRequest step(const std::string& session, std::uint32_t window, std::string feature,
                                                 DocumentationCoverageState state, bool ocr = false) {
    return {session, window, std::move(feature), {"Sidebar", "Accounts"}, state, {"first pass"}, ocr};
}

TEST(DocumentationSessions, RecordStepsAndCoverageUntilEnded) {
    ServiceHarness harness;
    // The request is built first and altered by hand afterwards, because it has to carry a
    // redaction policy that the answer must override.
    ipc::DocumentationSessionBeginRequest request = beginRequest(SessionOptions().redactedWith(ipc::IPCRedactionStyle::pixelate));
    request.redactionPolicy = ipc::IPCRedactionPolicy::none;  // asked for, never granted
    auto begun = harness.success<ipc::DocumentationSessionDTO>(request);
    EXPECT_EQ(begun.status, DocumentationSessionStatus::active);
    EXPECT_EQ(begun.redactionPolicy, ipc::IPCRedactionPolicy::required);
    EXPECT_EQ(begun.redactionStyle, ipc::IPCRedactionStyle::pixelate);
    EXPECT_EQ(begun.bundleIdentifier, "com.example.ledger");
    EXPECT_EQ(begun.displayName, "Tour");
    EXPECT_EQ(begun.maxArtifacts, 20);
    EXPECT_EQ(begun.artifactCount, 0);
    EXPECT_TRUE(begun.steps.empty());
    EXPECT_EQ(begun.coverage, ipc::DocumentationCoverageDTO::empty);
    // Both timestamps travel as text, and a failed parse gives an empty value. The assertion
    // therefore comes before they are dereferenced.
    auto started = parseInternetDateTime(begun.startedAt), expires = parseInternetDateTime(begun.expiresAt);
    ASSERT_TRUE(started && expires);
    // The 1800 seconds, like the 20 artifacts above, are not set in this test: they come from the
    // defaults of the session helpers.
    EXPECT_EQ(*expires - *started, 1800s);
    EXPECT_NE(beginSession(harness), begun.sessionID) << "every session gets its own id";

    const std::string& id = begun.sessionID;
    // Export is recorded twice. The steps keep both entries, so three steps and three artifacts
    // are counted, while coverage lists a feature once under its latest state: Export leaves
    // verified for blocked, and verified ends up empty.
    harness.success<ipc::DocumentationSessionDTO>(step(id, 101, "Export", DocumentationCoverageState::verified));
    harness.success<ipc::DocumentationSessionDTO>(step(id, 102, "Search", DocumentationCoverageState::conditional, true));
    auto third = harness.success<ipc::DocumentationSessionDTO>(step(id, 101, "Export", DocumentationCoverageState::blocked));

    EXPECT_EQ(third.artifactCount, 3);
    ASSERT_EQ(third.steps.size(), 3u);
    EXPECT_EQ(third.coverage.verified, std::vector<std::string>{});
    EXPECT_EQ(third.coverage.conditional, std::vector<std::string>{"Search"});
    EXPECT_EQ(third.coverage.blocked, std::vector<std::string>{"Export"}) << "moved to its latest state";
    const ipc::DocumentationStepDTO& first = third.steps[0];
    EXPECT_EQ(first.feature, "Export");
    EXPECT_EQ(first.navigationSummary, (std::vector<std::string>{"Sidebar", "Accounts"}));
    EXPECT_EQ(first.notes, std::vector<std::string>{"first pass"});
    EXPECT_EQ(first.redactionStatus, ipc::IPCRedactionStatus::applied);
    ASSERT_EQ(first.captureIDs.size(), 1u);
    // A step names its capture by id, and the manifest fetched with that id must describe the
    // window the step asked for.
    auto manifest = harness.success<ipc::CaptureManifestDTO>(ipc::GetCaptureManifestRequest{first.captureIDs[0]});
    EXPECT_EQ(manifest.windowID, 101u);
    EXPECT_EQ(manifest.redactionRegionCount, 2);
    // Text recognition was requested for the second step alone, so the first manifest has no
    // ocrURI and the second has one.
    EXPECT_FALSE(manifest.ocrURI);
    EXPECT_TRUE(harness.success<ipc::CaptureManifestDTO>(ipc::GetCaptureManifestRequest{third.steps[1].captureIDs[0]}).ocrURI);
    EXPECT_NE(first.stepID, third.steps[1].stepID);
    // Compares the whole object: a status request must report what the last step's answer reported
    // and change nothing.
    EXPECT_EQ(harness.success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionStatusRequest{id}), third);

    // Ending a session closes it to new work but keeps its record. The steps can still be read
    // through a status request, while another step or a second end is refused with sessionStopped.
    auto ended = harness.success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionEndRequest{id});
    EXPECT_EQ(ended.status, DocumentationSessionStatus::stopped);
    EXPECT_EQ(ended.steps, third.steps);
    EXPECT_EQ(harness.success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionStatusRequest{id}).status,
              DocumentationSessionStatus::stopped);
    EXPECT_EQ(harness.failure(step(id, 101, "More", DocumentationCoverageState::verified)), BrokerErrorCode::sessionStopped);
    EXPECT_EQ(harness.failure(ipc::DocumentationSessionEndRequest{id}), BrokerErrorCode::sessionStopped);
}

TEST(DocumentationSessions, ExpireWhenTheirLifetimeHasPassed) {
    ServiceHarness harness;
    std::string id = beginSession(harness, SessionOptions().ttl(60));
    // The lifetime is tested at its edge by moving the harness's clock. At 59 of 60 seconds the
    // session still works; at exactly 60 it has expired, so the last instant does not belong to
    // it.
    harness.clock().advance(59s);
    // failure gives an empty value when the operation succeeded, so false here means that the
    // activation went through.
    EXPECT_FALSE(harness.failure(ipc::ActivateApplicationRequest{id}));
    harness.clock().advance(1s);
    EXPECT_EQ(harness.failure(ipc::InspectUIRequest{id, std::nullopt, 4, 150}), BrokerErrorCode::sessionExpired);
    // An expired session cannot be ended and reports sessionExpired, not sessionStopped. Its
    // status stays readable, so a client can find out what happened.
    EXPECT_EQ(harness.failure(ipc::DocumentationSessionEndRequest{id}), BrokerErrorCode::sessionExpired);
    EXPECT_EQ(harness.success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionStatusRequest{id}).status,
              DocumentationSessionStatus::expired);
}

TEST(DocumentationSessions, BeginRefusesWhatItCannotScope) {
    broker::Fixture fixture = sampleFixture();
    // Without this entry the ghost row would stop at the allow-list and would not reach the search
    // for the application.
    fixture.desktop.documentationAllowList.push_back("com.example.ghost");  // allowed, but not on this desktop
    ServiceHarness harness(fixture);
    // The first three rows fix the order of the checks. An unknown bundle that is not allow-listed
    // answers bundleNotAllowed, not applicationNotFound, so a refusal does not tell the caller
    // whether such an application exists.
    struct Case {
        std::string name;
        SessionOptions options;
        BrokerErrorCode code;
    } cases[] = {
        {"not allow-listed", SessionOptions().forBundle("com.example.console"), BrokerErrorCode::bundleNotAllowed},
        {"unknown and not allow-listed", SessionOptions().forBundle("com.example.nothing"), BrokerErrorCode::bundleNotAllowed},
        {"allow-listed but absent", SessionOptions().forBundle("com.example.ghost"), BrokerErrorCode::applicationNotFound},
        {"no lifetime", SessionOptions().ttl(0), BrokerErrorCode::invalidArgument},
        {"no artifacts", SessionOptions().artifacts(0), BrokerErrorCode::invalidArgument},
    };
    for (const Case& c : cases) EXPECT_EQ(harness.failure(beginRequest(c.options)), c.code) << c.name;
}

TEST(DocumentationSessions, EveryScopedOperationNeedsAKnownSession) {
    ServiceHarness harness;
    const std::string unknown = "no-such-session";
    // The other arguments are made up too, such as the reference "ref". The expected answer is
    // still sessionNotFound, so the session has to be looked up before anything else in the
    // request is judged.
    ipc::BrokerOperation operations[] = {
        ipc::DocumentationSessionStatusRequest{unknown},
        ipc::DocumentationSessionEndRequest{unknown},
        step(unknown, 101, "x", DocumentationCoverageState::verified),
        ipc::LaunchApplicationRequest{unknown, true},
        ipc::ActivateApplicationRequest{unknown},
        ipc::InspectUIRequest{unknown, std::nullopt, 4, 150},
        ipc::PerformUIActionRequest{unknown, "ref", ipc::UIActionKind::press, std::nullopt},
        ipc::WaitForUIRequest{unknown, ipc::WaitPredicateKind::elementAppears, "AXButton", std::nullopt, std::nullopt, std::nullopt, 100},
    };
    for (const auto& operation : operations) {
        EXPECT_EQ(harness.failure(operation), BrokerErrorCode::sessionNotFound) << ipc::operationKind(operation);
    }
}

TEST(DocumentationSessions, StepsStayWithinTheApplicationAndTheArtifactLimit) {
    ServiceHarness harness;
    // With room for a single artifact, the order of the steps carries the test. Window 301 and
    // window 103 are refused first and must not use up the allowance, since the step on 101 has to
    // succeed after them. The step on 102 then meets the limit.
    std::string id = beginSession(harness, SessionOptions().artifacts(1));
    EXPECT_EQ(harness.failure(step(id, 301, "Console", DocumentationCoverageState::verified)), BrokerErrorCode::windowIdentityChanged);
    EXPECT_EQ(harness.failure(step(id, 103, "Preferences", DocumentationCoverageState::verified)), BrokerErrorCode::windowNotAvailable);
    EXPECT_FALSE(harness.failure(step(id, 101, "Accounts", DocumentationCoverageState::verified)));
    EXPECT_EQ(harness.failure(step(id, 102, "Transfer", DocumentationCoverageState::verified)), BrokerErrorCode::artifactLimitReached);
    // The three refused steps must leave no trace in the record either.
    auto status = harness.success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionStatusRequest{id});
    EXPECT_EQ(status.artifactCount, 1);
    EXPECT_EQ(status.steps.size(), 1u);
}

TEST(ApplicationControl, LaunchNeedsTheSessionsLeaveAndTheCallersApproval) {
    // The full truth table: a launch needs both the session's permission and the approval sent
    // with the request, and one without the other answers launchNotApproved.
    struct Case {
        bool allowLaunch, approve;
        bool launched;
    } cases[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const Case& c : cases) {
        // A new harness for each case, because an application launched in one would already be
        // running in the next.
        ServiceHarness harness;
        SessionOptions options = SessionOptions().forBundle("com.example.sketchpad");
        options.allowLaunch = c.allowLaunch;
        std::string id = beginSession(harness, options);
        std::string name = std::to_string(c.allowLaunch) + "/" + std::to_string(c.approve);
        ipc::BrokerResponse response = harness.respond(ipc::LaunchApplicationRequest{id, c.approve});
        if (!c.launched) {
            ASSERT_TRUE(response.error) << name;
            EXPECT_EQ(response.error->code, BrokerErrorCode::launchNotApproved) << name;
            // A refusal must also have no effect, so the desktop itself is checked and not just
            // the answer.
            EXPECT_FALSE(harness.service().desktop().application("com.example.sketchpad")->running) << name;
            continue;
        }
        ASSERT_TRUE(response.result) << name;
        EXPECT_EQ(std::get<ipc::ApplicationLaunchResultDTO>(*response.result),
                  (ipc::ApplicationLaunchResultDTO{"com.example.sketchpad", 4202, false, true}));
        // The launch has to show in what other operations report: the application is in front and
        // has its window.
        auto apps = harness.success<ipc::ListApplicationsResult>(ipc::ListApplicationsRequest{"sketch", 10, std::nullopt});
        ASSERT_EQ(apps.applications.size(), 1u);
        EXPECT_TRUE(apps.applications[0].isFrontmost);
        EXPECT_EQ(apps.applications[0].windowCount, 1);
        // Launching a running application is no error; the answer reports that it was already
        // running.
        auto again = harness.success<ipc::ApplicationLaunchResultDTO>(ipc::LaunchApplicationRequest{id, true});
        EXPECT_TRUE(again.wasAlreadyRunning);
    }
}

TEST(ApplicationControl, ActivationNeedsARunningApplicationAndMakesItFrontmost) {
    ServiceHarness harness;
    // A session can begin for an application that is not running. Just the activation is refused,
    // until a launch has started it.
    std::string sketch = beginSession(harness, SessionOptions().forBundle("com.example.sketchpad").launchable());
    EXPECT_EQ(harness.failure(ipc::ActivateApplicationRequest{sketch}), BrokerErrorCode::applicationNotRunning);
    harness.success<ipc::ApplicationLaunchResultDTO>(ipc::LaunchApplicationRequest{sketch, true});

    // The launch left the sketchpad in front, so activating the ledger really has to move the
    // front and not merely confirm it.
    std::string ledger = beginSession(harness);
    auto activated = harness.success<ipc::ApplicationLaunchResultDTO>(ipc::ActivateApplicationRequest{ledger});
    EXPECT_EQ(activated, (ipc::ApplicationLaunchResultDTO{"com.example.ledger", 4101, true, true}));
    // One copy of the desktop is taken after the activation, so both flags come from the same
    // state: the new application has gained the front and the old one has lost it.
    broker::Desktop desktop = harness.service().desktop();
    EXPECT_TRUE(desktop.application("com.example.ledger")->frontmost);
    EXPECT_FALSE(desktop.application("com.example.sketchpad")->frontmost);
}

}  // namespace
}  // namespace vantora::testsupport
