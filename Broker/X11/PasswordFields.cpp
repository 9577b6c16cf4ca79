#include "Broker/X11/PasswordFields.hpp"

#include <algorithm>
#include <climits>
#include <memory>

#include <atspi/atspi.h>
#include <gio/gio.h>

#include "Broker/X11/BusCalls.hpp"
#include "Broker/X11/GOwned.hpp"

namespace vantora::broker::x11 {

namespace {

// A call the application let time out makes it unresponsive; any other
// failure is this call's alone.
BusFailure callFailure(std::string what, GError*& error) {
    return BusFailure{timedOut(error) ? BusFailure::Kind::unresponsive : BusFailure::Kind::failed, what + takeMessage(error)};
}

std::expected<GOwned<GVariant>, BusFailure> call(const BusApplication& app, const char* path, const char* interface, const char* method,
                                                  GVariant* arguments, const GVariantType* replyType, std::chrono::milliseconds timeout,
                                                  std::string_view what) {
    GError* error = nullptr;
    GOwned<GVariant> reply(g_dbus_connection_call_sync(app.connection, app.destination(), path, interface, method, arguments, replyType,
                                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, int(timeout.count()), nullptr, &error));
    if (!reply) return std::unexpected(callFailure(std::string(what), error));
    app.answered();
    return reply;
}

std::expected<ScreenRect, BusFailure> extentsOf(const BusApplication& app, const char* path, AtspiCoordType coordinates,
                                                std::chrono::milliseconds timeout) {
    auto reply = call(app, path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", guint32(coordinates)),
                      G_VARIANT_TYPE("((iiii))"), timeout, "a place could not be read: ");
    if (!reply) return std::unexpected(reply.error());
    gint32 x = 0, y = 0, width = 0, height = 0;
    g_variant_get(reply->get(), "((iiii))", &x, &y, &width, &height);
    return ScreenRect{x, y, width, height};
}

// Fields and frames that are not laid out report INT_MIN or empty extents.
bool laidOut(const ScreenRect& rect) { return rect.width > 0 && rect.height > 0 && rect.x != INT_MIN && rect.y != INT_MIN; }

// One property of org.a11y.atspi.Accessible, asked alone: Qt 5's bridge crashes on GetAll.
std::expected<GOwned<GVariant>, BusFailure> accessibleProperty(const BusApplication& app, const char* path, const char* name,
                                                               std::chrono::milliseconds timeout) {
    auto reply = call(app, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.a11y.atspi.Accessible", name),
                      G_VARIANT_TYPE("(v)"), timeout, "a window could not be read: ");
    if (!reply) return std::unexpected(reply.error());
    GOwned<GVariant> boxed(g_variant_get_child_value(reply->get(), 0));
    return GOwned<GVariant>(g_variant_get_variant(boxed.get()));
}

// The application's windows (its root's children), each read for the choice.
std::expected<std::vector<std::pair<std::string, BusFrame>>, BusFailure> framesOf(const BusApplication& app,
                                                                                   std::chrono::milliseconds timeout) {
    auto children = call(app, kRootPath, "org.a11y.atspi.Accessible", "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"), timeout,
                         "the application did not answer: ");
    if (!children) return std::unexpected(children.error());
    std::vector<std::string> paths;
    GVariantIter* found = nullptr;
    const char *bus, *path;
    g_variant_get(children->get(), "(a(so))", &found);
    while (g_variant_iter_next(found, "(&s&o)", &bus, &path)) paths.emplace_back(path);
    g_variant_iter_free(found);

