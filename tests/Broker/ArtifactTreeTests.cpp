// The artifact tree: files planted in it, and how long captures are kept.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Broker/ArtifactStore.hpp"
#include "tests/common/BrokerHarness.hpp"
#include "tests/common/BrokerSessionSteps.hpp"

namespace vantora::testsupport {
namespace {

using ipc::BrokerErrorCode;

constexpr std::uint32_t kBuildWindow = 301;     // com.example.console
constexpr std::uint32_t kAccountsWindow = 101;  // com.example.ledger

// The request names no session, so nothing owns a capture made from it and retention may remove it
// on age alone.
ipc::CaptureWindowRequest plainCapture() {
    return {kBuildWindow, "com.example.console", ipc::IPCRedactionPolicy::none, ipc::IPCRedactionStyle::solid, false, 960};
}

// Polls every 20 ms. The condition is checked before the deadline, so it runs at least once even
// with a zero timeout, and one that comes true during the last sleep still counts.
bool eventually(std::chrono::milliseconds timeout, const std::function<bool()>& condition) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Captures taken by another broker, to be moved into a tree: nothing of them
// is in the memory of the broker that later finds them.
class EarlierRun {
public:
    std::string take() { return harness.success<ipc::CaptureManifestDTO>(plainCapture()).captureID; }
    // Only the parent is created, since the rename gives the directory its final name. A rename
    // cannot cross file systems, so both temporary trees must lie on the same one.
    void moveTo(const std::string& captureID, const fs::path& directory) {
        fs::create_directories(directory.parent_path());
        fs::rename(harness.artifactRoot() / captureID, directory);
    }

    // Open to the tests so that they can set its clock before take() dates a capture.
    ServiceHarness harness;
};

TEST(ArtifactTree, PlantedFilesAreRefusedWithoutBlockingAndTheBrokerStillStops) {
    TemporaryDirectory home;
    const fs::path base = home.path() / "base", root = base / "Artifacts", outside = home.path() / "outside";
    fs::create_directories(outside);
    EarlierRun earlier;

    // The two expectations are separate because a damaged image must not cost the capture its
    // manifest.
    struct Plant {
        std::string name;
        std::string captureID;
        bool manifestServed;
        bool imageServed;
    };
    std::vector<Plant> plants;
    // The change runs after the move, on the capture in its final place. The order of the calls
    // below matters too: the FIFO is later picked out as plants[1].
    auto plant = [&](std::string name, bool manifestServed, bool imageServed, const std::function<void(const fs::path&)>& change) {
        std::string id = earlier.take();
        earlier.moveTo(id, root / id);
        change(root / id);
        plants.push_back({std::move(name), id, manifestServed, imageServed});
    };
    // The control: an untouched capture is served after the move, so the refusals below come from
    // the damage and not from the moving.
    plant("intact", true, true, [](const fs::path&) {});
    plant("FIFO as the manifest", false, false, [](const fs::path& capture) {
        fs::remove(capture / "manifest.json");
        // Opening a FIFO to read normally blocks until a writer comes, and none ever does here.
        // The old manifest has to go first, as mkfifo fails on an existing name.
        ASSERT_EQ(::mkfifo((capture / "manifest.json").c_str(), 0600), 0);
    });
    plant("capture directory is a link", false, false, [&](const fs::path& capture) {
        // The whole capture stays readable behind the link, so only a broker that declines to
        // follow links refuses it.
        fs::rename(capture, outside / capture.filename());
        fs::create_directory_symlink(outside / capture.filename(), capture);
    });
    plant("manifest is a link", false, false, [&](const fs::path& capture) {
        fs::rename(capture / "manifest.json", outside / "manifest.json");
        fs::create_symlink(outside / "manifest.json", capture / "manifest.json");
    });
    plant("image is a link to the descriptor", true, false, [&](const fs::path& capture) {
        fs::remove(capture / "image.png");
        // The link dangles when it is made, as the broker has not started yet; its target need not
        // exist for that.
        fs::create_symlink(base / "broker.json", capture / "image.png");
    });
    plant("manifest too large to answer, though valid JSON", false, false, [](const fs::path& capture) {
        // JSON allows trailing white space, so the manifest still parses. The padding alone equals
        // the bound, and the original text takes the file over it.
        std::ofstream(capture / "manifest.json", std::ios::app) << std::string(broker::ArtifactStore::kMaxManifestBytes, ' ');
    });
    plant("image over the size bound", true, false, [](const fs::path& capture) {
        fs::resize_file(capture / "image.png", broker::ArtifactStore::kMaxArtifactFileBytes + 1);  // sparse
    });

    BrokerProcess process(base);
    auto descriptor = process.waitForDescriptor();
    ASSERT_TRUE(descriptor);
    auto request = [&](ipc::BrokerOperation operation) { return makeRequest(std::move(operation), descriptor->sessionToken, Clock::now() + 5s); };
    // A refusal passes only with resourceNotFound; silence or another error code fails the check,
    // whichever outcome was expected.
    auto served = [](const std::optional<ipc::BrokerResponse>& response, bool expected) {
        if (!response) return ::testing::AssertionFailure() << "no answer";
        if (expected && !response->result) return ::testing::AssertionFailure() << "refused: " << response->error->message;
        if (!expected && (!response->error || response->error->code != BrokerErrorCode::resourceNotFound)) {
            return ::testing::AssertionFailure() << "not refused as not found";
        }
        return ::testing::AssertionSuccess();
    };
    for (const Plant& p : plants) {
        SCOPED_TRACE(p.name);
        // A connection each: one wedged by a planted file must not hide the others' answers.
        BrokerConnection connection(descriptor->socketPath);
        ASSERT_TRUE(connection.send(request(ipc::GetCaptureManifestRequest{p.captureID})));
        EXPECT_TRUE(served(connection.readResponse(2s), p.manifestServed));
        // Sent on the connection that carried the manifest request, so it also shows that a
        // refusal leaves the connection usable.
        ASSERT_TRUE(connection.send(request(ipc::ResolveArtifactResourceRequest{p.captureID, ipc::ArtifactResourceKind::image})));
        EXPECT_TRUE(served(connection.readResponse(2s), p.imageServed));
    }

    // Many requests for the FIFO at once, still open when the signal comes.
    std::vector<std::unique_ptr<BrokerConnection>> asking;
    for (int i = 0; i < 16; ++i) {
        asking.push_back(std::make_unique<BrokerConnection>(descriptor->socketPath));
        ASSERT_TRUE(asking.back()->send(request(ipc::GetCaptureManifestRequest{plants[1].captureID})));
    }
    auto signalled = std::chrono::steady_clock::now();
    // Comparing with an optional holding 0 makes both a missing exit status and a nonzero one
    // fail.
    EXPECT_EQ(process.terminateWithin(1s), std::optional(0));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1s);
}

TEST(ArtifactRetention, RemovesOldCapturesButNotThoseOfAnActiveSession) {
    ServiceHarness harness;
    const fs::path root = harness.artifactRoot();
    // The lifetime must outlast the two hours the clock is advanced below, or the session would no
    // longer protect its capture.
    std::string session = beginSession(harness, SessionOptions().ttl(24 * 60 * 60));
    auto stepped = harness.success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionCaptureStepRequest{
        session, kAccountsWindow, "Accounts", {}, ipc::DocumentationCoverageState::verified, {}, false});
    ASSERT_EQ(stepped.steps.size(), 1u);
    const std::string owned = stepped.steps.front().captureIDs.front();
    const std::string loose = harness.success<ipc::CaptureManifestDTO>(plainCapture()).captureID;
    // Left by an earlier run without a manifest: its time on disk dates it.
    const fs::path unfinished = root / UUID::random().uppercaseString();
    // As old as the unfinished directory and just as empty; only its name sets it apart.
    const fs::path foreign = root / "notes";
    for (const fs::path& directory : {unfinished, foreign}) {
        fs::create_directories(directory);
        // The harness clock does not touch times on disk, so the age is set against the real file
        // clock, after the directory is created.
        fs::last_write_time(directory, fs::file_time_type::clock::now() - 48h);
    }

