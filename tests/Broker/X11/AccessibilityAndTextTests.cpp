// The accessibility bus and OCR against the fixture application, inside the
// headless session that scripts/desktop-session provides.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <vips/vips.h>

#include "tests/common/FixtureApp.hpp"
#include "Broker/WindowImage.hpp"
#include "Broker/X11/AccessibilityBus.hpp"
#include "Broker/X11/PasswordFields.hpp"
#include "Broker/X11/TextRecognition.hpp"

namespace vantora::broker::x11 {
namespace {

using namespace std::chrono_literals;
using AccessibilityStatus = ipc::PermissionsStatusDTO::AccessibilityStatus;

using Fixture = testsupport::FixtureApp;

// The fixture's main window, by its title.
int mainWindow(const BusFrame& frame) { return frame.name == "Fixture Main" ? 1 : 0; }

// Password fields once the application has joined the bus.
std::expected<WindowFields, std::string> fieldsOnceThere(AccessibilityBus& bus, pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        auto fields = secureFields(bus, pid, mainWindow, 1000ms);
        if ((fields && !fields->fields.empty()) || std::chrono::steady_clock::now() > deadline) return fields;
        std::this_thread::sleep_for(50ms);
    }
}

TEST(AccessibilityBus, FindsTheShownPasswordFieldOfTheApplicationAsked) {
    Fixture fixture("org.vantora.Fixture"), other("org.vantora.Other");
    ASSERT_GT(fixture.pid(), 0);
    AccessibilityBus bus;
    auto fields = fieldsOnceThere(bus, fixture.pid());
    ASSERT_TRUE(fields) << fields.error();
    ASSERT_EQ(fields->frames.size(), 1u);
    EXPECT_GT(fields->frames[0].childCount, 0);
    ASSERT_EQ(fields->fields.size(), 1u);
    // The fixture's password entry, at its place in the window; on the screen
    // that place is shifted by the window's origin alone.
    const FieldPlace& field = fields->fields[0];
    EXPECT_EQ(field.inWindow, (ScreenRect{120, 240, 300, 34}));
    EXPECT_EQ(field.onScreen.width, 300);
    EXPECT_EQ(field.onScreen.height, 34);
    EXPECT_EQ(bus.status(), AccessibilityStatus::granted);

    // A window the choice does not take is not searched.
    auto none = secureFields(bus, fixture.pid(), [](const BusFrame&) { return 0; }, 1000ms);
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->frames.empty());
    EXPECT_TRUE(none->fields.empty());

    auto absent = secureFields(bus, 999'999, mainWindow, 1000ms);
    ASSERT_FALSE(absent);
    // Says what to do: the status a screen reader sets, and Qt's switch.
    for (const char* says : {"not on the accessibility bus", "org.a11y.Status", "IsEnabled", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"}) {
        EXPECT_NE(absent.error().find(says), std::string::npos) << absent.error();
    }
}

TEST(AccessibilityBus, AStoppedApplicationCostsOneShortTimeoutAndBlocksNoOther) {
    Fixture stopped("org.vantora.Stopped"), running("org.vantora.Running");
    AccessibilityBus bus;
    ASSERT_TRUE(fieldsOnceThere(bus, stopped.pid()));
    ASSERT_TRUE(fieldsOnceThere(bus, running.pid()));
    ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);

    // While the stopped application keeps its call waiting for 1.5 s, the
    // other is served: sharing one thread with it, it would wait as long.
    auto started = std::chrono::steady_clock::now();
    std::expected<WindowFields, std::string> first = std::unexpected("not asked");
    std::thread pending([&] { first = secureFields(bus, stopped.pid(), mainWindow, 1500ms); });
    std::this_thread::sleep_for(100ms);
    auto servedAt = std::chrono::steady_clock::now();
    auto served = secureFields(bus, running.pid(), mainWindow, 1000ms);
    auto servedTook = std::chrono::steady_clock::now() - servedAt;
    pending.join();
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->fields.size(), 1u);
    EXPECT_LT(servedTook, 800ms);
    ASSERT_FALSE(first);
    EXPECT_NE(first.error().find("passed over for 30 s"), std::string::npos) << first.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

    // Passed over at once from now on, and told so.
    started = std::chrono::steady_clock::now();
    auto again = secureFields(bus, stopped.pid(), mainWindow, 500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("passed over for"), std::string::npos) << again.error();
    EXPECT_NE(again.error().find(" s more, then asked again"), std::string::npos) << again.error();
}

