#include "Broker/X11/AccessibilityBus.hpp"
#include "Broker/X11/BusCalls.hpp"
#include "Broker/X11/GOwned.hpp"
#include "Broker/Log.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#include <atspi/atspi.h>
#include <gio/gio.h>

namespace vantora::broker::x11 {

namespace {

using SteadyClock = std::chrono::steady_clock;
using AccessibilityStatus = ipc::PermissionsStatusDTO::AccessibilityStatus;

// An application that let a call time out is passed over this long, so that
// one hung program costs each capture nothing after the first.
constexpr auto kUnresponsivePenalty = std::chrono::seconds(30);
// libatspi waits 15 s for applications it saw start unless told otherwise.
constexpr auto kLongestCall = std::chrono::milliseconds(1500);
constexpr auto kStatusFreshFor = std::chrono::seconds(3);
constexpr auto kStatusWait = std::chrono::milliseconds(300);
constexpr auto kBusRetryInterval = std::chrono::seconds(5);
// Asking an application for its own connection and making it, each bounded:
// a stopped application accepts the socket connection and never answers the
// handshake. Until it is made, and where it fails, calls go through the bus.
constexpr auto kPeerSetupTimeout = std::chrono::milliseconds(500);
// A peer connection that could not be made is tried again after this long.
constexpr auto kPeerRetryInterval = std::chrono::seconds(30);

std::string takeMessage(GError*& error, std::string_view fallback) {
    std::string message = error ? error->message : std::string(fallback);
    if (error) g_clear_error(&error);
    return message;
}

// Whether a session bus is there to ask, without letting the D-Bus libraries
// autolaunch one (a bus started that way outlives the broker).
bool sessionBusConfigured() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

// Where the accessibility bus listens, asked of the session bus.
std::expected<std::string, std::string> accessibilityBusAddress() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return std::string(address);
    GError* error = nullptr;
    GOwned<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!session) return std::unexpected("the session bus does not answer: " + takeMessage(error, "no connection"));
    GVariant* reply = g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr,
                                                  &error);
    if (!reply) return std::unexpected("the accessibility bus does not answer: " + takeMessage(error, "no reply"));
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    std::string out = address;
    g_variant_unref(reply);
    return out;
}

// The accessibility bus answers where libatspi will look for it. libatspi
// aborts the process on its first call after a failed start, so it is started
// only once this holds.
std::optional<std::string> accessibilityBusUnreachable() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return std::nullopt;
    if (!sessionBusConfigured()) return "there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    if (auto address = accessibilityBusAddress(); !address) return address.error();
    return std::nullopt;
}

using Waited = AccessibilityBus::Waited;

struct Job {
    std::mutex mutex;
    std::condition_variable_any done;
    bool started = false, finished = false;
    std::function<void()> work;

    void perform() {
        {
            std::lock_guard lock(mutex);
            started = true;
        }
        work();
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_all();
    }
    // Within `timeout` from now or, given answers, from the last of them
    // (to kLongestWork at most); given up at once when the limits end it.
    Waited awaited(std::chrono::milliseconds timeout, bool* hadStarted, const Answers* answers = nullptr, const WorkLimits& limits = {}) {
        const auto start = SteadyClock::now();
        const auto cap = start + AccessibilityBus::kLongestWork;
        std::unique_lock lock(mutex);
        Waited waited = Waited::late;
        for (;;) {
            auto from = answers ? std::max(start, answers->last()) : start;
            auto until = std::min(from + timeout, cap);
            const bool limited = limits.until && *limits.until <= until;
            if (limited) until = *limits.until;
            if (done.wait_until(lock, limits.stop, until, [&] { return finished; })) {
                waited = Waited::finished;
                break;
            }
            if (limits.stop.stop_requested() || limited) {
                waited = Waited::abandoned;
                break;
            }
            if (until == cap) break;
            if (!answers || answers->last() <= from) break;  // nothing heard since: not answering
        }
        if (hadStarted) *hadStarted = started;
        return waited;
    }
};