    std::vector<std::pair<std::string, BusFrame>> out;
    for (const std::string& framePath : paths) {
        auto extents = extentsOf(app, framePath.c_str(), ATSPI_COORD_TYPE_SCREEN, timeout);
        if (!extents) {
            if (extents.error().kind == BusFailure::Kind::unresponsive) return std::unexpected(extents.error());
            continue;  // gone meanwhile, or not a component
        }
        if (!laidOut(*extents)) continue;
        BusFrame frame{{}, *extents, 0};
        auto name = accessibleProperty(app, framePath.c_str(), "Name", timeout);
        auto count = accessibleProperty(app, framePath.c_str(), "ChildCount", timeout);
        for (const auto* failed : {&name, &count}) {
            if (!*failed && failed->error().kind == BusFailure::Kind::unresponsive) return std::unexpected(failed->error());
        }
        if (name && g_variant_is_of_type(name->get(), G_VARIANT_TYPE_STRING)) frame.name = g_variant_get_string(name->get(), nullptr);
        if (count && g_variant_is_of_type(count->get(), G_VARIANT_TYPE_INT32)) frame.childCount = g_variant_get_int32(count->get());
        out.emplace_back(framePath, std::move(frame));
    }
    return out;
}

// The shown password fields under one frame: one Collection match (the
// application walks its tree itself), then each field's two places.
std::expected<std::vector<FieldPlace>, BusFailure> passwordFields(const BusApplication& app, const std::string& framePath,
                                                                  std::chrono::milliseconds timeout) {
    // libatspi's wire form of a match rule: states and roles as bit sets of
    // 2 and 4 words, each criterion with its match type.
    gint32 states[2] = {0, 0}, roles[4] = {0, 0, 0, 0};
    states[ATSPI_STATE_SHOWING / 32] |= gint32(1u << (ATSPI_STATE_SHOWING % 32));
    roles[ATSPI_ROLE_PASSWORD_TEXT / 32] |= gint32(1u << (ATSPI_ROLE_PASSWORD_TEXT % 32));
    GVariantBuilder noAttributes;
    g_variant_builder_init(&noAttributes, G_VARIANT_TYPE("a{ss}"));
    GVariant* rule = g_variant_new(
        "(@aiia{ss}i@aii@asib)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, states, 2, sizeof(gint32)), gint32(ATSPI_Collection_MATCH_ALL),
        &noAttributes, gint32(ATSPI_Collection_MATCH_NONE), g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, roles, 4, sizeof(gint32)),
        gint32(ATSPI_Collection_MATCH_ANY), g_variant_new_strv(nullptr, 0), gint32(ATSPI_Collection_MATCH_NONE), FALSE);
    auto matches = call(app, framePath.c_str(), "org.a11y.atspi.Collection", "GetMatches",
                        g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, guint32(ATSPI_Collection_SORT_ORDER_CANONICAL), gint32(0), TRUE),
                        G_VARIANT_TYPE("(a(so))"), timeout, "the application did not answer: ");
    if (!matches) return std::unexpected(matches.error());
    std::vector<std::string> paths;
    GVariantIter* found = nullptr;
    const char *bus, *path;
    g_variant_get(matches->get(), "(a(so))", &found);
    while (g_variant_iter_next(found, "(&s&o)", &bus, &path)) paths.emplace_back(path);
    g_variant_iter_free(found);

    std::vector<FieldPlace> out;
    for (const std::string& field : paths) {
        // Back to back, so that the two tell where the toolkit had its window when it answered.
        auto inWindow = extentsOf(app, field.c_str(), ATSPI_COORD_TYPE_WINDOW, timeout);
        if (!inWindow) return std::unexpected(inWindow.error());
        auto onScreen = extentsOf(app, field.c_str(), ATSPI_COORD_TYPE_SCREEN, timeout);
        if (!onScreen) return std::unexpected(onScreen.error());
        if (laidOut(*inWindow) && laidOut(*onScreen)) out.push_back({*inWindow, *onScreen});
    }
    return out;
}

}  // namespace

std::expected<WindowFields, std::string> secureFields(AccessibilityBus& bus, std::int32_t processID, FrameChoice choose,
                                                      std::chrono::milliseconds timeout, const WorkLimits& limits) {
    using Result = std::expected<WindowFields, std::string>;
    // Shared with the work, which may outlive this call.
    auto result = std::make_shared<Result>(std::unexpected("no answer"));
    auto done = bus.withApplication(processID, timeout, [result, timeout, choose = std::move(choose)](const BusApplication& app) -> std::optional<BusFailure> {
        auto answered = [&]() -> std::expected<WindowFields, BusFailure> {
            auto frames = framesOf(app, timeout);
            if (!frames) return std::unexpected(frames.error());
            int best = 0;
            std::vector<int> ranks;
            for (const auto& entry : *frames) best = std::max(best, ranks.emplace_back(choose(entry.second)));
            WindowFields out;
            if (best == 0) return out;
            // Windows alike in every way the choice can tell: the fields of all of them.
            for (std::size_t i = 0; i < frames->size(); ++i) {
                if (ranks[i] != best) continue;
                auto fields = passwordFields(app, (*frames)[i].first, timeout);
                if (!fields) return std::unexpected(fields.error());
                out.frames.push_back((*frames)[i].second);
                out.fields.insert(out.fields.end(), fields->begin(), fields->end());
            }
            return out;
        }();
        if (!answered && answered.error().kind == BusFailure::Kind::unresponsive) return answered.error();
        if (answered) *result = std::move(*answered);
        else *result = std::unexpected(answered.error().message);
        return std::nullopt;
    }, limits);
    if (!done) return std::unexpected(done.error().message);
    return *result;
}

}  // namespace vantora::broker::x11
