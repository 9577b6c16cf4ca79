// automation_bench [ROUNDS]: inspect_ui of a 250-node and a 500-node tree
// through the broker (a real vantora-broker --desktop x11, its socket, a
// documentation session per tree) beside a pyatspi walk of the same trees
// reading the same fields (bench/desktop/pyatspi-walk.py, one warm process).
// Rounds are interleaved so that both meet the same moments of a shared
// machine. Run it inside scripts/desktop-session. Reports; never fails on a
// time, only when the two do not see the same tree.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "MCPServer/IPCClient.hpp"
#include "Support/Logging.hpp"
#include "tests/common/FixtureApp.hpp"

namespace {

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

constexpr std::int64_t kMaxDepth = 12;
constexpr std::int64_t kMaxNodes = 500;  // the most inspect_ui gives

struct Children {
    std::vector<pid_t> pids;
    ~Children() {
        for (pid_t pid : pids) ::kill(pid, SIGTERM);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
};

// The pyatspi walker, kept running: one line asked, one line answered.
class Walker {
public:
    Walker() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        const char* python = std::getenv("VANTORA_PYATSPI_PYTHON");
        std::string interpreter = python ? python : "/usr/bin/python3";
        std::string script = std::string(VANTORA_SOURCE_DIR) + "/bench/desktop/pyatspi-walk.py";
        char* argv[] = {interpreter.data(), script.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }
    ~Walker() {
        if (to_) std::fclose(to_);
        if (from_) std::fclose(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    // Nodes walked and milliseconds (as the walker timed itself), or nullopt.
    std::optional<std::pair<std::int64_t, double>> walk(pid_t application, std::int64_t limit) {
        if (!to_ || !from_) return std::nullopt;
        std::fprintf(to_, "%d %lld\n", int(application), static_cast<long long>(limit));
        std::fflush(to_);
        long long nodes = 0;
        double ms = 0;
        if (std::fscanf(from_, "%lld %lf", &nodes, &ms) != 2 || ms < 0) return std::nullopt;
        return std::pair{std::int64_t(nodes), ms};
    }

private:
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

std::int64_t count(const ipc::AXNodeDTO& node) {
    std::int64_t total = 1;
    for (const auto& child : node.children) total += count(child);
    return total;
}

struct Series {
    std::vector<double> values;
    double median() const {
        auto sorted = values;
        std::sort(sorted.begin(), sorted.end());
        return sorted.empty() ? -1 : sorted[sorted.size() / 2];
    }
    double min() const { return values.empty() ? -1 : *std::min_element(values.begin(), values.end()); }
    double max() const { return values.empty() ? -1 : *std::max_element(values.begin(), values.end()); }
};

struct Tree {
    Tree(const char* bundle, int rows, std::int64_t nodes) : bundle(bundle), rows(rows), nodes(nodes) {}
    const char* bundle;
    int rows;  // --rows of the fixture: 24 + 2 * rows nodes with its two windows
    std::int64_t nodes;
    pid_t pid = -1;
    std::string session;
    Series broker, walk, ratio;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (!std::getenv("DISPLAY")) {
        std::fputs("automation_bench: no DISPLAY; run it as scripts/desktop-session build/bin/automation_bench\n", stderr);
        return 2;
    }
    const fs::path bin = VANTORA_BIN_DIR;
    fs::path base = fs::temp_directory_path() / ("vantora-automation-bench-" + std::to_string(::getpid()));
    fs::create_directories(base);
    std::vector<Tree> trees = {Tree("org.vantora.Tree250", 113, 250), Tree("org.vantora.Tree500", 238, 500)};
    std::ofstream(base / "config.json") << R"({"documentationApplications": ["org.vantora.Tree250", "org.vantora.Tree500"]})";

    Children children;
    for (Tree& tree : trees) {
        tree.pid = testsupport::spawnQuietly({(bin / "vantora-fixture-app").string(), "--app-id", tree.bundle, "--rows", std::to_string(tree.rows)});
        children.pids.push_back(tree.pid);
    }
    children.pids.push_back(testsupport::spawnQuietly({(bin / "vantora-broker").string(), "--base-dir", (base / "broker").string(), "--desktop",
                                                       "x11", "--config", (base / "config.json").string()}));
    for (int i = 0; i < 500 && !fs::exists(base / "broker" / "broker.json"); ++i) std::this_thread::sleep_for(10ms);
    helper::IPCClient client(base / "broker", 3, 200'000'000, logging::Logger("bench"));

    std::string lastFailure;
    auto inspect = [&](const Tree& tree) -> std::optional<ipc::UISnapshotDTO> {
        auto result = client.send(ipc::InspectUIRequest{tree.session, std::nullopt, kMaxDepth, kMaxNodes}, Clock::now() + 10s);
        if (!result) {
            lastFailure = helper::describe(result.error());
            return std::nullopt;
        }
        if (!std::holds_alternative<ipc::UISnapshotDTO>(*result)) return std::nullopt;
        return std::get<ipc::UISnapshotDTO>(*result);
    };
    // A session per tree, once the application shows all of it.
    for (Tree& tree : trees) {
        auto deadline = SteadyClock::now() + 30s;
        std::int64_t seen = 0;
        while (SteadyClock::now() < deadline) {
            if (tree.session.empty()) {
                auto begun = client.send(ipc::DocumentationSessionBeginRequest{tree.bundle, "Benchmark", ipc::DocumentationSessionMode::readOnly,
                                                                              std::nullopt, ipc::IPCRedactionStyle::solid, 600, 5, false},
                                         Clock::now() + 5s);
                if (begun && std::holds_alternative<ipc::DocumentationSessionDTO>(*begun)) {
                    tree.session = std::get<ipc::DocumentationSessionDTO>(*begun).sessionID;
                }
            }
            if (!tree.session.empty()) {
                if (auto snapshot = inspect(tree)) seen = count(snapshot->root);
                if (seen == tree.nodes) break;
            }
            std::this_thread::sleep_for(100ms);
        }
        if (seen != tree.nodes) {
            std::fprintf(stderr, "automation_bench: %s shows %lld of %lld nodes through the broker\n", tree.bundle,
                         static_cast<long long>(seen), static_cast<long long>(tree.nodes));
            return 1;
        }
    }

    Walker walker;
    for (Tree& tree : trees) {  // the walker finds the application and warms up once
        auto first = walker.walk(tree.pid, kMaxNodes);
        if (!first || first->first != tree.nodes) {
            std::fprintf(stderr, "automation_bench: the pyatspi walk of %s found %lld nodes, not %lld\n", tree.bundle,
                         static_cast<long long>(first ? first->first : -1), static_cast<long long>(tree.nodes));
            return 1;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (Tree& tree : trees) {
            auto start = SteadyClock::now();
            auto snapshot = inspect(tree);
            double took = std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
            if (!snapshot || count(snapshot->root) != tree.nodes || snapshot->truncatedByNodeCount) {
                std::fprintf(stderr, "automation_bench: inspect_ui of %s did not give its %lld nodes: %s\n", tree.bundle,
                             static_cast<long long>(tree.nodes),
                             snapshot ? (std::to_string(count(snapshot->root)) + " nodes").c_str() : lastFailure.c_str());
                return 1;
            }
            auto walked = walker.walk(tree.pid, kMaxNodes);
            if (!walked || walked->first != tree.nodes) {
                std::fprintf(stderr, "automation_bench: the pyatspi walk of %s failed\n", tree.bundle);
                return 1;
            }
            tree.broker.values.push_back(took);
            tree.walk.values.push_back(walked->second);
            tree.ratio.values.push_back(walked->second / took);
        }
    }

    std::printf("inspect_ui through the broker beside a pyatspi walk of the same tree, %d interleaved rounds (ms)\n", rounds);
    std::printf("%-6s %-24s %-24s %s\n", "nodes", "broker median [min-max]", "pyatspi median [min-max]", "walk/broker: of medians [per round min-max]");
    for (const Tree& tree : trees) {
        std::printf("%-6lld %7.1f [%6.1f-%6.1f]   %7.1f [%6.1f-%6.1f]   %5.1fx [%.1fx-%.1fx]\n", static_cast<long long>(tree.nodes), tree.broker.median(),
                    tree.broker.min(), tree.broker.max(), tree.walk.median(), tree.walk.min(), tree.walk.max(),
                    tree.walk.median() / tree.broker.median(), tree.ratio.min(), tree.ratio.max());
    }
    for (const Tree& tree : trees) {
        client.send(ipc::DocumentationSessionEndRequest{tree.session}, Clock::now() + 5s);
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
    return 0;
}
