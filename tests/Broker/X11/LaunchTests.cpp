// Launching an application from its desktop file on the X11 desktop, through
// the broker's shared rules. Runs inside the headless session of
// scripts/desktop-session; the desktop files live in a temporary data
// directory that XDG_DATA_HOME points at.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/BrokerHarness.hpp"
#include "tests/common/TemporaryDirectory.hpp"
#include "Broker/BrokerService.hpp"
#include "Broker/Configuration.hpp"
#include "Broker/X11/X11Desktop.hpp"
#include "tests/Broker/X11/X11Service.hpp"

namespace vantora::broker::x11 {
namespace {

using namespace std::chrono_literals;
using ipc::BrokerErrorCode;
namespace fs = std::filesystem;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kLaunched = "org.vantora.Launched";
constexpr const char* kFails = "org.vantora.Fails";  // its command ends at once, unsuccessfully
constexpr const char* kWindowless = "org.vantora.Windowless";  // ends well, shows nothing
constexpr const char* kUnlaunchable = "org.vantora.Unlaunchable";  // not in launchableApplications
constexpr const char* kMissing = "org.vantora.Missing";  // no desktop file
constexpr const char* kHidden = "org.vantora.Hidden";  // the user's entry hides the system's
constexpr const char* kTriesMissing = "org.vantora.TriesMissing";  // TryExec names no installed program
constexpr const char* kBusOnly = "org.vantora.BusOnly";  // DBusActivatable, with no service on the bus

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line of /proc/PID/status, such as "SigBlk".
std::string statusField(pid_t pid, std::string_view field) {
    std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(std::string(field) + ":")) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    }
    return {};
}

bool gone(pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }

// The broker's service on the X11 desktop, with desktop files of its own.
class LaunchHarness {
public:
    LaunchHarness() {
        writeEntry(kLaunched, "\"" + std::string(VANTORA_BIN_DIR) + "/vantora-fixture-app\" --app-id " + kLaunched + " --windows 1");
        writeEntry(kFails, "false");
        writeEntry(kWindowless, "true");
        writeEntry(kUnlaunchable, "\"" + std::string(VANTORA_BIN_DIR) + "/vantora-fixture-app\" --app-id " + kUnlaunchable);
        const std::string fixture = "\"" + std::string(VANTORA_BIN_DIR) + "/vantora-fixture-app\" --app-id ";
        writeEntry(kHidden, fixture + kHidden, "Hidden=true\n");
        writeEntry(kHidden, fixture + kHidden, "", "system");
        writeEntry(kTriesMissing, fixture + kTriesMissing, "TryExec=vantora-no-such-program\n");
        writeEntry(kBusOnly, fixture + kBusOnly, "DBusActivatable=true\n");
        if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
        if (const char* old = std::getenv("XDG_DATA_DIRS")) oldDataDirs_ = old;
        ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
        // The system's folders stay, for what the launched toolkit looks up.
        ::setenv("XDG_DATA_DIRS", ((data_.path() / "system").string() + ":" + oldDataDirs_.value_or("/usr/local/share:/usr/share")).c_str(), 1);

        BrokerConfiguration configuration;
        configuration.documentationApplications = {kLaunched, kFails, kWindowless, kUnlaunchable, kMissing, kHidden, kTriesMissing, kBusOnly};
        configuration.launchableApplications = {kLaunched, kFails, kWindowless, kMissing, kHidden, kTriesMissing, kBusOnly};
        service_.emplace(x11Backend(configuration), x11ServiceOptions(configuration, data_.path() / "artifacts", kToken));
    }
    ~LaunchHarness() {
        service_.reset();
        if (oldDataHome_) ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
        if (oldDataDirs_) ::setenv("XDG_DATA_DIRS", oldDataDirs_->c_str(), 1);
        else ::unsetenv("XDG_DATA_DIRS");
    }

