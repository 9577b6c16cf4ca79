// Starting an application from its desktop file through GIO: the file's own
// Exec line, no shell, output to /dev/null, nothing of the broker inherited
// but its environment, and the child reaped as soon as it ends.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantora::broker::x11 {

// How a launched process ended, once it has: its wait status.
class ChildExit {
public:
    std::optional<int> status() const;
    void record(int status);

private:
    mutable std::mutex mutex_;
    std::optional<int> status_;
};

struct LaunchedProcess {
    std::int32_t processID = 0;  // 0 when the session bus started it
    std::shared_ptr<const ChildExit> exit;  // never ends for a start over the bus
};

struct LaunchFailure {
    enum class Kind { notInstalled, failed } kind = Kind::failed;
    std::string message;
};

// A startup notification id unique to this broker and launch. Set as
// DESKTOP_STARTUP_ID, it lets a single-instance application tie the window it
// opens for the launch to the launch.
std::string newStartupID();

// Spawns the desktop file's command with DESKTOP_STARTUP_ID set. The child
// starts with every signal unblocked and at its default (the broker blocks and
// ignores some), and is waited for by a thread of its own.
// An entry marked DBusActivatable is started through the session bus (GIO
// asks the bus to activate the application's name; no process of the broker's
// comes of it): refused as not installed when the bus neither has nor can
// start that name.
std::expected<LaunchedProcess, LaunchFailure> launchDesktopFile(const std::filesystem::path& file, const std::string& startupID);

// Whether a TryExec value names an executable file: an absolute path, or a
// name found on $PATH.
bool programInstalled(const std::string& program);

// "exited with status 1", "was ended by signal 9".
std::string describeExit(int status);

}  // namespace vantora::broker::x11
