#include "Broker/X11/AssistiveTechnology.hpp"
#include "Broker/X11/GOwned.hpp"
#include "Broker/Log.hpp"

#include <cstdlib>

#include <gio/gio.h>

namespace vantora::broker::x11 {

namespace {

constexpr int kCallTimeoutMs = 1000;

// The session bus, if one is configured: the D-Bus libraries would otherwise
// autolaunch one that outlives the broker.
GOwned<GDBusConnection> sessionBus(std::string& failure) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!(address && *address) && !(runtime && *runtime)) {
        failure = "there is no session bus";
        return nullptr;
    }
    GError* error = nullptr;
    GOwned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) failure = error ? error->message : "the session bus does not answer";
    g_clear_error(&error);
    return bus;
}

std::optional<bool> statusOf(GDBusConnection* bus, const char* property, std::string& failure) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", "org.a11y.Status", property), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        failure = error ? error->message : "no reply";
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::optional<bool> value;
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) value = g_variant_get_boolean(boxed);
    g_variant_unref(boxed);
    g_variant_unref(reply);
    if (!value) failure = std::string("org.a11y.Status.") + property + " is not a boolean";
    return value;
}

bool setEnabled(GDBusConnection* bus, bool on, std::string& failure) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)),
                                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        failure = error ? error->message : "no reply";
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

std::optional<std::string> AssistiveTechnologyFlag::raise() {
    std::lock_guard lock(mutex_);
    if (raised_) return std::nullopt;
    std::string failure;
    auto bus = sessionBus(failure);
    if (!bus) return failure;
    auto enabled = statusOf(bus.get(), "IsEnabled", failure);
    if (!enabled) return "the accessibility bus's status could not be read: " + failure;
    if (*enabled) return std::nullopt;
    if (!setEnabled(bus.get(), true, failure)) return "the accessibility bus's status could not be set: " + failure;
    raised_ = true;
    brokerLog().info("turned on the session's accessibility flag (org.a11y.Status.IsEnabled) while automation is served; "
                     "it is turned off again when the broker ends");
    return std::nullopt;
}

void AssistiveTechnologyFlag::restore() {
    std::lock_guard lock(mutex_);
    if (!raised_) return;
    raised_ = false;
    std::string failure;
    auto bus = sessionBus(failure);
    if (!bus) return;
    // Left on where someone else has since come to rely on it.
    if (statusOf(bus.get(), "ScreenReaderEnabled", failure).value_or(true)) return;
    if (statusOf(bus.get(), "IsEnabled", failure) != true) return;
    if (!setEnabled(bus.get(), false, failure)) brokerLog().warning("the session's accessibility flag could not be turned off: " + failure);
}

}  // namespace vantora::broker::x11
