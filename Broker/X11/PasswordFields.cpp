#include "Broker/X11/PasswordFields.hpp"

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>

#include <atspi/atspi.h>
#include <gio/gio.h>

#include "Broker/X11/AtspiVocabulary.hpp"
#include "Broker/X11/BusCalls.hpp"
#include "Broker/X11/GOwned.hpp"

namespace vantora::broker::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// As many objects as an inspection reads at most: a window with more is
// refused rather than painted with some of its fields unexamined. The
// capture's time binds first on Qt 5 over the bus (about 1000 objects a
// second were read on a loaded two-core machine, so 1000 to 2000 within its
// two seconds); the count bounds a fast application with a huge tree.
constexpr std::size_t kWalkedObjects = 5000;
// Calls sent at once; between batches the deadline is looked at.
constexpr std::size_t kObjectsPerBatch = 200;

// What went wrong with a call, in words that do not blame an application
// that answered.
BusFailure callFailure(const std::string& what, const CallFailure& failure) {
    if (failure.timedOut) return BusFailure{BusFailure::Kind::unresponsive, "the application did not answer in time when " + what};
    return BusFailure{BusFailure::Kind::failed, what + " failed: " + failure.message};
}

const BusFailure kStoppedAnswering{BusFailure::Kind::unresponsive, "the application stopped answering on the accessibility bus"};

// The objects of this application in a GetChildren or GetMatches reply;
// those of other connections (embedded processes) are not its own.
std::vector<std::string> pathsIn(GVariant* reply, const std::string& busName) {
    std::vector<std::string> paths;
    if (!reply) return paths;
    GVariantIter* found = nullptr;
    const char *bus, *path;
    g_variant_get(reply, "(a(so))", &found);
    while (g_variant_iter_next(found, "(&s&o)", &bus, &path)) {
        if (busName == bus) paths.emplace_back(path);
    }
    g_variant_iter_free(found);
    return paths;
}

Call extentsCall(const std::string& path, AtspiCoordType coordinates) {
    return {path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", guint32(coordinates)), G_VARIANT_TYPE("((iiii))")};
}

// One property of org.a11y.atspi.Accessible, asked alone: Qt 5's bridge crashes on GetAll.
Call propertyCall(const std::string& path, const char* name) {
    return {path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.a11y.atspi.Accessible", name), G_VARIANT_TYPE("(v)")};
}

Variant propertyOf(const Variant& reply) {
    if (!reply) return nullptr;
    Variant boxed(g_variant_get_child_value(reply.get(), 0));
    return Variant(g_variant_get_variant(boxed.get()));
}

// Fields and frames that are not laid out report INT_MIN or empty extents.
std::optional<ScreenRect> laidOut(const Variant& reply) {
    if (!reply) return std::nullopt;
    gint32 x = 0, y = 0, width = 0, height = 0;
    g_variant_get(reply.get(), "((iiii))", &x, &y, &width, &height);
    if (width <= 0 || height <= 0 || x == INT_MIN || y == INT_MIN) return std::nullopt;
    return ScreenRect{x, y, width, height};
}

struct Frame {
    std::string path;
    BusFrame frame;
    bool collection = false;  // it offers the bulk query for its fields
};

// The application's windows (its root's children), each read for the choice.
std::expected<std::vector<Frame>, BusFailure> framesOf(const BusApplication& app, std::chrono::milliseconds timeout) {
    CallFailure failure;
    Variant children =
        callOne(app, kRootPath, "org.a11y.atspi.Accessible", "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"), timeout, &failure);
    if (!children) return std::unexpected(callFailure("its windows were asked for", failure));
    std::vector<std::string> paths = pathsIn(children.get(), app.busName);
    std::vector<Call> calls;
    for (const std::string& path : paths) {
        calls.push_back(extentsCall(path, ATSPI_COORD_TYPE_SCREEN));
        calls.push_back(propertyCall(path, "Name"));
        calls.push_back(propertyCall(path, "ChildCount"));
        calls.push_back({path, "org.a11y.atspi.Accessible", "GetInterfaces", nullptr, G_VARIANT_TYPE("(as)")});
    }
    auto replies = callAll(app, std::move(calls), timeout);
    if (!replies) return std::unexpected(kStoppedAnswering);
    std::vector<Frame> out;
    for (std::size_t n = 0; n < paths.size(); ++n) {
        // Gone meanwhile, not a component, or not laid out: no window of ours.
        auto extents = laidOut((*replies)[4 * n]);
        if (!extents) continue;
        Frame frame{paths[n], {{}, *extents, 0}};
        Variant name = propertyOf((*replies)[4 * n + 1]), count = propertyOf((*replies)[4 * n + 2]);
        if (name && g_variant_is_of_type(name.get(), G_VARIANT_TYPE_STRING)) frame.frame.name = g_variant_get_string(name.get(), nullptr);
        if (count && g_variant_is_of_type(count.get(), G_VARIANT_TYPE_INT32)) frame.frame.childCount = g_variant_get_int32(count.get());
        if (const Variant& interfaces = (*replies)[4 * n + 3]) {
            GVariantIter* names = nullptr;
            const char* each = nullptr;
            g_variant_get(interfaces.get(), "(as)", &names);
            while (g_variant_iter_next(names, "&s", &each)) frame.collection |= std::string_view(each) == "org.a11y.atspi.Collection";
            g_variant_iter_free(names);
        }
        out.push_back(std::move(frame));
    }
    return out;
}

// The shown password fields under a frame in one Collection match (the
// application walks its tree itself). Nothing when the application has no
// such query after all.
std::expected<std::optional<std::vector<std::string>>, BusFailure> matchedFields(const BusApplication& app, const std::string& framePath,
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
    CallFailure failure;
    Variant matches = callOne(app, framePath, "org.a11y.atspi.Collection", "GetMatches",
                              g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, guint32(ATSPI_Collection_SORT_ORDER_CANONICAL), gint32(0), TRUE),
                              G_VARIANT_TYPE("(a(so))"), timeout, &failure);
    if (matches) return pathsIn(matches.get(), app.busName);
    if (failure.unknown) return std::nullopt;
    return std::unexpected(callFailure("its password fields were asked for", failure));
}

