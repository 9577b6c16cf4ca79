// Redaction of password fields in captures of the X11 desktop, through the
// broker's service, on windows that move, are drawn at a toolkit scale of 2,
// or keep their content off the accessibility bus. Runs inside the headless
// session of scripts/desktop-session.
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "tests/common/BrokerHarness.hpp"
#include "tests/common/FixtureApp.hpp"
#include "tests/common/TemporaryDirectory.hpp"
#include "Broker/BrokerService.hpp"
#include "Broker/Configuration.hpp"
#include "Broker/X11/AccessibilityBus.hpp"
#include "Broker/X11/PasswordFields.hpp"
#include "Broker/X11/X11Desktop.hpp"
#include "tests/Broker/X11/X11Service.hpp"

namespace vantora::broker::x11 {
namespace {

using namespace std::chrono_literals;
using ipc::BrokerErrorCode;
using ipc::IPCRedactionStatus;

// Goes into both the service's options and each request, so the two must stay the same value.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The fixture's password entry, in the main window's toolkit units.
constexpr PixelRect kPasswordField{120, 240, 300, 34};

using Fixture = testsupport::FixtureApp;

// A fixture started with one more variable in its environment.
std::unique_ptr<Fixture> fixtureWith(const char* variable, const char* value, std::string appID, std::vector<std::string> options) {
    ::setenv(variable, value, 1);
    // The variable is set only around this constructor: a child process takes its environment when
    // it is started, and fixtures made later must not get the variable.
    auto fixture = std::make_unique<Fixture>(std::move(appID), std::move(options));
    ::unsetenv(variable);
    return fixture;
}

// One capture read back from disk. The pixels are packed row by row without padding, three bytes
// each, so the pixel at (x, y) starts at byte (y * width + x) * 3.
struct Captured {
    ipc::CaptureManifestDTO manifest;
    std::vector<std::uint8_t> rgb;  // the stored image
    std::int64_t width = 0;
    // Whether every pixel of the field, at this scale, is the solid redaction's black.
    bool fieldPainted(double scale) const {
        // Both ranges are half-open and in image pixels. At scale 2 the field {120, 240, 300, 34}
        // gives rows 480 to 547 and columns 240 to 839. Nothing here checks the bounds, so the
        // image must begin at the window's own top left corner and reach past the scaled field.
        for (auto y = std::int64_t(kPasswordField.y * scale); y < std::int64_t((kPasswordField.y + kPasswordField.height) * scale); ++y) {
            for (auto x = std::int64_t(kPasswordField.x * scale); x < std::int64_t((kPasswordField.x + kPasswordField.width) * scale); ++x) {
                const std::uint8_t* pixel = &rgb[std::size_t((y * width + x) * 3)];
                // Exact black with no tolerance: one channel of one pixel above zero is enough to
                // say that the field is not painted.
                if (pixel[0] || pixel[1] || pixel[2]) return false;
            }
        }
        return true;
    }
};

class Harness {
public:
    Harness() {
        BrokerConfiguration configuration;
        service_.emplace(x11Backend(configuration), x11ServiceOptions(configuration, home_.path() / "artifacts", kToken));
    }

    // Each request gets a fresh 30 s, whatever the caller has already spent. The polling loops
    // below look at their own deadlines only between requests, so a slow request can carry them
    // past it.
    ipc::BrokerResponse respond(ipc::BrokerOperation operation) {
        return service_->handle(testsupport::makeRequest(std::move(operation), kToken, Clock::now() + 30s));
    }

