#include "Broker/X11/TreeReading.hpp"

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <set>

namespace vantora::broker::x11 {

namespace {

constexpr const char* kCachePath = "/org/a11y/atspi/cache";

// The walk stops at kWalkLimit objects.
constexpr std::size_t kWalkLimit = 5000;

bool laidOut(const Extents& place) { return place.width > 0 && place.height > 0 && place.x != INT_MIN && place.y != INT_MIN; }

bool overlaps(const Extents& a, const Extents& b) {
    auto end = [](std::int32_t at, std::int32_t length) { return std::int64_t(at) + length; };
    return a.x < end(b.x, b.width) && b.x < end(a.x, a.width) && a.y < end(b.y, b.height) && b.y < end(a.y, a.height);
}

}  // namespace

Call toolkitCall(const char* property) {
    return {kRootPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.a11y.atspi.Application", property),
            G_VARIANT_TYPE("(v)")};
}

std::string stringProperty(GVariant* reply) {
    if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) return {};
    Variant boxed(g_variant_get_child_value(reply, 0));
    Variant inner(g_variant_get_variant(boxed.get()));
    return g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_STRING) ? g_variant_get_string(inner.get(), nullptr) : "";
}

Call itemsCall() { return {kCachePath, "org.a11y.atspi.Cache", "GetItems", nullptr, G_VARIANT_TYPE("(a((so)(so)(so)iiassusau))")}; }

std::vector<Item> itemsOf(const Variant& reply) {
    if (!reply) return {};
    Variant list(g_variant_get_child_value(reply.get(), 0));
    std::vector<Item> items;
    items.reserve(g_variant_n_children(list.get()));
    GVariantIter iter;
    g_variant_iter_init(&iter, list.get());
    const char *self, *selfPath, *appName, *appPath, *parentName, *parentPath, *name, *description;
    gint32 index = 0, childCount = 0;
    guint32 role = 0;
    GVariant *interfaces = nullptr, *states = nullptr;
    while (g_variant_iter_next(&iter, "((&s&o)(&s&o)(&s&o)ii@as&su&s@au)", &self, &selfPath, &appName, &appPath, &parentName,
                               &parentPath, &index, &childCount, &interfaces, &name, &role, &description, &states)) {
        Variant ownInterfaces(interfaces), ownStates(states);
        Item item;
        item.path = selfPath;
        item.parent = parentPath;
        item.index = index;
        item.childCount = childCount;
        gsize count = 0;
        const gchar** names = g_variant_get_strv(interfaces, &count);
        for (gsize i = 0; i < count; ++i) item.interfaces |= interfaceBit(names[i]);
        g_free(names);
        item.name = name;
        item.description = description;
        item.role = AtspiRole(role);
        item.states = statesOf(states);
        items.push_back(std::move(item));
    }
    return items;
}

