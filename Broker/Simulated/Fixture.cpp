#include "Broker/Simulated/Fixture.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <utility>

#include "Support/JsonText.hpp"

namespace vantora::broker {

using Json = nlohmann::json;

namespace {

// A fixture error names the offending value by its path, e.g. windows[2].drawing.
struct FixtureError {
    std::string message;
};

class Node {
public:
    Node(const Json& json, std::string path) : json_(json), path_(std::move(path)) {}

    [[noreturn]] void fail(std::string_view what) const { throw FixtureError{path_ + ": " + std::string(what)}; }

    Node operator[](std::string_view key) const {
        if (!json_.is_object()) fail("expected an object");
        auto it = json_.find(key);
        if (it == json_.end() || it->is_null()) throw FixtureError{path_ + "." + std::string(key) + ": missing"};
        return Node(*it, path_ + "." + std::string(key));
    }

    bool has(std::string_view key) const {
        if (!json_.is_object()) fail("expected an object");
        auto it = json_.find(key);
        return it != json_.end() && !it->is_null();
    }

    std::vector<Node> items() const {
        if (!json_.is_array()) fail("expected an array");
        std::vector<Node> out;
        for (std::size_t i = 0; i < json_.size(); ++i) out.emplace_back(json_[i], path_ + "[" + std::to_string(i) + "]");
        return out;
    }

    std::string text() const {
        if (!json_.is_string()) fail("expected a string");
        return json_.get<std::string>();
    }

    bool flag() const {
        if (!json_.is_boolean()) fail("expected true or false");
        return json_.get<bool>();
    }

    std::int64_t integer(std::int64_t min, std::int64_t max) const {
        if (!json_.is_number_integer()) fail("expected an integer");
        if (json_.is_number_unsigned() && json_.get<std::uint64_t>() > static_cast<std::uint64_t>(max)) fail("out of range");
        auto value = json_.get<std::int64_t>();
        if (value < min || value > max) fail("out of range");
        return value;
    }

    double number() const {
        if (!json_.is_number()) fail("expected a number");
        return json_.get<double>();
    }

    template <class E>
    E wireEnum() const {
        auto value = ipc::enumFromRaw<E>(text());
        if (!value) fail("unknown value");
        return *value;
    }

    Colour colour() const {
        std::string hex = text();
        if (hex.size() != 7 || hex[0] != '#' || !std::all_of(hex.begin() + 1, hex.end(), [](unsigned char c) { return std::isxdigit(c) != 0; })) {
            fail("expected a colour written #rrggbb");
        }
        auto byte = [&](int at) { return static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)); };
        return {byte(1), byte(3), byte(5)};
    }

    // Optional members read with a default.
    bool flag(std::string_view key, bool fallback) const { return has(key) ? (*this)[key].flag() : fallback; }
    std::optional<std::string> optionalText(std::string_view key) const {
        return has(key) ? std::optional((*this)[key].text()) : std::nullopt;
    }

private:
    const Json& json_;
    std::string path_;
};

constexpr std::int64_t kMaxPixels = 16384;  // per edge; keeps rendering bounded

PixelRect readRect(const Node& node) {
    return {node["x"].integer(-kMaxPixels, kMaxPixels), node["y"].integer(-kMaxPixels, kMaxPixels),
            node["width"].integer(0, kMaxPixels), node["height"].integer(0, kMaxPixels)};
}

WindowDrawing readDrawing(const Node& node) {
    WindowDrawing drawing;
    drawing.background = node["background"].colour();
    if (node.has("panels")) {
        for (const Node& panel : node["panels"].items()) drawing.panels.push_back({readRect(panel), panel["colour"].colour()});
    }
    if (node.has("text")) {
        for (const Node& line : node["text"].items()) {
            drawing.text.push_back({line["x"].integer(-kMaxPixels, kMaxPixels), line["y"].integer(-kMaxPixels, kMaxPixels),
                                    line["size"].integer(4, 512), line["colour"].colour(), line["text"].text()});
        }
    }
    return drawing;
}

