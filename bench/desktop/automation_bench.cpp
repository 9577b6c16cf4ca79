// automation_bench [ROUNDS]: inspection of the fixture application's tree
// through the bulk cache (read and snapshot, as inspect_ui does them) beside
// a pyatspi walk of the same tree reading the same fields, for trees of
// several sizes (--windows N of the fixture). Run it inside
// scripts/desktop-session. Reports; never fails on a time.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Broker/Accessibility.hpp"
#include "Broker/Configuration.hpp"
#include "Broker/X11/Automation.hpp"

extern char** environ;

using namespace std::chrono_literals;
using namespace vantora::broker;

namespace {

pid_t spawn(std::vector<std::string> arguments, int out = -1) {
    std::vector<char*> argv;
    for (auto& each : arguments) argv.push_back(each.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string pyatspiWalk(pid_t fixture, int rounds, int nodes) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "?";
    const char* python = std::getenv("VANTORA_PYATSPI_PYTHON");
    pid_t walker = spawn({python ? python : "/usr/bin/python3", std::string(VANTORA_SOURCE_DIR) + "/bench/desktop/pyatspi-walk.py",
                          std::to_string(fixture), std::to_string(rounds), std::to_string(nodes)},
                         pipeFds[1]);
    ::close(pipeFds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    ::waitpid(walker, nullptr, 0);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::size_t count(const vantora::ipc::AXNodeDTO& node) {
    std::size_t total = 1;
    for (const auto& child : node.children) total += count(child);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    x11::AccessibilityBus bus;
    x11::Automation automation(bus, defaultDestructiveControlWords());
    std::printf("%-8s %-6s %-10s %s\n", "windows", "nodes", "bulk ms", "pyatspi walk: nodes ms");
    for (int windows : {32, 64}) {
        pid_t fixture = spawn({std::string(VANTORA_BIN_DIR) + "/vantora-fixture-app", "--windows", std::to_string(windows)});
        Desktop desktop;
        Application app;
        app.bundleIdentifier = app.name = "org.vantora.Fixture";
        app.processID = fixture;
        app.running = true;
        desktop.applications.push_back(app);
        // Until every window is on the bus.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            auto tree = automation.readTree(fixture, app.name, {}, 1000ms);
            if (tree && !tree->elements.empty() && tree->elements[0].children.size() == std::size_t(windows)) break;
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "automation_bench: the fixture did not show its windows\n");
                return 1;
            }
            std::this_thread::sleep_for(100ms);
        }
        std::vector<double> times;
        std::size_t nodes = 0;
        for (int i = 0; i < rounds; ++i) {
            auto started = std::chrono::steady_clock::now();
            auto tree = automation.readTree(fixture, app.name, {std::nullopt, 12, 500}, 1000ms);
            if (!tree) {
                std::fprintf(stderr, "automation_bench: %s\n", tree.error().message.c_str());
                return 1;
            }
            desktop.applications[0].accessibility = std::move(*tree);
            auto snapshot = accessibility::snapshot(desktop, desktop.applications[0], 0, 12, 500);
            times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            nodes = count(snapshot.root);
        }
        std::ranges::sort(times);
        std::string walk = pyatspiWalk(fixture, rounds, int(nodes));
        std::printf("%-8d %-6zu %-10.2f %s\n", windows, nodes, times[times.size() / 2], walk.c_str());
        ::kill(fixture, SIGTERM);
        ::waitpid(fixture, nullptr, 0);
    }
    return 0;
}