// A work's bound runs from the application's last answer: a long run of
// calls answered all the while (a large tree on a loaded machine) is served to
// its end, far past the bound, where one that stops answering is given up one
// bound after its last answer, and the application is then passed over.
TEST(AccessibilityBus, AWorkAnsweredAllTheWhileIsNotTakenForAHungOne) {
    Fixture fixture("org.vantora.Slow");
    AccessibilityBus bus;
    ASSERT_TRUE(fieldsOnceThere(bus, fixture.pid()));
    auto state = [](const BusApplication& app) {
        GVariant* reply = g_dbus_connection_call_sync(app.connection, app.destination(), kRootPath, "org.a11y.atspi.Accessible", "GetState",
                                                      nullptr, G_VARIANT_TYPE("(au)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
        if (!reply) return false;
        g_variant_unref(reply);
        app.answered();
        return true;
    };
    // A bound of 1.2 s (the timeout and 200 ms), against answers 0.3 s apart for 2.4 s.
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto started = std::chrono::steady_clock::now();
    auto served = bus.withApplication(fixture.pid(), 1000ms, [answers, state](const BusApplication& app) -> std::optional<BusFailure> {
        for (int i = 0; i < 8; ++i) {
            if (!state(app)) return BusFailure{BusFailure::Kind::failed, "no answer"};
            ++*answers;
            std::this_thread::sleep_for(300ms);
        }
        return std::nullopt;
    });
    ASSERT_TRUE(served) << served.error().message;
    EXPECT_EQ(answers->load(), 8);
    EXPECT_GT(std::chrono::steady_clock::now() - started, 2s);

    // Silent after one answer: given up 1.2 s after it, long before the work would end.
    started = std::chrono::steady_clock::now();
    auto hung = bus.withApplication(fixture.pid(), 1000ms, [state](const BusApplication& app) -> std::optional<BusFailure> {
        state(app);
        std::this_thread::sleep_for(5s);
        return std::nullopt;
    });
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(hung);
    EXPECT_EQ(hung.error().kind, BusFailure::Kind::unresponsive);
    EXPECT_GE(took, 1200ms);
    EXPECT_LT(took, 4s);
    auto again = bus.withApplication(fixture.pid(), 1000ms, [](const BusApplication&) -> std::optional<BusFailure> { return std::nullopt; });
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, BusFailure::Kind::unresponsive) << "passed over for a while";
}

TEST(AccessibilityBus, WithoutASessionBusAccessibilityIsDeniedAndNothingAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::unsetenv("AT_SPI_BUS_ADDRESS");
            ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
            AccessibilityBus bus;
            bool denied = bus.status() == AccessibilityStatus::denied;
            bool refused = !secureFields(bus, ::getpid(), mainWindow, 500ms);
            std::exit(denied && refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "accessibility is not available");
}

RGBImage textImage(const char* text) {
    startImageLibrary();
    VipsImage* mask = nullptr;
    vips_text(&mask, text, "font", "DejaVu Sans 16", "dpi", 96, nullptr);
    VipsImage* inverted = nullptr;
    vips_invert(mask, &inverted, nullptr);  // dark text on white
    VipsImage* padded = nullptr;
    double white = 255;
    VipsArrayDouble* background = vips_array_double_new(&white, 1);
    vips_embed(inverted, &padded, 20, 20, mask->Xsize + 40, mask->Ysize + 40, "extend", VIPS_EXTEND_BACKGROUND, "background",
               background, nullptr);
    vips_area_unref(VIPS_AREA(background));
    VipsImage* rgb = nullptr;
    VipsImage* bands[] = {padded, padded, padded};
    vips_bandjoin(bands, &rgb, 3, nullptr);
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(rgb, &size);
    RGBImage image{rgb->Xsize, rgb->Ysize, Bytes(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size)};
    g_free(memory);
    for (VipsImage* each : {mask, inverted, padded, rgb}) g_object_unref(each);
    return image;
}

TEST(TextRecognizer, ReadsInterfaceTextAndNothingFromAnEmptyImage) {
    TextRecognizer recognizer;
    auto text = recognizer.recognise(textImage("Quarterly Harbour Report"));
    ASSERT_TRUE(text) << text.error();
    for (const char* word : {"Quarterly", "Harbour", "Report"}) EXPECT_NE(text->find(word), std::string::npos) << *text;

    RGBImage blank{200, 100, Bytes(200 * 100 * 3, 255)};
    auto nothing = recognizer.recognise(blank);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_EQ(nothing->find_first_not_of(" \n"), std::string::npos) << *nothing;
}

TEST(TextRecognizer, EachImageReadsAsItDoesAloneWhateverIsReadBesideIt) {
    TextRecognizer recognizer;
    const std::vector<RGBImage> images = {textImage("Quarterly Harbour Report"), textImage("Seven green lanterns glow"),
                                          textImage("Delete All Records")};
    std::vector<std::string> alone;
    for (const RGBImage& image : images) {
        auto text = recognizer.recognise(image);
        ASSERT_TRUE(text) << text.error();
        alone.push_back(*text);
    }
    EXPECT_NE(alone[1].find("lanterns"), std::string::npos) << alone[1];
    // Every image from a thread of its own, all started together, a few times over.
    std::vector<std::vector<std::string>> read(images.size());
    std::latch start(std::ptrdiff_t(images.size()));
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < images.size(); ++i) {
        readers.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int round = 0; round < 3; ++round) {
                auto text = recognizer.recognise(images[i]);
                read[i].push_back(text ? *text : "failed: " + text.error());
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (const std::string& text : read[i]) EXPECT_EQ(text, alone[i]) << "image " << i;
    }
}

// Threads of this process now.
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// 0 when a recognition on a thread of its own (the OpenMP runtime keeps a team
// per calling thread) read the text and started no thread; else why not.
int recogniseCountingThreads() {
    TextRecognizer recognizer;
    std::size_t before = 0, during = 0;
    std::expected<std::string, std::string> text;
    // Drawn first: the drawing has threads of its own.
    const RGBImage image = textImage("Seven green lanterns glow");
    std::thread([&] {
        before = threadCount();
        text = recognizer.recognise(image);
        during = threadCount();
    }).join();
    if (!text || text->find("lanterns") == std::string::npos) {
        std::fprintf(stderr, "read: %s\n", text ? text->c_str() : text.error().c_str());
        return 2;
    }
    if (during > before) {
        std::fprintf(stderr, "the engine started threads of its own: %zu, then %zu\n", before, during);
        return 1;
    }
    return 0;
}

TEST(TextRecognizer, ReadsOnTheCallingThreadAlone) {
    // In a process of its own, where no other test's threads come and go meanwhile.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(recogniseCountingThreads()), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantora::broker::x11