Window readWindow(const Node& node, WindowLook& look) {
    Window window;
    window.id = static_cast<std::uint32_t>(node["id"].integer(0, std::numeric_limits<std::uint32_t>::max()));
    window.bundleIdentifier = node["bundle_id"].text();
    window.title = node["title"].text();
    window.onScreen = node.flag("on_screen", true);
    window.frontmost = node.flag("frontmost", false);
    window.pixelWidth = node["pixel_width"].integer(1, kMaxPixels);
    window.pixelHeight = node["pixel_height"].integer(1, kMaxPixels);
    window.pointPixelScale = node.has("scale") ? node["scale"].number() : 1.0;
    if (!(window.pointPixelScale > 0)) node["scale"].fail("must be positive");
    if (node.has("origin")) {
        window.originX = node["origin"]["x"].number();
        window.originY = node["origin"]["y"].number();
    }
    look.drawing = readDrawing(node["drawing"]);
    if (node.has("sensitive_regions")) {
        for (const Node& region : node["sensitive_regions"].items()) {
            look.sensitiveRegions.push_back({readRect(region), region.optionalText("text").value_or("")});
        }
    }
    look.ocrText = node.optionalText("ocr_text");
    return window;
}

std::vector<Effect> readEffects(const Node& list) {
    static constexpr std::pair<std::string_view, Effect::Kind> kKinds[] = {
        {"show", Effect::Kind::show},
        {"hide", Effect::Kind::hide},
        {"toggle_enabled", Effect::Kind::toggleEnabled},
        {"focus", Effect::Kind::focus},
        {"set_window_title", Effect::Kind::setWindowTitle},
    };
    std::vector<Effect> effects;
    for (const Node& item : list.items()) {
        std::optional<Effect> effect;
        for (auto [key, kind] : kKinds) {
            if (!item.has(key)) continue;
            if (effect) item.fail("one effect per entry");
            effect = Effect{kind, item[key].text()};
        }
        if (!effect) item.fail("unknown effect");
        effects.push_back(*effect);
    }
    return effects;
}

void readElement(const Node& node, AXTree& tree, std::map<std::size_t, ActionEffects>& effects, std::optional<std::size_t> parent) {
    std::size_t index = tree.elements.size();
    tree.elements.emplace_back();
    {
        AXElement& element = tree.elements.back();
        element.parent = parent;
        element.name = node.optionalText("name").value_or("");
        element.role = node["role"].text();
        element.subrole = node.optionalText("subrole");
        element.title = node.optionalText("title");
        element.description = node.optionalText("description");
        element.enabled = node.flag("enabled", true);
        element.focused = node.flag("focused", false);
        element.hidden = node.flag("hidden", false);
        element.secure = node.flag("secure", false);
        element.destructive = node.flag("destructive", false);
        // Buttons, menu items and links do what their words say when pressed.
        element.command = element.role == "AXButton" || element.role == "AXMenuItem" || element.role == "AXLink";
        element.value = node.optionalText("value");
        if (node.has("frame")) {
            Node frame = node["frame"];
            element.frame = ipc::AXFrameDTO{frame["x"].number(), frame["y"].number(), frame["width"].number(),
                                            frame["height"].number()};
        }
        if (node.has("actions")) {
            for (const Node& action : node["actions"].items()) element.actions.push_back(action.wireEnum<ipc::UIActionKind>());
        }
        if (node.has("window_id")) {
            element.windowID = static_cast<std::uint32_t>(node["window_id"].integer(0, std::numeric_limits<std::uint32_t>::max()));
        }
        if (node.has("effects")) {
            for (ipc::UIActionKind action : ipc::allCases<ipc::UIActionKind>()) {
                std::string_view key = ipc::rawValue(action);
                if (node["effects"].has(key)) effects[index][action] = readEffects(node["effects"][key]);
            }
        }
    }
    if (parent) tree.elements[*parent].children.push_back(index);
    if (node.has("children")) {
        for (const Node& child : node["children"].items()) readElement(child, tree, effects, index);
    }
}