// Runs work on a thread of its own; unless it finished, it is left to end by
// its own timeouts.
Waited runDetached(std::function<void()> work, std::chrono::milliseconds timeout, bool* started, const Answers* answers,
                   const WorkLimits& limits) {
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::thread([job] { job->perform(); }).detach();
    return job->awaited(timeout, started, answers, limits);
}

}  // namespace

// One thread runs GLib's default main context, which libatspi is bound to;
// every call into libatspi is a job on it.
class AccessibilityBus::Worker {
public:
    Worker() : thread_([this] { serve(); }) {
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return loop_ != nullptr; });
    }

    ~Worker() {
        g_main_loop_quit(loop_);
        g_main_context_wakeup(nullptr);
        thread_.join();
        g_main_loop_unref(loop_);
        if (listener_) g_object_unref(listener_);
    }

    // Runs work on the bus thread.
    Waited run(std::function<void()> work, std::chrono::milliseconds timeout, bool* started = nullptr, const WorkLimits& limits = {}) {
        auto job = std::make_shared<Job>();
        job->work = std::move(work);
        auto* carried = new std::shared_ptr<Job>(job);
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::shared_ptr<Job>*>(data))->perform();
                return G_SOURCE_REMOVE;
            },
            carried, [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
        return job->awaited(timeout, started, nullptr, limits);
    }

    // The state below is touched by the bus thread only.
    std::optional<std::string> ensureStarted() {
        if (started) return std::nullopt;
        if (brokenForGood) return *brokenForGood;
        auto now = SteadyClock::now();
        if (lastAttempt && now - *lastAttempt < kBusRetryInterval) return lastFailure;
        lastAttempt = now;
        if (auto unreachable = accessibilityBusUnreachable()) {
            lastFailure = *unreachable;
            return lastFailure;
        }
        if (atspi_init() > 1) {
            brokenForGood = "libatspi could not connect to the accessibility bus; restart the broker once it runs";
            return brokenForGood;
        }
        atspi_set_timeout(int(kLongestCall.count()), 0);
        // Toolkit bridges serve their bulk cache only once some listener is
        // registered; a rare event keeps the traffic this brings small.
        // Each event is handed over to the callback, which frees it.
        listener_ = atspi_event_listener_new_simple(
            [](const AtspiEvent* event) { g_boxed_free(ATSPI_TYPE_EVENT, const_cast<AtspiEvent*>(event)); }, nullptr);
        GError* error = nullptr;
        if (!atspi_event_listener_register(listener_, "window:create", &error)) g_clear_error(&error);
        started = true;
        return std::nullopt;
    }

    // A connection of our own to the accessibility bus, for the bulk and
    // per-object calls that libatspi has no interface for.
    GDBusConnection* connection(std::string& failure) {
        if (connection_) return connection_.get();
        auto address = accessibilityBusAddress();
        if (!address) {
            failure = address.error();
            return nullptr;
        }
        GError* error = nullptr;
        connection_.reset(g_dbus_connection_new_for_address_sync(
            address->c_str(), GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        if (!connection_) failure = "the accessibility bus refused a connection: " + takeMessage(error, "no connection");
        return connection_.get();
    }

    // The application's own connection, if it is made; otherwise null, and
    // the making started (once per process and bus name: an application that
    // offers none is not asked again, one that failed after a while). The
    // connections live as long as their processes: one whose process left the
    // bus is dropped by forget, a closed one at the next look. With it comes
    // the broker's own connection to the same address, replaced once broken.
    GDBusConnection* peerOf(std::int32_t processID, const std::string& busName, GDBusConnection* bus,
                            std::shared_ptr<RawConnection>* own, std::shared_ptr<ActionHold>* hold) {
        std::erase_if(peers_, [](const auto& entry) {
            return entry.second->connection && g_dbus_connection_is_closed(entry.second->connection.get());
        });
        auto& peer = peers_[processID];
        if (peer && peer->busName != busName) peer.reset();
        if (peer && peer->state == Peer::State::none && peer->askAgainAt && SteadyClock::now() >= *peer->askAgainAt) peer.reset();
        if (peer && peer->connection) {
            if (!peer->own || peer->own->broken) {
                peer->own = std::make_shared<RawConnection>();
                peer->own->address = peer->address;
            }
            *own = peer->own;
            *hold = peer->hold;
        }
        if (peer) return peer->connection.get();
        peer = std::make_shared<Peer>();
        peer->busName = busName;
        ask(processID, peer, bus);
        return nullptr;
    }

    void forget(std::int32_t processID) {
        peers_.erase(processID);
        busHolds_.erase(processID);
    }

    // Actions in the application's handling that came over the bus.
    std::shared_ptr<ActionHold> busHold(std::int32_t processID) {
        auto& hold = busHolds_[processID];
        if (!hold) hold = std::make_shared<ActionHold>();
        return hold;
    }

    bool hasPeer(std::int32_t processID) const {
        auto found = peers_.find(processID);
        return found != peers_.end() && found->second->connection && !g_dbus_connection_is_closed(found->second->connection.get());
    }

    bool started = false;
    std::optional<std::string> brokenForGood;
    std::optional<SteadyClock::time_point> lastAttempt;
    std::string lastFailure;

private:
    struct Peer {
        enum class State { asking, ready, none };
        std::string busName;
        State state = State::asking;
        GOwned<GDBusConnection> connection;
        std::string address;  // where the connection was made
        std::shared_ptr<RawConnection> own;  // made on its first use
        std::shared_ptr<ActionHold> hold = std::make_shared<ActionHold>();
        std::optional<SteadyClock::time_point> askAgainAt;  // when none; never when absent
    };

    // One attempt at a peer connection; its callbacks run on the bus thread.
    struct Setup {
        Worker* worker;
        std::int32_t processID;
        std::weak_ptr<Peer> peer;
        std::string address = {};
        GOwned<GCancellable> cancellable{g_cancellable_new()};
        guint timer = 0;
    };

    // The peer of this attempt, if it is still the one wanted and undecided.
    static std::shared_ptr<Peer> pending(const Setup& setup) {
        auto peer = setup.peer.lock();
        if (!peer || peer->state != Peer::State::asking) return nullptr;
        auto found = setup.worker->peers_.find(setup.processID);
        return found != setup.worker->peers_.end() && found->second == peer ? peer : nullptr;
    }

    static void giveUp(Peer& peer, bool forGood) {
        peer.state = Peer::State::none;
        if (!forGood) peer.askAgainAt = SteadyClock::now() + kPeerRetryInterval;
    }

    void ask(std::int32_t processID, const std::shared_ptr<Peer>& peer, GDBusConnection* bus) {
        auto* setup = new Setup{this, processID, peer};
        g_dbus_connection_call(
            bus, peer->busName.c_str(), kRootPath, "org.a11y.atspi.Application", "GetApplicationBusAddress", nullptr, G_VARIANT_TYPE("(s)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, int(kPeerSetupTimeout.count()), setup->cancellable.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Setup> setup(static_cast<Setup*>(data));
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                bool late = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
                if (error) g_clear_error(&error);
                std::string address;
                if (reply) {
                    const char* text = nullptr;
                    g_variant_get(reply, "(&s)", &text);
                    address = text;
                    g_variant_unref(reply);
                }
                auto peer = pending(*setup);
                if (!peer) return;
                // Only a local socket: nothing else is where an application of this session listens.
                if (address.rfind("unix:", 0) != 0) return giveUp(*peer, !late);
                Setup* connecting = setup.release();
                connecting->address = address;
                connecting->timer = g_timeout_add(
                    guint(kPeerSetupTimeout.count()),
                    [](gpointer data) -> gboolean {
                        auto* setup = static_cast<Setup*>(data);
                        setup->timer = 0;
                        g_cancellable_cancel(setup->cancellable.get());
                        if (auto peer = pending(*setup)) giveUp(*peer, false);
                        return G_SOURCE_REMOVE;
                    },
                    connecting);
                g_dbus_connection_new_for_address(
                    address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, connecting->cancellable.get(),
                    [](GObject*, GAsyncResult* result, gpointer data) {
                        std::unique_ptr<Setup> setup(static_cast<Setup*>(data));
                        if (setup->timer) g_source_remove(setup->timer);
                        GError* error = nullptr;
                        GOwned<GDBusConnection> connection(g_dbus_connection_new_for_address_finish(result, &error));
                        if (error) g_clear_error(&error);
                        auto peer = pending(*setup);
                        if (!peer) return;
                        if (!connection || !servedBy(g_dbus_connection_get_stream(connection.get()), setup->processID)) return giveUp(*peer, false);
                        peer->connection = std::move(connection);
                        peer->address = setup->address;
                        peer->state = Peer::State::ready;
                    },
                    connecting);
            },
            setup);
    }

    std::map<std::int32_t, std::shared_ptr<Peer>> peers_;
    std::map<std::int32_t, std::shared_ptr<ActionHold>> busHolds_;

    void serve() {
        GMainContext* context = g_main_context_default();
        g_main_context_acquire(context);
        {
            std::lock_guard lock(mutex_);
            loop_ = g_main_loop_new(context, FALSE);
        }
        started_.notify_all();
        g_main_loop_run(loop_);
        g_main_context_release(context);
    }

    std::mutex mutex_;
    std::condition_variable started_;
    GMainLoop* loop_ = nullptr;
    AtspiEventListener* listener_ = nullptr;
    GOwned<GDBusConnection> connection_;
    std::thread thread_;
};

namespace {

// The application with this process id on the bus, if it is there.
GOwned<AtspiAccessible> applicationOf(std::int32_t processID) {
    GOwned<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) return nullptr;
    gint count = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (gint i = 0; i < count; ++i) {
        GOwned<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        if (!app) continue;
        GError* error = nullptr;
        // Answered by the bus daemon, so a hung application cannot block it.
        guint pid = atspi_accessible_get_process_id(app.get(), &error);
        if (error) g_clear_error(&error);
        if (pid == guint(processID)) return app;
    }
    return nullptr;
}

}  // namespace

