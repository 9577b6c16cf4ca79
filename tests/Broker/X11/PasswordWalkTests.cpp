// Password fields of toolkits that offer no Collection query on the
// accessibility bus, found by walking their windows' trees, inside the
// headless session that scripts/desktop-session provides.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/common/FixtureApp.hpp"
#include "Broker/X11/AccessibilityBus.hpp"
#include "Broker/X11/PasswordFields.hpp"

namespace vantora::broker::x11 {
namespace {

using namespace std::chrono_literals;

// A Python program of the source tree, run by the system's Python; ended on destruction.
class PythonWindow {
public:
    explicit PythonWindow(const std::string& script) : pid_(testsupport::spawnQuietly({"/usr/bin/python3", std::string(VANTORA_SOURCE_DIR) + "/" + script})) {}
    ~PythonWindow() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PythonWindow(const PythonWindow&) = delete;
    PythonWindow& operator=(const PythonWindow&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

TEST(PasswordFields, FoundByWalkingWhereTheApplicationOffersNoCollectionQuery) {
    struct Case {
        const char* script;
        std::string title;
        ScreenRect field;  // in the window
    };
    const Case cases[] = {
        {"tests/desktop/qt5-fixture/qt5-fixture.py", "Qt Fixture Main", {120, 240, 300, 34}},
        // GTK 4.8 marks nothing below a window SHOWING and places everything
        // relative to its window: the field of the toolkit trial's window.
        {"tests/desktop/toolkits/gtk4-window.py", "GTK 4 Trial", {102, 129, 150, 32}},
    };
    AccessibilityBus bus;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.script);
        PythonWindow window(each.script);
        ASSERT_GT(window.pid(), 0);
        auto byTitle = [&](const BusFrame& frame) { return frame.name == each.title ? 1 : 0; };
        // Both toolkits' frames are their windows: a field's place in the
        // window is its place on the screen less the frame's, once the window
        // manager has placed the window (Qt answers screen places for both).
        auto inFrame = [](const WindowFields& found) {
            const ScreenRect &field = found.fields[0].onScreen, &frame = found.frames[0].onScreen;
            return ScreenRect{field.x - frame.x, field.y - frame.y, field.width, field.height};
        };
        // Python toolkits take a while to start and to join the bus.
        std::expected<WindowFields, std::string> found = std::unexpected("not asked");
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
            found = secureFields(bus, window.pid(), byTitle, 1000ms);
            if (found && found->frames.size() == 1 && found->fields.size() == 1 && inFrame(*found) == each.field) break;
        }
        ASSERT_TRUE(found) << found.error();
        ASSERT_EQ(found->frames.size(), 1u);
        ASSERT_EQ(found->fields.size(), 1u);
        EXPECT_EQ(inFrame(*found), each.field);
    }
}

}  // namespace
}  // namespace vantora::broker::x11