void checkTree(const AXTree& tree, const std::map<std::size_t, ActionEffects>& effectsOf, const std::string& path) {
    std::set<std::string> names;
    for (const AXElement& element : tree.elements) {
        if (!element.name.empty() && !names.insert(element.name).second) {
            throw FixtureError{path + ": element name \"" + element.name + "\" used twice"};
        }
    }
    for (const auto& [element, actions] : effectsOf) {
        for (const auto& [action, effects] : actions) {
            for (const Effect& effect : effects) {
                if (effect.kind != Effect::Kind::setWindowTitle && !names.contains(effect.argument)) {
                    throw FixtureError{path + ": effect names unknown element \"" + effect.argument + "\""};
                }
            }
        }
    }
}

Application readApplication(const Node& node, const std::string& path, std::map<std::size_t, ActionEffects>& effects) {
    Application app;
    app.bundleIdentifier = node["bundle_id"].text();
    app.name = node["name"].text();
    app.processID = static_cast<std::int32_t>(node["pid"].integer(1, std::numeric_limits<std::int32_t>::max()));
    app.running = node.flag("running", true);
    app.frontmost = node.flag("frontmost", false);
    if (node.has("accessibility")) {
        readElement(node["accessibility"], app.accessibility, effects, std::nullopt);
        checkTree(app.accessibility, effects, path + ".accessibility");
    } else {
        // Every application has at least its application element.
        AXElement root;
        root.role = "AXApplication";
        root.title = app.name;
        app.accessibility.elements.push_back(std::move(root));
    }
    return app;
}

void checkDesktop(const Desktop& desktop) {
    std::set<std::string> bundles;
    for (const Application& app : desktop.applications) {
        if (!bundles.insert(app.bundleIdentifier).second) throw FixtureError{"application " + app.bundleIdentifier + " listed twice"};
    }
    if (std::ranges::count_if(desktop.applications, [](const Application& a) { return a.frontmost; }) > 1) {
        throw FixtureError{"more than one frontmost application"};
    }
    std::set<std::uint32_t> ids;
    for (const Window& window : desktop.windows) {
        if (!ids.insert(window.id).second) throw FixtureError{"window " + std::to_string(window.id) + " listed twice"};
        if (!bundles.contains(window.bundleIdentifier)) {
            throw FixtureError{"window " + std::to_string(window.id) + " names unknown application " + window.bundleIdentifier};
        }
    }
}

}  // namespace

std::expected<Fixture, std::string> parseFixture(const Json& json) {
    try {
        Node root(json, "desktop");
        Fixture fixture;
        Desktop& desktop = fixture.desktop;
        Node permissions = root["permissions"];
        desktop.screenCapture = permissions["screen_capture"].wireEnum<ipc::PermissionsStatusDTO::ScreenCaptureStatus>();
        desktop.accessibility = permissions["accessibility"].wireEnum<ipc::PermissionsStatusDTO::AccessibilityStatus>();
        desktop.display = {root["display"]["width"].number(), root["display"]["height"].number()};
        for (const Node& bundle : root["documentation_allow_list"].items()) desktop.documentationAllowList.push_back(bundle.text());
        auto apps = root["applications"].items();
        for (std::size_t i = 0; i < apps.size(); ++i) {
            std::map<std::size_t, ActionEffects> effects;
            desktop.applications.push_back(readApplication(apps[i], "desktop.applications[" + std::to_string(i) + "]", effects));
            if (!effects.empty()) fixture.effects[desktop.applications.back().bundleIdentifier] = std::move(effects);
        }
        for (const Node& node : root["windows"].items()) {
            WindowLook look;
            Window window = readWindow(node, look);
            // A window listed twice is refused below; its first look is kept meanwhile.
            fixture.looks.emplace(window.id, std::move(look));
            desktop.windows.push_back(std::move(window));
        }
        checkDesktop(desktop);
        return fixture;
    } catch (const FixtureError& error) {
        return std::unexpected(error.message);
    }
}

std::expected<Fixture, std::string> loadFixture(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot open " + path.string());
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Json json = parseJsonText(text);
    if (json.is_discarded()) return std::unexpected(path.string() + ": not valid JSON");
    return parseFixture(json);
}

}  // namespace vantora::broker