namespace {

// Reads `level` and what is shown under it, level by level, to `depthLeft`
// levels below it (0: no bound) and `known` + kWalkLimit objects in all.
// Objects in `skip` are not read again, nor entered. `inWindow`: the toolkit
// places in its window and shows what is visible (GTK 4).
std::expected<std::vector<Item>, BusFailure> walkFrom(const BusApplication& app, std::vector<Item> level, std::size_t known,
                                                     std::size_t depthLeft, const std::set<std::string>& skip,
                                                     std::chrono::milliseconds timeout, bool inWindow) {
    const std::size_t kCallsPerObject = inWindow ? 7 : 6;
    const auto deadline = std::chrono::steady_clock::now() + AccessibilityBus::kLongestWork;
    std::vector<Item> items;
    for (std::size_t depth = 1; !level.empty(); ++depth) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::unexpected(BusFailure{BusFailure::Kind::unresponsive, "the application's accessibility tree took too long to read"});
        }
        const bool last = depthLeft > 0 && depth >= depthLeft;
        std::vector<Call> calls;
        for (const Item& item : level) {
            // Property by property: Qt 5's bridge crashes on GetAll of the application.
            for (const char* property : {"Name", "Description"}) {
                calls.push_back({item.path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", "org.a11y.atspi.Accessible", property),
                                 G_VARIANT_TYPE("(v)")});
            }
            calls.push_back({item.path, "org.a11y.atspi.Accessible", "GetRole", nullptr, G_VARIANT_TYPE("(u)")});
            calls.push_back({item.path, "org.a11y.atspi.Accessible", "GetState", nullptr, G_VARIANT_TYPE("(au)")});
            calls.push_back({item.path, "org.a11y.atspi.Accessible", "GetInterfaces", nullptr, G_VARIANT_TYPE("(as)")});
            calls.push_back({item.path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))")});
            if (inWindow) {
                calls.push_back({item.path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", guint32(ATSPI_COORD_TYPE_WINDOW)),
                                 G_VARIANT_TYPE("((iiii))")});
            }
        }
        auto answered = callAll(app, std::move(calls), timeout);
        if (!answered) return std::unexpected(BusFailure{BusFailure::Kind::unresponsive, "the application stopped answering"});
        auto& replies = *answered;
        std::vector<Item> next;
        const std::size_t levelStart = items.size();
        for (std::size_t n = 0; n < level.size(); ++n) {
            Item& item = level[n];
            // An object without a role is gone (or never was): left out, with what is under it.
            if (!replies[n * kCallsPerObject + 2]) {
                if (items.empty() && known == 0) return std::unexpected(failed("the application's accessibility tree could not be read"));
                continue;
            }
            for (auto [at, text] : {std::pair{0u, &item.name}, std::pair{1u, &item.description}}) {
                GVariant* reply = replies[n * kCallsPerObject + at].get();
                if (!reply) continue;
                Variant boxed(g_variant_get_child_value(reply, 0));
                Variant inner(g_variant_get_variant(boxed.get()));
                if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_STRING)) *text = g_variant_get_string(inner.get(), nullptr);
            }
            guint32 role = 0;
            g_variant_get(replies[n * kCallsPerObject + 2].get(), "(u)", &role);
            item.role = AtspiRole(role);
            if (GVariant* state = replies[n * kCallsPerObject + 3].get()) {
                Variant words(g_variant_get_child_value(state, 0));
                item.states = statesOf(words.get());
            }
            if (GVariant* interfaces = replies[n * kCallsPerObject + 4].get()) {
                GVariantIter* names = nullptr;
                const char* each = nullptr;
                g_variant_get(interfaces, "(as)", &names);
                while (g_variant_iter_next(names, "&s", &each)) item.interfaces |= interfaceBit(each);
                g_variant_iter_free(names);
            }
            if (inWindow) {
                if (GVariant* place = replies[n * kCallsPerObject + 6].get()) {
                    Extents& at = item.inWindow.emplace();
                    g_variant_get(place, "((iiii))", &at.x, &at.y, &at.width, &at.height);
                }
            }
            bool enter = !last && (item.role == ATSPI_ROLE_APPLICATION || item.path == kRootPath ||
                                   hasState(item.states, inWindow ? ATSPI_STATE_VISIBLE : ATSPI_STATE_SHOWING));
            if (GVariant* children = replies[n * kCallsPerObject + 5].get(); children && enter) {
                GVariantIter* list = nullptr;
                const char *bus, *path;
                g_variant_get(children, "(a(so))", &list);
                std::int32_t index = 0;
                while (g_variant_iter_next(list, "(&s&o)", &bus, &path)) {
                    // Objects of other connections (embedded processes) are not this application's.
                    if (app.busName != bus || skip.contains(path) || known + items.size() + level.size() + next.size() >= kWalkLimit) continue;
                    Item child;
                    child.path = path;
                    child.parent = item.path;
                    child.index = index++;
                    next.push_back(std::move(child));
                }
                g_variant_iter_free(list);
            }
            items.push_back(std::move(item));
        }
        if (inWindow) {
            std::vector<std::size_t> placed;
            std::vector<Call> checks;
            for (std::size_t i = levelStart; i < items.size(); ++i) {
                const Item& item = items[i];
                if (!hasState(item.states, ATSPI_STATE_VISIBLE) || !item.inWindow || !laidOut(*item.inWindow)) continue;
                placed.push_back(i);
                const Extents& at = *item.inWindow;
                checks.push_back({item.path, "org.a11y.atspi.Component", "Contains",
                                  g_variant_new("(iiu)", at.x + at.width / 2, at.y + at.height / 2, guint32(ATSPI_COORD_TYPE_WINDOW)),
                                  G_VARIANT_TYPE("(b)")});
            }
            if (!checks.empty()) {
                auto held = callAll(app, std::move(checks), timeout);
                if (!held) return std::unexpected(BusFailure{BusFailure::Kind::unresponsive, "the application stopped answering"});
                for (std::size_t k = 0; k < placed.size(); ++k) {
                    gboolean inside = TRUE;
                    if (GVariant* reply = (*held)[k].get()) g_variant_get(reply, "(b)", &inside);
                    items[placed[k]].drawn = inside;
                }
            }
        }
        level = std::move(next);
    }
    return items;
}