// The address came from the application itself, and whatever answers there
// is sent actions and trusted for what the application shows.
bool servedBy(GIOStream* stream, std::int32_t processID) {
    if (!G_IS_SOCKET_CONNECTION(stream)) return false;
    GError* error = nullptr;
    GOwned<GCredentials> credentials(g_socket_get_credentials(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream)), &error));
    if (!credentials) {
        g_clear_error(&error);
        return false;
    }
    pid_t pid = g_credentials_get_unix_pid(credentials.get(), &error);
    if (error) g_clear_error(&error);
    uid_t user = g_credentials_get_unix_user(credentials.get(), &error);
    if (error) g_clear_error(&error);
    return pid == processID && user == ::getuid();
}

void ActionHold::follow(GDBusConnection* connection, const char* destination) {
    pending_->fetch_add(1, std::memory_order_acq_rel);
    // Answered on the bus thread (the default main context), however late:
    // a dialog stays open as long as its user likes; a closed connection ends it.
    g_dbus_connection_call(
        connection, destination, "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::atomic<int>>> pending(static_cast<std::shared_ptr<std::atomic<int>>*>(data));
            GError* error = nullptr;
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error)) g_variant_unref(reply);
            if (error) g_clear_error(&error);
            (*pending)->fetch_sub(1, std::memory_order_acq_rel);
        },
        new std::shared_ptr<std::atomic<int>>(pending_));
}