    ipc::BrokerResponse respond(ipc::BrokerOperation operation, std::chrono::seconds within = 30s) {
        return service_->handle(testsupport::makeRequest(std::move(operation), kToken, Clock::now() + within));
    }
    template <class Result>
    Result success(ipc::BrokerOperation operation) {
        return testsupport::expectResult<Result>(respond(std::move(operation)));
    }
    ipc::BrokerResponse begin(const std::string& bundle, bool allowLaunch = true) {
        return respond(ipc::DocumentationSessionBeginRequest{bundle, "Tour", ipc::DocumentationSessionMode::interactive, std::nullopt,
                                                             ipc::IPCRedactionStyle::solid, 600, 20, allowLaunch});
    }
    std::string session(const std::string& bundle, bool allowLaunch = true) {
        ipc::BrokerResponse response = begin(bundle, allowLaunch);
        if (response.error) ADD_FAILURE() << bundle << ": " << response.error->message;
        return response.result ? std::get<ipc::DocumentationSessionDTO>(*response.result).sessionID : "";
    }

private:
    // In the user's folder, or in a system one.
    void writeEntry(const std::string& id, const std::string& exec, const std::string& more = "", const std::string& under = "") {
        fs::path folder = data_.path() / under / "applications";
        fs::create_directories(folder);
        std::ofstream(folder / (id + ".desktop"))
            << "[Desktop Entry]\nType=Application\nName=" << id << " Test\nExec=" << exec << "\nStartupNotify=true\n" << more;
    }

    testsupport::TemporaryDirectory data_;
    std::optional<std::string> oldDataHome_, oldDataDirs_;
    std::optional<BrokerService> service_;
};

// Ends the launched process whatever the test's outcome.
struct Ended {
    pid_t pid = 0;
    ~Ended() {
        if (pid > 0 && !gone(pid)) ::kill(pid, SIGTERM);
    }
};

TEST(Launch, StartsTheDesktopFilesCommandAndAnswersOnceItsWindowIsListedAndOnTheBus) {
    LaunchHarness harness;
    std::string session = harness.session(kLaunched);
    ASSERT_FALSE(session.empty());

    // As the broker's serving threads run: SIGINT and SIGTERM blocked, SIGPIPE
    // ignored, and a descriptor that is not close-on-exec.
    sigset_t stops, previous;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stops, &previous), 0);
    auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    struct stat socketStat {};
    ::fstat(pair[0], &socketStat);
    const std::string socketLink = "socket:[" + std::to_string(socketStat.st_ino) + "]";

    auto started = std::chrono::steady_clock::now();
    ipc::BrokerResponse response = harness.respond(ipc::LaunchApplicationRequest{session, true});
    auto took = std::chrono::steady_clock::now() - started;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    std::signal(SIGPIPE, previousPipe);
    ASSERT_FALSE(response.error) << response.error->message;
    auto launched = std::get<ipc::ApplicationLaunchResultDTO>(*response.result);
    Ended ended{launched.processID};
    EXPECT_EQ(launched.bundleIdentifier, kLaunched);
    EXPECT_GT(launched.processID, 0);
    EXPECT_FALSE(launched.wasAlreadyRunning);
    EXPECT_TRUE(launched.isActive);
    EXPECT_LT(took, 10s);

    // Listed the moment the call answers, and on the bus: the tree is there at once.
    auto windows = harness.success<ipc::ListWindowsResult>(ipc::ListWindowsRequest{kLaunched, 50, std::nullopt}).windows;
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].processID, launched.processID);
    EXPECT_EQ(windows[0].applicationName, std::string(kLaunched) + " Test") << "named by its desktop file";
    EXPECT_TRUE(windows[0].isOnScreen);
    ipc::BrokerResponse tree = harness.respond(ipc::InspectUIRequest{session, std::nullopt, 2, 50});
    EXPECT_FALSE(tree.error) << tree.error->message;

    // What the process got: the startup id, /dev/null for its output, none of
    // the broker's descriptors, and no blocked signal (GTK ignores SIGPIPE by
    // itself, so that is not looked at).
    const std::string proc = "/proc/" + std::to_string(launched.processID);
    // NUL-separated; one in front, so that every entry has one before it.
    std::string environment = std::string(1, '\0') + readFile(proc + "/environ");
    EXPECT_NE(environment.find(std::string("DESKTOP_STARTUP_ID=vantora-broker-") + std::to_string(::getpid()) + "-"),
              std::string::npos);
    // Accessibility asked for, as toolkits that wait for a screen reader understand it.
    for (const char* asked : {"ACCESSIBILITY_ENABLED=1", "GNOME_ACCESSIBILITY=1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}) {
        EXPECT_NE(environment.find(std::string(1, '\0') + asked + '\0'), std::string::npos) << asked;
    }
    EXPECT_EQ(fs::read_symlink(proc + "/fd/1"), "/dev/null");
    EXPECT_EQ(fs::read_symlink(proc + "/fd/2"), "/dev/null");
    for (const auto& fd : fs::directory_iterator(proc + "/fd")) {
        std::error_code error;
        EXPECT_NE(fs::read_symlink(fd.path(), error).string(), socketLink) << "inherited " << fd.path();
    }
    ::close(pair[0]);
    ::close(pair[1]);
    EXPECT_EQ(statusField(launched.processID, "SigBlk"), "0000000000000000");

    // Running now: a second launch starts nothing.
    auto again = harness.success<ipc::ApplicationLaunchResultDTO>(ipc::LaunchApplicationRequest{session, true});
    EXPECT_TRUE(again.wasAlreadyRunning);
    EXPECT_EQ(again.processID, launched.processID);

    // Ended by its pid, it is reaped rather than left a zombie of the broker.
    ASSERT_EQ(::kill(launched.processID, SIGTERM), 0);
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!gone(launched.processID) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(gone(launched.processID)) << "state " << statusField(launched.processID, "State");
}