// Where there is no Collection query (Qt 5, GTK 4.8): the frame's objects
// read a level at a time, every call of a level sent at once, entering only
// what can hold a shown field, until the deadline or kWalkedObjects. A walk
// cut short fails: a field it did not reach would go unpainted.
std::expected<std::vector<std::string>, BusFailure> walkedFields(const BusApplication& app, const std::string& framePath,
                                                                 std::chrono::milliseconds timeout, Clock::time_point deadline) {
    constexpr std::size_t kCalls = 3;
    std::vector<std::string> level{framePath}, found;
    std::size_t read = 0;
    bool marked = true;
    for (int depth = 0; !level.empty(); ++depth) {
        if (read + level.size() > kWalkedObjects) {
            return std::unexpected(failed("the window has more than " + std::to_string(kWalkedObjects) +
                                          " objects on the accessibility bus and the application offers no query for its password fields "
                                          "(org.a11y.atspi.Collection)"));
        }
        // A level in parts, so that the deadline is kept within a wide one.
        std::vector<Variant> replies;
        for (std::size_t from = 0; from < level.size(); from += kObjectsPerBatch) {
            if (Clock::now() >= deadline) {
                return std::unexpected(failed("the application offers no query for its password fields (org.a11y.atspi.Collection), and only " +
                                              std::to_string(read) + " of the window's objects could be read in the capture's time"));
            }
            std::vector<Call> calls;
            for (std::size_t n = from; n < std::min(level.size(), from + kObjectsPerBatch); ++n) {
                calls.push_back({level[n], "org.a11y.atspi.Accessible", "GetRole", nullptr, G_VARIANT_TYPE("(u)")});
                calls.push_back({level[n], "org.a11y.atspi.Accessible", "GetState", nullptr, G_VARIANT_TYPE("(au)")});
                calls.push_back({level[n], "org.a11y.atspi.Accessible", "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))")});
            }
            auto part = callAll(app, std::move(calls), timeout);
            if (!part) return std::unexpected(kStoppedAnswering);
            read += part->size() / kCalls;
            std::ranges::move(*part, std::back_inserter(replies));
        }
        std::vector<std::uint64_t> states(level.size());
        for (std::size_t n = 0; n < level.size(); ++n) {
            if (GVariant* state = replies[n * kCalls + 1].get()) {
                Variant words(g_variant_get_child_value(state, 0));
                states[n] = statesOf(words.get());
            }
        }
        if (depth == 1) marked = marksShowing(states);
        std::vector<std::string> next;
        for (std::size_t n = 0; n < level.size(); ++n) {
            // An object without a role is gone, with what was under it.
            GVariant* role = replies[n * kCalls].get();
            if (!role) continue;
            if (depth > 0 && marked && !hasState(states[n], ATSPI_STATE_SHOWING)) continue;
            guint32 value = 0;
            g_variant_get(role, "(u)", &value);
            if (value == ATSPI_ROLE_PASSWORD_TEXT) found.push_back(level[n]);
            for (std::string& child : pathsIn(replies[n * kCalls + 2].get(), app.busName)) next.push_back(std::move(child));
        }
        level = std::move(next);
    }
    return found;
}