    harness.clock().advance(2h);
    const std::string fresh = harness.success<ipc::CaptureManifestDTO>(plainCapture()).captureID;
    // With a limit of 1 h, the loose capture (2 h old) and the unfinished directory go, which
    // makes two. The session's capture is as old as the loose one but is spared, and the fresh one
    // has age zero.
    EXPECT_EQ(harness.service().removeExpiredArtifacts(1h), 2u);
    EXPECT_FALSE(fs::exists(root / loose));
    EXPECT_FALSE(fs::exists(unfinished));
    EXPECT_EQ(harness.failure(ipc::GetCaptureManifestRequest{loose}), BrokerErrorCode::resourceNotFound);
    EXPECT_TRUE(fs::exists(root / owned / "image.png")) << "the active session owns it";
    EXPECT_FALSE(harness.failure(ipc::GetCaptureManifestRequest{owned}));
    EXPECT_TRUE(fs::exists(root / fresh));
    EXPECT_TRUE(fs::exists(foreign)) << "not named like a capture";

    // The clock stands still from here on, so ending the session is all that makes its capture
    // removable in the second sweep.
    harness.success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionEndRequest{session});
    EXPECT_EQ(harness.service().removeExpiredArtifacts(1h), 1u);
    EXPECT_FALSE(fs::exists(root / owned));
    EXPECT_TRUE(fs::exists(root / fresh));
}

TEST(ArtifactRetention, TheBrokerSweepsAtStartAndThenPeriodically) {
    TemporaryDirectory home;
    const fs::path base = home.path() / "base", root = base / "Artifacts";
    EarlierRun earlier;
    // Must come before take(), because the capture is dated by this clock when it is made.
    earlier.harness.clock().advance(-48h);
    const std::string old = earlier.take();
    earlier.moveTo(old, root / old);

    BrokerProcess process(base, {"--retention", "3s"});
    auto descriptor = process.waitForDescriptor();
    ASSERT_TRUE(descriptor);
    EXPECT_TRUE(eventually(2s, [&] { return !fs::exists(root / old); })) << "swept at start";

    BrokerConnection connection(descriptor->socketPath);
    auto captured = connection.exchange(makeRequest(plainCapture(), descriptor->sessionToken, Clock::now() + 10s));
    ASSERT_TRUE(captured && captured->result);
    const std::string fresh = std::get<ipc::CaptureManifestDTO>(*captured->result).captureID;
    // Basis for the lower bound below: 3 s of retention less up to 1 s of rounding leaves 2 s, and
    // 100 ms more allows for the time between the capture and this reading. A capture made at 10.9
    // s but recorded as 10 s reaches the limit at 13 s, only 2.1 s later.
    auto takenAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(fs::exists(root / fresh));
    EXPECT_TRUE(eventually(8s, [&] { return !fs::exists(root / fresh); })) << "swept while serving";
    // Creation times are kept to the second, so it may look up to a second older than it is.
    EXPECT_GE(std::chrono::steady_clock::now() - takenAt, 1900ms);
    EXPECT_EQ(process.terminate(), 0);
}

}  // namespace
}  // namespace vantora::testsupport