TEST(Launch, RefusalsAndFailuresComeWithTheirCodesWithinTheDeadline) {
    LaunchHarness harness;
    // Sessions can begin on what is installed and allowed, though not running;
    // a hidden user entry uninstalls the system's of the same id.
    for (const char* absent : {kMissing, kHidden}) {
        EXPECT_EQ(harness.begin(absent).error.value_or(ipc::BrokerErrorDTO{}).code, BrokerErrorCode::applicationNotFound) << absent;
    }

    struct Case {
        const char* what;
        const char* bundle;
        bool allowLaunch, approve;
        std::chrono::seconds within;
        BrokerErrorCode code;
        std::chrono::milliseconds atMost;
    } cases[] = {
        {"not approved by the call", kLaunched, true, false, 30s, BrokerErrorCode::launchNotApproved, 1000ms},
        {"a session without launch", kLaunched, false, true, 30s, BrokerErrorCode::launchNotApproved, 1000ms},
        {"not launchable by the configuration", kUnlaunchable, true, true, 30s, BrokerErrorCode::launchNotApproved, 1000ms},
        {"a command that fails at once", kFails, true, true, 30s, BrokerErrorCode::applicationNotRunning, 3000ms},
        {"a command that shows no window", kWindowless, true, true, 3s, BrokerErrorCode::deadlineExceeded, 3000ms},
        {"a TryExec program that is not installed", kTriesMissing, true, true, 30s, BrokerErrorCode::applicationNotFound, 1000ms},
        {"a start through the bus that has no such service", kBusOnly, true, true, 30s, BrokerErrorCode::applicationNotFound, 3000ms},
    };
    for (const Case& c : cases) {
        std::string session = harness.session(c.bundle, c.allowLaunch);
        auto started = std::chrono::steady_clock::now();
        ipc::BrokerResponse response = harness.respond(ipc::LaunchApplicationRequest{session, c.approve}, c.within);
        auto took = std::chrono::steady_clock::now() - started;
        ASSERT_TRUE(response.error) << c.what;
        EXPECT_EQ(response.error->code, c.code) << c.what << ": " << response.error->message;
        EXPECT_LT(took, c.atMost) << c.what;
        if (c.bundle == kTriesMissing) {
            EXPECT_NE(response.error->message.find("vantora-no-such-program"), std::string::npos) << response.error->message;
        } else if (c.bundle == kBusOnly) {
            EXPECT_NE(response.error->message.find("session bus"), std::string::npos) << response.error->message;
        }
    }
    // Nothing of the refused launches runs.
    for (const char* bundle : {kUnlaunchable, kTriesMissing, kBusOnly}) {
        auto windows = harness.success<ipc::ListWindowsResult>(ipc::ListWindowsRequest{bundle, 50, std::nullopt}).windows;
        EXPECT_TRUE(windows.empty()) << bundle;
    }
}

}  // namespace
}  // namespace vantora::broker::x11
