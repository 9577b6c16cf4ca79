// Which process and application a window belongs to on the X11 desktop, when
// another X client sets the properties that name them. Runs inside the
// headless session of scripts/desktop-session.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "tests/common/BrokerHarness.hpp"
#include "tests/common/FixtureApp.hpp"
#include "tests/common/TemporaryDirectory.hpp"
#include "Broker/BrokerService.hpp"
#include "Broker/Configuration.hpp"
#include "Broker/X11/X11Desktop.hpp"
#include "tests/Broker/X11/X11Service.hpp"

namespace vantora::broker::x11 {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kNotes = "org.vantora.Notes";  // allowed; its desktop file runs notes-app
constexpr const char* kImpostor = "org.vantora.Impostor";
constexpr const char* kFixtureProgram = "vantora-fixture-app";

// Runs a command to its end, its output to /dev/null.
int run(std::vector<std::string> arguments) {
    pid_t pid = testsupport::spawnQuietly(std::move(arguments));
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class IdentityHarness {
public:
    IdentityHarness() {
        // The allowed application's own program: the fixture under another name.
        fs::create_directories(data_.path() / "bin");
        fs::copy_file(fs::path(VANTORA_BIN_DIR) / kFixtureProgram, notesProgram());
        fs::create_directories(data_.path() / "applications");
        std::ofstream(data_.path() / "applications" / (std::string(kNotes) + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=Notes\nExec=" << notesProgram().string() << " --app-id " << kNotes << "\n";
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);

        BrokerConfiguration configuration;
        configuration.documentationApplications = {kNotes};
        service_.emplace(x11Backend(configuration), x11ServiceOptions(configuration, data_.path() / "artifacts", kToken));
    }
    ~IdentityHarness() {
        service_.reset();
        if (oldDataHome_) ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }

    fs::path notesProgram() const { return data_.path() / "bin" / "notes-app"; }

    ipc::BrokerResponse respond(ipc::BrokerOperation operation) {
        return service_->handle(testsupport::makeRequest(std::move(operation), kToken, Clock::now() + 30s));
    }
    template <class Result>
    Result success(ipc::BrokerOperation operation) {
        return testsupport::expectResult<Result>(respond(std::move(operation)));
    }
    std::vector<ipc::WindowSummaryDTO> windows(const std::string& bundle) {
        ipc::BrokerResponse response = respond(ipc::ListWindowsRequest{bundle, 50, std::nullopt});
        if (!response.result) return {};
        return std::get<ipc::ListWindowsResult>(*response.result).windows;
    }
    // The windows of the bundle once `done` holds of them, polled.
    std::vector<ipc::WindowSummaryDTO> windowsOnce(const std::string& bundle,
                                                   const std::function<bool(const std::vector<ipc::WindowSummaryDTO>&)>& done) {
        auto deadline = std::chrono::steady_clock::now() + 15s;
        for (;;) {
            auto listed = windows(bundle);
            if (done(listed) || std::chrono::steady_clock::now() > deadline) return listed;
            std::this_thread::sleep_for(50ms);
        }
    }

private:
    testsupport::TemporaryDirectory data_;
    std::optional<std::string> oldDataHome_;
    std::optional<BrokerService> service_;
};

TEST(WindowIdentity, APropertyClaimingAnotherApplicationOrProcessDoesNotLendItsIdentity) {
    IdentityHarness harness;
    auto nonEmpty = [](const auto& listed) { return !listed.empty(); };
    // The impostor comes first: being older must not make it the application.
    testsupport::FixtureApp impostor(kImpostor, {"--windows", "1", "--title", "Impostor"});
    auto impostorWindows = harness.windowsOnce(kImpostor, nonEmpty);
    ASSERT_EQ(impostorWindows.size(), 1u);
    const std::uint32_t impostorWindow = impostorWindows[0].id;
    EXPECT_EQ(impostorWindows[0].processID, impostor.pid());

    const pid_t notesPid = testsupport::spawnQuietly({harness.notesProgram().string(), "--app-id", kNotes, "--windows", "1", "--title", "Notes"});
    ASSERT_GT(notesPid, 0);
    struct Ended {
        pid_t pid;
        ~Ended() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } notesEnded{notesPid};
    auto notesWindows = harness.windowsOnce(kNotes, nonEmpty);
    ASSERT_EQ(notesWindows.size(), 1u);
    EXPECT_EQ(notesWindows[0].processID, notesPid);

    // The impostor's window says it is Notes, and that the test process made it.
    const std::string window = std::to_string(impostorWindow);
    ASSERT_EQ(run({"xprop", "-id", window, "-f", "_GTK_APPLICATION_ID", "8u", "-set", "_GTK_APPLICATION_ID", kNotes}), 0);
    ASSERT_EQ(run({"xprop", "-id", window, "-f", "_NET_WM_PID", "32c", "-set", "_NET_WM_PID", std::to_string(::getpid())}), 0);
    harness.windowsOnce(kImpostor, [](const auto& listed) { return listed.empty(); });

    // Listed under what its process is, with its own pid; Notes keeps its one window.
    auto notesNow = harness.windows(kNotes);
    ASSERT_EQ(notesNow.size(), 1u);
    EXPECT_EQ(notesNow[0].id, notesWindows[0].id);
    EXPECT_EQ(notesNow[0].processID, notesPid);
    auto asItself = harness.windows(kFixtureProgram);
    ASSERT_EQ(asItself.size(), 1u);
    EXPECT_EQ(asItself[0].id, impostorWindow);
    EXPECT_EQ(asItself[0].processID, impostor.pid());

    // A session on Notes reads the tree of Notes' process only.
    std::string session = harness
                              .success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionBeginRequest{
                                  kNotes, "Tour", ipc::DocumentationSessionMode::interactive, std::nullopt,
                                  ipc::IPCRedactionStyle::solid, 600, 20, false})
                              .sessionID;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    ipc::BrokerResponse tree;
    do tree = harness.respond(ipc::InspectUIRequest{session, std::nullopt, 3, 100});
    while (!tree.result && std::chrono::steady_clock::now() < deadline && (std::this_thread::sleep_for(100ms), true));
    ASSERT_TRUE(tree.result) << tree.error->message;
    auto snapshot = std::get<ipc::UISnapshotDTO>(*tree.result);
    EXPECT_EQ(snapshot.processID, notesPid);
    EXPECT_FALSE(snapshot.windowTitle.starts_with("Impostor")) << snapshot.windowTitle;

    // Its password field is asked of the process that drew it, not of the claimed one.
    auto manifest = harness.success<ipc::CaptureManifestDTO>(ipc::CaptureWindowRequest{
        impostorWindow, kFixtureProgram, ipc::IPCRedactionPolicy::required, ipc::IPCRedactionStyle::solid, false, 0});
    EXPECT_EQ(manifest.redactionStatus, ipc::IPCRedactionStatus::applied);
    EXPECT_GE(manifest.redactionRegionCount, 1);
}

// The root's window list as the window manager keeps it, replaced for a test
// and put back after it.
class ClientListOverride {
public:
    explicit ClientListOverride(std::size_t count) {
        xcb_ = xcb_connect(nullptr, nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data->root;
        auto cookie = xcb_intern_atom(xcb_, 0, 16, "_NET_CLIENT_LIST");
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(xcb_intern_atom_reply(xcb_, cookie, nullptr), &std::free);
        atom_ = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> old(
            xcb_get_property_reply(xcb_, xcb_get_property(xcb_, 0, root_, atom_, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr), &std::free);
        if (old) {
            auto* words = static_cast<const std::uint32_t*>(xcb_get_property_value(old.get()));
            saved_.assign(words, words + xcb_get_property_value_length(old.get()) / 4);
        }
        // Windows that do not exist, so that nothing else is listed.
        std::vector<std::uint32_t> list(count);
        for (std::size_t i = 0; i < count; ++i) list[i] = 0x7f000000u + std::uint32_t(i);
        write(list);
    }
    ~ClientListOverride() {
        write(saved_);
        xcb_disconnect(xcb_);
    }

private:
    void write(const std::vector<std::uint32_t>& list) {
        xcb_change_property(xcb_, XCB_PROP_MODE_REPLACE, root_, atom_, XCB_ATOM_WINDOW, 32, std::uint32_t(list.size()), list.data());
        std::free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr));  // a round trip: the change is made
    }
    xcb_connection_t* xcb_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t atom_ = XCB_ATOM_NONE;
    std::vector<std::uint32_t> saved_;
};

TEST(WindowIdentity, AWindowListBeyondWhatIsReadIsSaidOnceNotOnEveryRefresh) {
    IdentityHarness harness;
    harness.windows(kNotes);  // connected, before the log is watched
    std::string said;
    {
        ClientListOverride tooMany(5000);
        ::testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) harness.success<ipc::ListApplicationsResult>(ipc::ListApplicationsRequest{std::nullopt, 50, std::nullopt});
        said = ::testing::internal::GetCapturedStderr();
    }
    EXPECT_NE(said.find("lists 5000 windows; only the first 4096 are served"), std::string::npos) << said;
    EXPECT_EQ(said.find("lists 5000 windows"), said.rfind("lists 5000 windows")) << said;
}

}  // namespace
}  // namespace vantora::broker::x11
