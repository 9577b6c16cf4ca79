// Desktop fixture reading.
#include <gtest/gtest.h>

#include "tests/common/BrokerHarness.hpp"

namespace vantora::testsupport {
namespace {

// Returns a newly parsed small desktop: one application with one button, and one window. The cases
// below edit single values by path, so renaming a key or reordering a list here breaks them.
ipc::Json minimalDesktop() {
    return ipc::Json::parse(R"({
        "display": {"width": 100, "height": 100},
        "permissions": {"screen_capture": "granted", "accessibility": "granted"},
        "documentation_allow_list": [],
        "applications": [{"bundle_id": "a", "name": "A", "pid": 1,
                          "accessibility": {"role": "AXApplication", "children": [{"name": "x", "role": "AXButton"}]}}],
        "windows": [{"id": 1, "bundle_id": "a", "title": "t", "pixel_width": 10, "pixel_height": 10,
                     "drawing": {"background": "#000000"}}]
    })");
}

// Each case makes one edit to a valid desktop, and the error must lead the author of a fixture to
// that spot.
TEST(DesktopFixture, NamesTheOffendingValue) {
    struct Case {
        std::string name;
        // Takes the JSON by reference and damages it in place.
        std::function<void(ipc::Json&)> breakIt;
        std::string expected;
    } cases[] = {
        {"missing applications", [](ipc::Json& j) { j.erase("applications"); }, "desktop.applications: missing"},
        {"bad permission", [](ipc::Json& j) { j["permissions"]["accessibility"] = "yes"; }, "desktop.permissions.accessibility"},
        {"window of unknown application", [](ipc::Json& j) { j["windows"][0]["bundle_id"] = "b"; }, "unknown application b"},
        {"duplicate window", [](ipc::Json& j) { j["windows"].push_back(j["windows"][0]); }, "window 1 listed twice"},
        {"bad colour", [](ipc::Json& j) { j["windows"][0]["drawing"]["background"] = "red"; }, "#rrggbb"},
        {"huge window", [](ipc::Json& j) { j["windows"][0]["pixel_width"] = 100000; }, "pixel_width: out of range"},
        {"fractional pid", [](ipc::Json& j) { j["applications"][0]["pid"] = 1.5; }, "pid: expected an integer"},
        {"unknown action", [](ipc::Json& j) { j["applications"][0]["accessibility"]["children"][0]["actions"] = {"Press"}; },
         "actions[0]: unknown value"},
        {"effect on unknown element",
         [](ipc::Json& j) { j["applications"][0]["accessibility"]["children"][0]["effects"]["press"] = {{{"show", "y"}}}; },
         "unknown element \"y\""},
    };
    // Proves that the unedited desktop parses. Without this, the cases could fail for a reason
    // unrelated to their edit.
    ASSERT_TRUE(broker::parseFixture(minimalDesktop()));
    for (const Case& c : cases) {
        // Parsed anew for each case, so that edits do not add up.
        ipc::Json json = minimalDesktop();
        c.breakIt(json);
        auto desktop = broker::parseFixture(json);
        ASSERT_FALSE(desktop) << c.name;
        // A substring is enough. A pid of 1.5 must give "pid: expected an integer", and an effect
        // that shows "y" is refused because the only named element is "x".
        EXPECT_NE(desktop.error().find(c.expected), std::string::npos) << c.name << ": " << desktop.error();
    }
}

}  // namespace
}  // namespace vantora::testsupport
