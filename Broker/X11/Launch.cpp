#include "Broker/X11/Launch.hpp"
#include "Broker/X11/GOwned.hpp"
#include "Broker/Log.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace vantora::broker::x11 {

namespace {

// Runs in the child between fork and exec, so only async-signal-safe calls.
// The broker blocks SIGINT and SIGTERM (they reach it through a signalfd) and
// ignores SIGPIPE; an application inheriting that could not be ended.
void resetSignals(gpointer) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaction(signal, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Waits for the child so that it never lingers as a zombie of the broker. The
// thread lives as long as the application; launches are few and approved one
// by one, and the broker runs no main loop that could watch children instead.
void reapWhenEnded(pid_t processID, std::shared_ptr<ChildExit> exit) {
    try {
        std::thread([processID, exit = std::move(exit)] {
            int status = 0;
            pid_t waited;
            do waited = ::waitpid(processID, &status, 0);
            while (waited < 0 && errno == EINTR);
            exit->record(waited == processID ? status : W_EXITCODE(127, 0));
        }).detach();
    } catch (const std::system_error& error) {
        brokerLog().error("no thread to wait for launched process " + std::to_string(int(processID)) + ": " + error.what());
    }
}

// Whether the session bus has the name or can start its service; nullopt
// without a session bus (GIO then spawns the Exec line itself).
std::optional<bool> busCanActivate(const std::string& name) {
    GError* error = nullptr;
    GOwned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    g_clear_error(&error);
    if (!bus) return std::nullopt;
    auto ask = [&](const char* method, GVariant* parameters, const GVariantType* type) {
        return g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                           parameters, type, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    };
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"))) {
        gboolean has = FALSE;
        g_variant_get(owned, "(b)", &has);
        g_variant_unref(owned);
        if (has) return true;
    }
    bool activatable = false;
    if (GVariant* names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* iter = nullptr;
        g_variant_get(names, "(as)", &iter);
        const gchar* each = nullptr;
        while (g_variant_iter_loop(iter, "&s", &each)) activatable = activatable || name == each;
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    return activatable;
}

}  // namespace

bool programInstalled(const std::string& program) {
    auto executable = [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
    };
    if (program.empty()) return false;
    if (program.front() == '/') return executable(program);
    if (program.find('/') != std::string::npos) return false;
    const char* path = std::getenv("PATH");
    std::string_view list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        std::size_t colon = list.find(':');
        std::string_view folder = list.substr(0, colon);
        if (!folder.empty() && executable(std::filesystem::path(folder) / program)) return true;
        if (colon == std::string_view::npos) return false;
        list.remove_prefix(colon + 1);
    }
}

std::optional<int> ChildExit::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void ChildExit::record(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
}

std::string newStartupID() {
    static std::atomic<unsigned> launches{0};
    return "vantora-broker-" + std::to_string(::getpid()) + "-" + std::to_string(++launches);
}

std::expected<LaunchedProcess, LaunchFailure> launchDesktopFile(const std::filesystem::path& file, const std::string& startupID) {
    using Kind = LaunchFailure::Kind;
    GOwned<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file.c_str()));
    if (!info) return std::unexpected(LaunchFailure{Kind::failed, "the desktop file " + file.string() + " cannot be launched (no Exec line, or not an application)"});
    // GIO goes through the bus for such an entry and tells nothing of how that ends.
    const std::string busName = file.stem().string();
    const bool overBus = g_desktop_app_info_get_boolean(info.get(), "DBusActivatable") && g_application_id_is_valid(busName.c_str());
    if (overBus && busCanActivate(busName) == false) {
        return std::unexpected(LaunchFailure{Kind::notInstalled, "its desktop file asks the session bus to start " + busName +
                                                                     ", and no service of that name is installed on the bus"});
    }
    GOwned<GAppLaunchContext> context(g_app_launch_context_new());
    // GIO asks the context for a startup id only where the toolkit provides
    // one (GTK's display does); the broker has none, so it sets its own.
    g_app_launch_context_setenv(context.get(), "DESKTOP_STARTUP_ID", startupID.c_str());
    // What asks each toolkit to join the accessibility bus whatever the
    // session's flag says: Chromium and Electron (ACCESSIBILITY_ENABLED,
    // GNOME_ACCESSIBILITY), Firefox (GNOME_ACCESSIBILITY), Qt.
    for (const char* variable : {"ACCESSIBILITY_ENABLED", "GNOME_ACCESSIBILITY", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"}) {
        g_app_launch_context_setenv(context.get(), variable, "1");
    }

    // Without G_SPAWN_LEAVE_DESCRIPTORS_OPEN every descriptor past 2 is closed
    // in the child; stdin is /dev/null unless inherited.
    auto flags = GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    GPid processID = 0;
    GError* error = nullptr;
    gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info.get(), nullptr, context.get(), flags, resetSignals, nullptr,
        [](GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }, &processID, &error);
    if (!launched) {
        std::string message = error ? error->message : "GIO gave no reason";
        g_clear_error(&error);
        return std::unexpected(LaunchFailure{Kind::failed, message});
    }
    if (processID <= 0) {
        if (overBus) return LaunchedProcess{0, std::make_shared<ChildExit>()};
        return std::unexpected(LaunchFailure{Kind::failed, "GIO started nothing"});
    }
    auto exit = std::make_shared<ChildExit>();
    reapWhenEnded(processID, exit);
    return LaunchedProcess{processID, std::move(exit)};
}

std::string describeExit(int status) {
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "exited with status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace vantora::broker::x11