    // The window once it is listed and its password field is on the accessibility bus.
    std::optional<std::uint32_t> windowOnceShown(const std::string& bundle, const std::string& title) {
        // Decided by title and isOnScreen alone. A test that needs the field to be on the bus as
        // well goes on to appliedCapture, which polls for that.
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < deadline) {
            ipc::BrokerResponse response = respond(ipc::ListWindowsRequest{bundle, 50, std::nullopt});
            // An error is not reported here; the list is simply asked for again until the
            // deadline.
            if (response.result) {
                for (const auto& window : std::get<ipc::ListWindowsResult>(*response.result).windows) {
                    if (window.title == title && window.isOnScreen) return window.id;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    // A refusal by the broker comes back as the error value, for tests to examine. An image that
    // cannot be read back throws instead, so that it is never taken for a refusal.
    std::expected<Captured, ipc::BrokerErrorDTO> capture(std::uint32_t window, const std::string& bundle) {
        ipc::BrokerResponse response = respond(ipc::CaptureWindowRequest{window, bundle, ipc::IPCRedactionPolicy::required,
                                                                          ipc::IPCRedactionStyle::solid, false, 400});
        if (response.error) return std::unexpected(*response.error);
        Captured out;
        out.manifest = std::get<ipc::CaptureManifestDTO>(*response.result);
        // The manifest names the capture only by its ID; a second request turns that into the path
        // of the stored image.
        auto located = testsupport::expectResult<ipc::ArtifactResourceLocationDTO>(
            respond(ipc::ResolveArtifactResourceRequest{out.manifest.captureID, ipc::ArtifactResourceKind::image}));
        // Sequential access is enough, as the pixels are read just once, from top to bottom, by
        // the write to memory.
        VipsImage* image = vips_image_new_from_file(located.path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
        if (!image) throw std::runtime_error("the stored image could not be read");
        std::size_t size = 0;
        void* memory = vips_image_write_to_memory(image, &size);
        // Width and format are read before the image is released. The format matters because
        // fieldPainted steps three bytes a pixel: a fourth band would shift every offset.
        out.width = image->Xsize;
        bool rgb = image->Bands == 3 && image->BandFmt == VIPS_FORMAT_UCHAR;
        g_object_unref(image);
        if (!memory || !rgb) throw std::runtime_error("the stored image is not 8-bit RGB");
        // Copied into the vector first, since the buffer belongs to the caller and is given back
        // with g_free.
        out.rgb.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
        g_free(memory);
        return out;
    }

    // A capture that paints the field, once the application has shown it on the bus.
    std::expected<Captured, ipc::BrokerErrorDTO> appliedCapture(std::uint32_t window, const std::string& bundle) {
        // Refusals and captures with another status are both retried, and at least one capture is
        // made. Past the deadline the last outcome is returned whatever it is, so callers still
        // check for an error and for the status.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            auto captured = capture(window, bundle);
            if ((captured && captured->manifest.redactionStatus == IPCRedactionStatus::applied) || std::chrono::steady_clock::now() > deadline) {
                return captured;
            }
            std::this_thread::sleep_for(100ms);
        }
    }

private:
    // Declared before the service, so destroyed after it: the artifacts directory lies in here and
    // must outlast the service.
    testsupport::TemporaryDirectory home_;
    std::optional<BrokerService> service_;
};

TEST(Redaction, AMovingWindowIsCapturedWithItsFieldPaintedWhereItIsOrRefusedNeverCalledClean) {
    const std::string bundle = "org.vantora.Moving";
    Fixture fixture(bundle, {"--windows", "1", "--move-every", "15"});
    ASSERT_GT(fixture.pid(), 0);
    Harness harness;
    auto window = harness.windowOnceShown(bundle, "Fixture Main");
    ASSERT_TRUE(window) << "the fixture's main window was never listed";
    // Eight refusals would pass every check in the loop, so the painted captures are counted and
    // at least one is required.
    int applied = 0;
    for (int i = 0; i < 8; ++i) {
        // A single capture, not appliedCapture, whose retries would swallow the refusals this test
        // wants to see.
        auto captured = harness.capture(*window, bundle);
        if (!captured) {
            // Refused as unredactable, never as anything that hides the reason.
            EXPECT_EQ(captured.error().code, BrokerErrorCode::redactionUnavailable) << captured.error().message;
            continue;
        }
        const auto& manifest = captured->manifest;
        ASSERT_EQ(manifest.redactionStatus, IPCRedactionStatus::applied) << "capture " << i;
        EXPECT_EQ(manifest.redactionRegionCount, 1);
        EXPECT_TRUE(captured->fieldPainted(1)) << "capture " << i << ": the password field shows through";
        ++applied;
    }
    // The window rests between its steps: most reads find it still.
    EXPECT_GT(applied, 0);
}

TEST(Redaction, AtAToolkitScaleOfTwoTheFieldIsPaintedAtItsDevicePixelsAndTheScaleReported) {
    const std::string bundle = "org.vantora.Scaled";
    auto fixture = fixtureWith("GDK_SCALE", "2", bundle, {"--windows", "1", "--size", "640x400"});
    ASSERT_GT(fixture->pid(), 0);
    Harness harness;
    auto window = harness.windowOnceShown(bundle, "Fixture Main");
    ASSERT_TRUE(window) << "the fixture's main window was never listed";
    auto captured = harness.appliedCapture(*window, bundle);
    ASSERT_TRUE(captured) << captured.error().message;
    const auto& manifest = captured->manifest;
    EXPECT_EQ(manifest.redactionStatus, IPCRedactionStatus::applied);
    EXPECT_EQ(manifest.redactionRegionCount, 1);
    EXPECT_EQ(manifest.pointPixelScale, 2.0);
    // 640 toolkit units at scale 2 make 1280 pixels.
    EXPECT_EQ(manifest.pixelWidth, 1280);
    EXPECT_TRUE(captured->fieldPainted(2)) << "the password field shows through";
}

TEST(Redaction, AWindowWhoseContentIsNotOnTheBusIsRefusedUntilItIsThenRedacted) {
    // The concealment has to outlast the listing, the bus poll and the first capture, yet end
    // before appliedCapture's 10 s run out.
    const std::string bundle = "org.vantora.Concealed";
    // Concealed for longer than the first capture takes, shown well within the test.
    Fixture fixture(bundle, {"--windows", "1", "--conceal-content", "6000"});
    ASSERT_GT(fixture.pid(), 0);
    Harness harness;
    auto window = harness.windowOnceShown(bundle, "Fixture Main");
    ASSERT_TRUE(window) << "the fixture's main window was never listed";
    // On the bus with the window's bare frame, so that what follows is about the content alone.
    AccessibilityBus bus;
    // Starts as an error, so that the assertion after the loop fails properly if no answer ever
    // arrives.
    std::expected<WindowFields, std::string> seen = std::unexpected("not asked");
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(50ms)) {
        seen = secureFields(bus, fixture.pid(), [](const BusFrame& frame) { return frame.name == "Fixture Main" ? 1 : 0; }, 1000ms);
        if (seen && !seen->frames.empty()) break;
    }
    ASSERT_TRUE(seen && seen->frames.size() == 1) << "the concealed window's frame is not on the bus";
    // Makes sure that the content is still concealed; with children already there, the refusal
    // expected next would not be due.
    ASSERT_EQ(seen->frames[0].childCount, 0);

    auto concealed = harness.capture(*window, bundle);
    ASSERT_FALSE(concealed) << "captured as " << ipc::rawValue(concealed->manifest.redactionStatus) << " while nothing was examined";
    EXPECT_EQ(concealed.error().code, BrokerErrorCode::redactionUnavailable) << concealed.error().message;
    // A moving window is refused with the same code, so the message is what tells this reason
    // apart.
    EXPECT_NE(concealed.error().message.find("shows nothing"), std::string::npos) << concealed.error().message;

    auto shown = harness.appliedCapture(*window, bundle);
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ(shown->manifest.redactionStatus, IPCRedactionStatus::applied);
    EXPECT_TRUE(shown->fieldPainted(1)) << "the password field shows through";
}

}  // namespace
}  // namespace vantora::broker::x11
