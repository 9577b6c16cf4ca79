// capture_window of real windows through the broker's X11 desktop, beside the
// usual one-window screenshot tools on the same windows, and list_windows with
// 20 windows. Runs inside a desktop session:
//
//   scripts/desktop-session build/bin/desktop_capture [rounds]
//
// Per round, interleaved: the broker's capture (grab, redaction, PNG, SHA-256,
// manifest; over its socket from a warm client), `maim -i`, `import -window`,
// `scrot -u`, and the floor: one xcb_get_image of the window in this process,
// the least any capture must do before it encodes.
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

#include "MCPServer/IPCClient.hpp"
#include "Support/Logging.hpp"
#include "tests/common/FixtureApp.hpp"

namespace {

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

using testsupport::spawnQuietly;

// Milliseconds a command took, or a negative number when it failed.
double timed(std::vector<std::string> arguments) {
    auto start = SteadyClock::now();
    pid_t pid = spawnQuietly(std::move(arguments));
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

struct Children {
    std::vector<pid_t> pids;
    ~Children() {
        for (pid_t pid : pids) ::kill(pid, SIGTERM);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
};

struct Series {
    std::vector<double> milliseconds;
    std::uintmax_t bytes = 0;
    void add(double value) {
        if (value >= 0) milliseconds.push_back(value);
    }
    double median() const {
        if (milliseconds.empty()) return -1;
        auto sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
    double percentile(double fraction) const {
        if (milliseconds.empty()) return -1;
        auto sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::size_t(fraction * double(sorted.size() - 1))];
    }
};

std::uintmax_t sizeOf(const fs::path& path) {
    std::error_code ignored;
    return fs::file_size(path, ignored);
}

double grabOnce(xcb_connection_t* connection, std::uint32_t window, std::int64_t width, std::int64_t height) {
    auto start = SteadyClock::now();
    auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, std::uint16_t(width), std::uint16_t(height), ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookie, nullptr);
    if (!reply) return -1;
    std::free(reply);
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    if (!std::getenv("DISPLAY")) {
        std::fputs("desktop_capture: no DISPLAY; run it as scripts/desktop-session build/bin/desktop_capture\n", stderr);
        return 2;
    }
    const fs::path bin = VANTORA_BIN_DIR;
    fs::path base = fs::temp_directory_path() / ("vantora-desktop-bench-" + std::to_string(::getpid()));
    fs::create_directories(base);
    std::ofstream(base / "config.json") << "{}";  // the safe defaults: every capture redacted

    Children children;
    const std::string fixture = (bin / "vantora-fixture-app").string();
    children.pids.push_back(spawnQuietly({fixture, "--app-id", "org.vantora.Small", "--size", "800x600", "--windows", "1"}));
    children.pids.push_back(spawnQuietly({fixture, "--app-id", "org.vantora.Large", "--size", "1920x1080", "--windows", "1"}));
    children.pids.push_back(spawnQuietly({fixture, "--app-id", "org.vantora.Many", "--windows", "20"}));
    children.pids.push_back(spawnQuietly({(bin / "vantora-broker").string(), "--base-dir", (base / "broker").string(), "--desktop", "x11",
                                   "--config", (base / "config.json").string()}));
    for (int i = 0; i < 500 && !fs::exists(base / "broker" / "broker.json"); ++i) std::this_thread::sleep_for(10ms);

    helper::IPCClient client(base / "broker", 3, 200'000'000, logging::Logger("bench"));
    // Each fixture's windows, once the many-window one shows all 20.
    auto windowsOf = [&](const std::string& bundle) {
        auto result = client.send(ipc::ListWindowsRequest{bundle, 100, std::nullopt}, Clock::now() + 5s);
        if (!result || !std::holds_alternative<ipc::ListWindowsResult>(*result)) return std::vector<ipc::WindowSummaryDTO>{};
        return std::get<ipc::ListWindowsResult>(*result).windows;
    };
    std::map<std::string, ipc::WindowSummaryDTO> windows;
    std::size_t listed = 0;
    for (int attempt = 0; attempt < 200 && (listed < 20 || windows.size() < 2); ++attempt) {
        listed = windowsOf("org.vantora.Many").size();
        for (const char* bundle : {"org.vantora.Small", "org.vantora.Large"}) {
            if (auto found = windowsOf(bundle); !found.empty()) windows[bundle] = found.front();
        }
        if (listed < 20 || windows.size() < 2) std::this_thread::sleep_for(50ms);
    }
    if (windows.size() < 2 || listed < 20) {
        std::fprintf(stderr, "desktop_capture: the fixture's windows did not appear (%zu of 20 listed)\n", listed);
        return 1;
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    struct Target {
        const char* name;
        ipc::WindowSummaryDTO window;
        std::int64_t width, height;
    } targets[] = {{"800x600", windows["org.vantora.Small"], 800, 600}, {"1920x1080", windows["org.vantora.Large"], 1920, 1080}};

    std::map<std::string, std::map<std::string, Series>> series;  // target -> tool -> figures
    const fs::path out = base / "shot.png";
    for (int round = 0; round < rounds; ++round) {
        for (const Target& target : targets) {
            std::string id = std::to_string(target.window.id);
            auto& tools = series[target.name];
            tools["floor: xcb_get_image"].add(grabOnce(connection, target.window.id, target.width, target.height));

            auto start = SteadyClock::now();
            auto captured = client.send(ipc::CaptureWindowRequest{target.window.id, target.window.bundleIdentifier,
                                                                  ipc::IPCRedactionPolicy::required, ipc::IPCRedactionStyle::solid,
                                                                  false, 0},
                                        Clock::now() + 10s);
            double took = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
            if (captured && std::holds_alternative<ipc::CaptureManifestDTO>(*captured)) {
                const auto& manifest = std::get<ipc::CaptureManifestDTO>(*captured);
                tools["vantora-broker"].add(took);
                tools["vantora-broker"].bytes = sizeOf(base / "broker" / "Artifacts" / manifest.captureID / "image.png");
            } else {
                std::fprintf(stderr, "desktop_capture: capture of %s failed: %s\n", target.name,
                             captured ? "unexpected result" : helper::describe(captured.error()).c_str());
            }

            fs::remove(out);
            tools["maim -i"].add(timed({"maim", "-i", id, out.string()}));
            tools["maim -i"].bytes = sizeOf(out);
            fs::remove(out);
            tools["import -window"].add(timed({"import", "-window", id, out.string()}));
            tools["import -window"].bytes = sizeOf(out);
            // scrot -u takes the focused window.
            timed({"xdotool", "windowactivate", "--sync", id});
            fs::remove(out);
            tools["scrot -u"].add(timed({"scrot", "-u", "-o", out.string()}));
            tools["scrot -u"].bytes = sizeOf(out);
        }
    }

    Series listing;
    for (int i = 0; i < 200; ++i) {
        auto start = SteadyClock::now();
        auto result = client.send(ipc::ListWindowsRequest{"org.vantora.Many", 100, std::nullopt}, Clock::now() + 5s);
        if (result && std::get<ipc::ListWindowsResult>(*result).windows.size() == listed) listing.add(std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
    }

    std::printf("capture_window through the broker beside one-window screenshot tools, %d interleaved rounds\n", rounds);
    std::printf("%-10s %-22s %10s %10s %10s %12s\n", "window", "tool", "median ms", "min ms", "max ms", "PNG bytes");
    for (const Target& target : targets) {
        for (auto& [tool, figures] : series[target.name]) {
            if (figures.milliseconds.empty()) {
                std::printf("%-10s %-22s %10s\n", target.name, tool.c_str(), "failed");
                continue;
            }
            std::printf("%-10s %-22s %10.1f %10.1f %10.1f %12ju\n", target.name, tool.c_str(), figures.median(),
                        *std::min_element(figures.milliseconds.begin(), figures.milliseconds.end()),
                        *std::max_element(figures.milliseconds.begin(), figures.milliseconds.end()), figures.bytes);
        }
    }
    std::printf("list_windows with %zu windows: %zu calls, median %.2f ms, p99 %.2f ms\n", listed, listing.milliseconds.size(),
                listing.median(), listing.percentile(0.99));
    xcb_disconnect(connection);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return 0;
}