bool timedOut(const GError* error) {
    return error && ((error->domain == G_IO_ERROR && error->code == G_IO_ERROR_TIMED_OUT) ||
                     (error->domain == G_DBUS_ERROR && (error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
                                                        error->code == G_DBUS_ERROR_TIMED_OUT)));
}

std::string turningAccessibilityOn() {
    // Qt, Chromium and Firefox join the bus only while this status says an
    // assistive technology runs; GTK joins whenever the bus is there.
    return "Turn on the desktop's accessibility as a screen reader does: set the accessibility bus's org.a11y.Status "
           "IsEnabled property (gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
           "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled \"<true>\", or on GNOME gsettings set "
           "org.gnome.desktop.interface toolkit-accessibility true), or start a Qt application with "
           "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and a GTK one without NO_AT_BRIDGE; then start the application again";
}

AccessibilityBus::AccessibilityBus(Route route) : worker_(std::make_unique<Worker>()), route_(route) {}
AccessibilityBus::~AccessibilityBus() = default;

AccessibilityStatus AccessibilityBus::status() {
    std::lock_guard lock(statusMutex_);
    auto now = SteadyClock::now();
    if (statusCheckedAt_ && now - *statusCheckedAt_ < kStatusFreshFor) return status_;
    auto result = std::make_shared<std::optional<std::string>>();  // why not granted, if not
    Worker& worker = *worker_;
    bool finished = Waited::finished == worker_->run(
        [&worker, result] {
            if (auto failure = worker.ensureStarted()) {
                *result = *failure;
                return;
            }
            GOwned<AtspiAccessible> desktop(atspi_get_desktop(0));
            if (!desktop || atspi_accessible_get_child_count(desktop.get(), nullptr) < 1) {
                *result = "no application is on the accessibility bus (toolkit accessibility is off?)";
            }
        },
        kStatusWait);
    // A bus too slow to say keeps the last answer until it does.
    if (!finished) return status_;
    statusCheckedAt_ = now;
    AccessibilityStatus status = *result ? AccessibilityStatus::denied : AccessibilityStatus::granted;
    if (status == AccessibilityStatus::denied && (status_ != status || !reported_)) {
        brokerLog().warning("accessibility is not available: " + result->value() +
                            ". Install the accessibility bus (package at-spi2-core). " + turningAccessibilityOn());
        reported_ = true;
    }
    status_ = status;
    return status_;
}