std::size_t depthOf(const Item& item, const std::map<std::string_view, const Item*>& byPath) {
    std::size_t depth = 1;
    for (const Item* at = &item; at->path != kRootPath && depth <= byPath.size(); ++depth) {
        auto parent = byPath.find(at->parent);
        if (parent == byPath.end()) break;
        at = parent->second;
    }
    return depth;
}

}  // namespace

std::expected<std::vector<Item>, BusFailure> walkedItems(const BusApplication& app, std::chrono::milliseconds timeout, bool inWindow) {
    Item root;
    root.path = kRootPath;
    return walkFrom(app, {root}, 0, 0, {}, timeout, inWindow);
}

std::expected<std::vector<Item>, BusFailure> completedItems(const BusApplication& app, std::vector<Item> items, std::size_t maxDepth,
                                                            std::chrono::milliseconds timeout) {
    std::map<std::string_view, const Item*> byPath;
    std::map<std::string_view, std::int32_t> cachedChildren;
    for (const Item& item : items) {
        byPath.emplace(item.path, &item);
        if (item.path != kRootPath) ++cachedChildren[item.parent];
    }
    // Only what is shown is entered, as in a walk.
    std::vector<const Item*> incomplete;
    for (const Item& item : items) {
        const bool shown = item.path == kRootPath || item.role == ATSPI_ROLE_APPLICATION || hasState(item.states, ATSPI_STATE_SHOWING);
        if (!shown || (item.childCount >= 0 && item.childCount <= cachedChildren[item.path])) continue;
        if (maxDepth > 0 && depthOf(item, byPath) >= maxDepth) continue;
        incomplete.push_back(&item);
    }
    if (incomplete.empty()) return items;
    std::set<std::string> cached;
    for (const Item& item : items) cached.insert(item.path);
    // Each incomplete object's children, each read as a walk reads it; what
    // the cache holds already is kept as it is.
    std::vector<Item> level;
    std::size_t depthLeft = 0;
    for (const Item* item : incomplete) {
        auto children = callOne(app, item->path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, G_VARIANT_TYPE("(a(so))"), timeout);
        if (!children) continue;
        GVariantIter* list = nullptr;
        const char *bus, *path;
        g_variant_get(children.get(), "(a(so))", &list);
        std::int32_t index = 0;
        while (g_variant_iter_next(list, "(&s&o)", &bus, &path)) {
            const std::int32_t at = index++;
            if (app.busName != bus || cached.contains(path) || items.size() + level.size() >= kWalkLimit) continue;
            Item child;
            child.path = path;
            child.parent = item->path;
            child.index = at;
            level.push_back(std::move(child));
        }
        g_variant_iter_free(list);
        if (maxDepth > 0) depthLeft = std::max(depthLeft, maxDepth - depthOf(*item, byPath));
    }
    // What the cache holds stands on its own: a completion that could not be
    // read (a huge list, an application slow to answer) leaves it as it was.
    auto read = walkFrom(app, std::move(level), items.size(), depthLeft, cached, timeout, false);
    if (!read) return items;
    for (Item& item : *read) items.push_back(std::move(item));
    return items;
}

std::string pathOf(const std::string& name) {
    auto space = name.rfind(' ');
    return space == std::string::npos ? name : name.substr(space + 1);
}

