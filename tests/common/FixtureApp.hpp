// Child processes for the desktop tests and benchmarks: output to /dev/null
// (an inherited pipe can hold whoever reads it until the child ends), ended
// by pid.
#pragma once

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace vantora::testsupport {

// Found on PATH when the first argument has no slash; -1 when it cannot start.
inline pid_t spawnQuietly(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& each : arguments) argv.push_back(each.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// One fixture application (build/bin/vantora-fixture-app), ended on
// destruction even when stopped.
class FixtureApp {
public:
    explicit FixtureApp(std::string appID, std::vector<std::string> more = {}) {
        std::vector<std::string> arguments = {std::string(VANTORA_BIN_DIR) + "/vantora-fixture-app", "--app-id", std::move(appID)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        pid_ = spawnQuietly(std::move(arguments));
    }
    ~FixtureApp() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    FixtureApp(const FixtureApp&) = delete;
    FixtureApp& operator=(const FixtureApp&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

}  // namespace vantora::testsupport