void AccessibilityBus::applicationAnswered() {
    std::lock_guard lock(statusMutex_);
    status_ = AccessibilityStatus::granted;
    statusCheckedAt_ = SteadyClock::now();
}

std::expected<void, BusFailure> AccessibilityBus::guarded(std::int32_t processID, std::chrono::milliseconds timeout,
                                                          std::function<std::optional<BusFailure>()> work, const Runner& run,
                                                          const WorkLimits& limits, const Answers* answers) {
    const std::string who = "process " + std::to_string(processID);
    const BusFailure abandoned{BusFailure::Kind::abandoned, "the work for " + who + " was given up: its request ended"};
    // The caller's stop and the broker's shutdown, as one.
    std::stop_source ended;
    std::stop_callback onStop(limits.stop, [&ended] { ended.request_stop(); });
    std::stop_callback onShutdown(shutdown_.get_token(), [&ended] { ended.request_stop(); });
    const WorkLimits bounded{limits.until, ended.get_token()};
    if (ended.stop_requested() || (limits.until && SteadyClock::now() >= *limits.until)) return std::unexpected(abandoned);
    {
        std::lock_guard lock(unresponsiveMutex_);
        auto it = unresponsiveUntil_.find(processID);
        if (it != unresponsiveUntil_.end() && SteadyClock::now() < it->second) {
            auto left = std::chrono::ceil<std::chrono::seconds>(it->second - SteadyClock::now()).count();
            return std::unexpected(BusFailure{BusFailure::Kind::unresponsive,
                                              who + " did not answer on the accessibility bus lately; it is passed over for " +
                                                  std::to_string(left) + " s more, then asked again"});
        }
        if (it != unresponsiveUntil_.end()) unresponsiveUntil_.erase(it);
    }
    auto result = std::make_shared<std::optional<BusFailure>>();
    bool started = false;
    Waited waited = run([result, work = std::move(work)] { *result = work(); },
                        std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestCall)) + std::chrono::milliseconds(200),
                        &started, answers, bounded);
    // Cut short by its caller, the application has not shown that it hangs.
    if (waited == Waited::abandoned) return std::unexpected(abandoned);
    const bool finished = waited == Waited::finished;
    bool overdue = !finished || (*result && (*result)->kind == BusFailure::Kind::unresponsive);
    if (finished && !overdue) {
        if (*result) return std::unexpected(**result);
        return {};
    }
    // Only the application being asked is to blame; one that waited its turn is not.
    const std::string passedOver = "; it is passed over for " + std::to_string(kUnresponsivePenalty.count()) +
                                   " s, so that it holds up nothing else, then asked again";
    if (started || finished) {
        std::lock_guard lock(unresponsiveMutex_);
        unresponsiveUntil_[processID] = SteadyClock::now() + kUnresponsivePenalty;
    }
    if (finished) return std::unexpected(BusFailure{(*result)->kind, (*result)->message + passedOver});
    return std::unexpected(BusFailure{BusFailure::Kind::unresponsive,
                                      who + " did not answer on the accessibility bus in time" + (started ? passedOver : "")});
}