// Each field's two places, asked back to back, so that the two tell where
// the toolkit had its window when it answered.
std::expected<std::vector<FieldPlace>, BusFailure> placesOf(const BusApplication& app, const std::vector<std::string>& fields,
                                                            std::chrono::milliseconds timeout) {
    std::vector<Call> calls;
    for (const std::string& field : fields) {
        calls.push_back(extentsCall(field, ATSPI_COORD_TYPE_WINDOW));
        calls.push_back(extentsCall(field, ATSPI_COORD_TYPE_SCREEN));
    }
    auto replies = callAll(app, std::move(calls), timeout);
    if (!replies) return std::unexpected(kStoppedAnswering);
    std::vector<FieldPlace> out;
    for (std::size_t n = 0; n < fields.size(); ++n) {
        auto inWindow = laidOut((*replies)[2 * n]), onScreen = laidOut((*replies)[2 * n + 1]);
        if (inWindow && onScreen) out.push_back({*inWindow, *onScreen});
    }
    return out;
}

}  // namespace

bool marksShowing(std::span<const std::uint64_t> childStates) {
    return childStates.empty() || std::ranges::any_of(childStates, [](std::uint64_t states) { return hasState(states, ATSPI_STATE_SHOWING); });
}

std::expected<WindowFields, std::string> secureFields(AccessibilityBus& bus, std::int32_t processID, FrameChoice choose,
                                                      std::chrono::milliseconds timeout, const WorkLimits& limits) {
    using Result = std::expected<WindowFields, std::string>;
    // Shared with the work, which may outlive this call.
    auto result = std::make_shared<Result>(std::unexpected("no answer"));
    auto done = bus.withApplication(processID, timeout, [result, timeout, choose = std::move(choose)](const BusApplication& app) -> std::optional<BusFailure> {
        // A little before the caller's bound, so that a walk cut short says why.
        const auto deadline = Clock::now() + timeout * 9 / 10;
        auto answered = [&]() -> std::expected<WindowFields, BusFailure> {
            auto frames = framesOf(app, timeout);
            if (!frames) return std::unexpected(frames.error());
            int best = 0;
            std::vector<int> ranks;
            for (const Frame& frame : *frames) best = std::max(best, ranks.emplace_back(choose(frame.frame)));
            WindowFields out;
            if (best == 0) return out;
            // Windows alike in every way the choice can tell: the fields of all of them.
            for (std::size_t i = 0; i < frames->size(); ++i) {
                if (ranks[i] != best) continue;
                const Frame& frame = (*frames)[i];
                std::optional<std::vector<std::string>> paths;
                if (frame.collection) {
                    auto matched = matchedFields(app, frame.path, timeout);
                    if (!matched) return std::unexpected(matched.error());
                    paths = std::move(*matched);
                }
                if (!paths) {
                    auto walked = walkedFields(app, frame.path, timeout, deadline);
                    if (!walked) return std::unexpected(walked.error());
                    paths = std::move(*walked);
                }
                auto places = placesOf(app, *paths, timeout);
                if (!places) return std::unexpected(places.error());
                out.frames.push_back(frame.frame);
                out.fields.insert(out.fields.end(), places->begin(), places->end());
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