Built build(const std::vector<Item>& items, const BusApplication& app, const std::string& applicationName, bool inWindow) {
    std::map<std::string_view, std::vector<const Item*>> childrenOf;
    const Item* root = nullptr;
    for (const Item& item : items) {
        if (item.path == kRootPath) root = &item;
        else childrenOf[item.parent].push_back(&item);
    }
    Built out;
    // Where the toolkit places in its window: each element's window's place.
    std::vector<std::optional<Extents>> windowOf;
    auto add = [&](const Item* item, std::optional<std::size_t> parent) {
        AXElement element;
        std::string path = item ? item->path : kRootPath;
        element.name = elementName(app.busName, path);
        element.parent = parent;
        if (!item) {
            element.role = "AXApplication";
            element.title = applicationName;
        } else {
            RoleName role = roleName(item->role, item->states);
            element.role = role.role;
            if (role.subrole) element.subrole = role.subrole;
            if (!item->name.empty()) element.title = item->name;
            if (!item->description.empty()) element.description = item->description;
            element.enabled = hasState(item->states, ATSPI_STATE_SENSITIVE);
            element.focused = hasState(item->states, ATSPI_STATE_FOCUSED);
            // The application itself is never laid out; everything else shows or not.
            element.hidden = item->role != ATSPI_ROLE_APPLICATION && !hasState(item->states, ATSPI_STATE_SHOWING);
            if (inWindow && item->role != ATSPI_ROLE_APPLICATION) {
                // The toolkit lists only the windows it presents; whether the X server shows them is the caller's to add.
                bool window = parent == 0;
                std::optional<Extents> frame = window ? item->inWindow : windowOf[*parent];
                bool placed = item->inWindow && laidOut(*item->inWindow) && frame && overlaps(*item->inWindow, *frame) && item->drawn;
                // What is not a component (a stack's page) is not laid out itself: its content is.
                if (!(item->interfaces & kComponent)) placed = true;
                element.hidden = !hasState(item->states, ATSPI_STATE_VISIBLE) || !placed;
                if (item->inWindow && laidOut(*item->inWindow)) {
                    const Extents& at = *item->inWindow;
                    element.frame = ipc::AXFrameDTO{double(at.x), double(at.y), double(at.width), double(at.height)};
                }
            }
            element.secure = item->role == ATSPI_ROLE_PASSWORD_TEXT;
            element.command = isCommand(item->role);
            element.actions = actionsOf(*item);
            if (item->role == ATSPI_ROLE_APPLICATION && !element.title) element.title = applicationName;
        }
        windowOf.push_back(item && inWindow ? (parent == 0 ? item->inWindow : parent ? windowOf[*parent] : std::nullopt) : std::nullopt);
        out.tree.elements.push_back(std::move(element));
        out.roles.push_back(item ? item->role : ATSPI_ROLE_APPLICATION);
        out.paths.push_back(path);
        std::size_t at = out.tree.elements.size() - 1;
        if (parent) out.tree.elements[*parent].children.push_back(at);
        return at;
    };
    // Breadth first, children in their order; objects not under the root are left out.
    std::deque<std::size_t> queue{add(root, std::nullopt)};
    while (!queue.empty()) {
        std::size_t at = queue.front();
        queue.pop_front();
        auto found = childrenOf.find(out.paths[at]);
        if (found == childrenOf.end()) continue;
        auto& children = found->second;
        std::ranges::stable_sort(children, {}, [](const Item* item) { return item->index; });
        for (const Item* child : children) queue.push_back(add(child, at));
        childrenOf.erase(found);  // a cycle cannot make the walk endless
    }
    return out;
}

bool shownIn(const AXTree& tree, std::size_t index) {
    for (std::optional<std::size_t> at = index; at; at = tree.elements[*at].parent) {
        if (tree.elements[*at].hidden) return false;
    }
    return true;
}

std::optional<ipc::AXFrameDTO> frameOf(GVariant* reply) {
    if (!reply) return std::nullopt;
    gint32 x = 0, y = 0, width = 0, height = 0;
    g_variant_get(reply, "((iiii))", &x, &y, &width, &height);
    // Objects that are not laid out report INT_MIN or nothing.
    if (x == INT_MIN || y == INT_MIN || width <= 0 || height <= 0) return std::nullopt;
    // X11 has no scale between points and pixels.
    return ipc::AXFrameDTO{double(x), double(y), double(width), double(height)};
}

}  // namespace vantora::broker::x11