std::expected<void, BusFailure> AccessibilityBus::onBusThread(std::int32_t processID, std::chrono::milliseconds timeout,
                                                              std::function<std::optional<BusFailure>()> work, const WorkLimits& limits) {
    return guarded(
        processID, timeout, std::move(work),
        [this](std::function<void()> job, std::chrono::milliseconds within, bool* started, const Answers*, const WorkLimits& bounded) {
            return worker_->run(std::move(job), within, started, bounded);
        },
        limits);
}

namespace {

// An application found on the bus, with a reference on the connection its work uses.
struct Found {
    BusApplication app;
    GOwned<GDBusConnection> hold;
};

}  // namespace

std::expected<void, BusFailure> AccessibilityBus::withApplication(std::int32_t processID, std::chrono::milliseconds timeout,
                                                                  ApplicationWork work, const WorkLimits& limits) {
    // Finding the application is the bus thread's (libatspi, answered by the
    // registry and the bus daemon); the work against it runs on its own thread.
    auto found = std::make_shared<std::optional<Found>>();
    Worker& worker = *worker_;
    const bool direct = route_ == Route::direct;
    auto located = onBusThread(processID, timeout, [&worker, processID, found, direct]() -> std::optional<BusFailure> {
        if (auto failure = worker.ensureStarted()) {
            return BusFailure{BusFailure::Kind::unavailable, "the accessibility bus is not available: " + *failure};
        }
        std::string failure;
        GDBusConnection* connection = worker.connection(failure);
        if (!connection) return BusFailure{BusFailure::Kind::unavailable, "the accessibility bus is not available: " + failure};
        GOwned<AtspiAccessible> app = applicationOf(processID);
        if (!app) {
            worker.forget(processID);
            return BusFailure{BusFailure::Kind::absent, "process " + std::to_string(processID) +
                                                            " is not on the accessibility bus. " + turningAccessibilityOn()};
        }
        const AtspiObject* object = ATSPI_OBJECT(app.get());
        if (!object->app || !object->app->bus_name) {
            return BusFailure{BusFailure::Kind::absent, "process " + std::to_string(processID) + " has no name on the accessibility bus"};
        }
        std::string busName = object->app->bus_name;
        std::shared_ptr<RawConnection> own;
        std::shared_ptr<ActionHold> peerHold, busHold = worker.busHold(processID);
        GDBusConnection* peer = direct ? worker.peerOf(processID, busName, connection, &own, &peerHold) : nullptr;
        // An application in a dialog's loop that came over its own connection
        // still serves the bus: the work goes there rather than wait for the dialog.
        if (peer && peerHold->held() && !busHold->held()) peer = nullptr;
        GDBusConnection* used = peer ? peer : connection;
        BusApplication application{used, std::move(busName), peer != nullptr};
        application.ownConnection = std::move(own);
        application.hold = peer ? std::move(peerHold) : std::move(busHold);
        *found = Found{std::move(application), GOwned<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(used)))};
        return std::nullopt;
    }, limits);
    if (!located) return located;
    // The work may outlive this call: it holds the answers too.
    std::shared_ptr<Answers> answers = (*found)->app.answers;
    return guarded(processID, timeout, [found, work = std::move(work)] { return work((*found)->app); }, runDetached, limits,
                   answers.get());
}

bool AccessibilityBus::directlyConnected(std::int32_t processID) {
    auto answer = std::make_shared<bool>(false);
    Worker& worker = *worker_;
    worker_->run([&worker, processID, answer] { *answer = worker.hasPeer(processID); }, kLongestCall);
    return *answer;
}

}  // namespace vantora::broker::x11
