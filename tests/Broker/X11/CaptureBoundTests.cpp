// A window far larger than any screen (X allows 32767x32767, and the window
// manager lets a client grow past the screen) is refused, not grabbed.
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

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
using ipc::BrokerErrorCode;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr const char* kBig = "org.vantora.Big";

TEST(CaptureBound, AWindowAboveTheBoundIsRefusedBeforeItsPixelsAreRead) {
    testsupport::FixtureApp fixture(kBig, {"--windows", "1"});
    testsupport::TemporaryDirectory directory;
    BrokerConfiguration configuration;
    BrokerService service(x11Backend(configuration), x11ServiceOptions(configuration, directory.path() / "artifacts", kToken));
    auto respond = [&](ipc::BrokerOperation operation) {
        return service.handle(testsupport::makeRequest(std::move(operation), kToken, Clock::now() + 30s));
    };

    std::optional<ipc::WindowSummaryDTO> window;
    for (auto until = std::chrono::steady_clock::now() + 10s; !window && std::chrono::steady_clock::now() < until;) {
        ipc::BrokerResponse listed = respond(ipc::ListWindowsRequest{kBig, 10, std::nullopt});
        if (listed.result) {
            for (const auto& each : std::get<ipc::ListWindowsResult>(*listed.result).windows) {
                if (each.title == "Fixture Main") window = each;
            }
        }
        if (!window) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(window) << "the fixture's window was never listed";

    // Stopped, the application does not draw its 67 Mpx afresh: the server
    // resizes its window all the same. 8200x8200 is a little more than the
    // 8192x8192 pixels a capture may have.
    ASSERT_EQ(::kill(fixture.pid(), SIGSTOP), 0);
    pid_t resize = testsupport::spawnQuietly({"xdotool", "windowsize", std::to_string(window->id), "8200", "8200"});
    ASSERT_GT(resize, 0);
    int status = 0;
    ::waitpid(resize, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The window manager applies the size soon after; until then the window is captured as it was.
    const ipc::CaptureWindowRequest order{window->id, window->bundleIdentifier, ipc::IPCRedactionPolicy::none, {}, false, 960};
    ipc::BrokerResponse captured;
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        captured = respond(order);
        // A resize that lands during a grab is refused as a change: ask again.
        bool changed = captured.error && captured.error->message.find("changed while it was captured") != std::string::npos;
        if (!changed && (captured.error || std::get<ipc::CaptureManifestDTO>(*captured.result).pixelWidth >= 8200)) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(captured.error) << "the window was captured at its full size, or never grew";
    EXPECT_EQ(captured.error->code, BrokerErrorCode::windowNotAvailable);
    EXPECT_NE(captured.error->message.find("8200x8200"), std::string::npos) << captured.error->message;
}

}  // namespace
}  // namespace vantora::broker::x11
