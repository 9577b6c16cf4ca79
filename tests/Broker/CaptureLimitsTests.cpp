// What bounds a capture: the size of the window, how many captures hold
// pixels at once, the request's deadline between the steps, and shutdown.
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "Broker/BrokerService.hpp"
#include "tests/common/BrokerHarness.hpp"

namespace vantora::testsupport {
namespace {

using broker::CaptureOrder;
using broker::GrabbedWindow;
using broker::Outcome;
using broker::RequestContext;
using ipc::BrokerErrorCode;
using ipc::IPCRedactionPolicy;

constexpr std::uint32_t kBuildWindow = 301;  // com.example.console, 300x200
constexpr std::string_view kToken = ServiceHarness::kToken;

// A desktop whose grabs are counted and held until the test lets them go, or
// the broker shuts the desktop down.
class HeldDesktop final : public broker::DesktopBackend {
public:
    std::optional<broker::DesktopObservation> refresh(const broker::RefreshOrder&) override { return std::nullopt; }
    Outcome<GrabbedWindow> grab(const CaptureOrder&, const RequestContext&) override {
        std::unique_lock lock(mutex_);
        ++grabs_;
        ++holding_;
        peak_ = std::max(peak_, holding_);
        changed_.notify_all();
        bool let = changed_.wait_for(lock, 20s, [&] { return !holdGrabs_ || released_ > 0 || shutDown_; });
        if (released_ > 0 && !shutDown_) --released_;
        --holding_;
        changed_.notify_all();
        if (shutDown_) return broker::refuse(BrokerErrorCode::cancelled, "the desktop shut down");
        if (!let) return broker::refuse(BrokerErrorCode::internalError, "held until the test gave up");
        GrabbedWindow grabbed;
        grabbed.pixels.width = grabbed.pixels.height = 4;
        // Without bytes the encoder refuses the image: a capture that gets to
        // encoding at all fails as internal_error.
        if (!unencodable_) grabbed.pixels.rgb.assign(4 * 4 * 3, 128);
        return grabbed;
    }
    Outcome<std::string> recognise(const CaptureOrder&, const broker::RGBImage&, const std::vector<broker::SensitiveRegion>&,
                                   const RequestContext&) override {
        return std::string();
    }
    Outcome<void> activate(const broker::ApplicationOrder&, const RequestContext&) override {
        return broker::refuse(BrokerErrorCode::internalError, "not here");
    }
    bool automatesApplications() const override { return false; }
    Outcome<std::optional<broker::AXTree>> readAccessibility(const broker::ApplicationOrder&, const broker::TreeScope&,
                                                             const RequestContext&) override {
        return broker::refuse(BrokerErrorCode::internalError, "not here");
    }
    Outcome<broker::PerformedAction> perform(const broker::ActionOrder&, const RequestContext&) override {
        return broker::refuse(BrokerErrorCode::internalError, "not here");
    }
    Outcome<bool> launch(const broker::ApplicationOrder&, const RequestContext&) override {
        return broker::refuse(BrokerErrorCode::internalError, "not here");
    }
    void shutdown() override {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        changed_.notify_all();
    }

    void holdGrabs() {
        std::lock_guard lock(mutex_);
        holdGrabs_ = true;
    }
    void makeUnencodable() {
        std::lock_guard lock(mutex_);
        unencodable_ = true;
    }
    void release(int count) {
        std::lock_guard lock(mutex_);
        released_ += count;
        changed_.notify_all();
    }
    // False if it did not come within a generous bound.
    bool awaitHolding(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] { return holding_ == count; });
    }
    int grabs() {
        std::lock_guard lock(mutex_);
        return grabs_;
    }
    int peak() {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holdGrabs_ = false, unencodable_ = false, shutDown_ = false;
    int released_ = 0, grabs_ = 0, holding_ = 0, peak_ = 0;
};

class CaptureLimits : public ::testing::Test {
protected:
    CaptureLimits()
        : service_(desktop_, {sampleDesktop(), directory_.path() / "Artifacts", std::string(kToken), clock_.function()}) {}

    ipc::BrokerResponse capture(std::uint32_t window = kBuildWindow, std::chrono::milliseconds deadline = 30s) {
        ipc::CaptureWindowRequest request{window, window >= 300 ? "com.example.console" : "com.example.ledger", IPCRedactionPolicy::none,
                                          {}, false, 960};
        return service_.handle(makeRequest(request, std::string(kToken), clock_.now() + deadline));
    }
    bool nothingStored() const {
        fs::path root = directory_.path() / "Artifacts";
        return !fs::exists(root) || fs::is_empty(root);
    }
    // Until this many captures wait for a slot.
    static bool awaitWaiting(std::size_t count) {
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            if (broker::captureSlots().waiting() == count) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    TemporaryDirectory directory_;
    ManualClock clock_;
    std::shared_ptr<HeldDesktop> desktop_ = std::make_shared<HeldDesktop>();
    broker::BrokerService service_;
};

TEST(CaptureSize, WindowsAboveTheBoundAreRefusedBeforeAnyPixelIsRead) {
    struct Case {
        std::int64_t width, height;
        bool captured;
    } cases[] = {
        {300, 200, true},
        {8192, 8192, true},     // the bound itself
        {32767, 2048, true},    // a wide row of monitors is fewer pixels
        {8193, 8192, false},
        {16384, 16384, false},
        {32767, 32767, false},  // the largest window X allows
    };
    for (const Case& c : cases) {
        std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);
        broker::Desktop model = sampleDesktop();
        model.window(kBuildWindow)->pixelWidth = c.width;
        model.window(kBuildWindow)->pixelHeight = c.height;
        TemporaryDirectory directory;
        auto desktop = std::make_shared<HeldDesktop>();
        broker::BrokerService service(desktop, {std::move(model), directory.path() / "Artifacts", std::string(kToken), [] { return Clock::now(); }});
        auto response = service.handle(makeRequest(ipc::CaptureWindowRequest{kBuildWindow, "com.example.console", IPCRedactionPolicy::none, {},
                                                                             false, 960},
                                                   std::string(kToken), Clock::now() + 30s));
        EXPECT_EQ(desktop->grabs(), c.captured ? 1 : 0) << name;
        EXPECT_EQ(errorCodeOf(response), c.captured ? std::nullopt : std::optional(BrokerErrorCode::windowNotAvailable)) << name;
        if (!c.captured && response.error) {
            EXPECT_NE(response.error->message.find(name), std::string::npos) << response.error->message;
        }
    }
    // The check the X11 desktop makes again on the size it reads before grabbing.
    EXPECT_TRUE(broker::checkCaptureSize(7, 7680, 4320));
    EXPECT_TRUE(broker::checkCaptureSize(7, 0, 0)) << "an empty window holds nothing";
    EXPECT_FALSE(broker::checkCaptureSize(7, 16384, 16384));
}

// Two captures hold pixels at once; a third waits its turn, and when its
// deadline passes first it ends without ever grabbing.
TEST_F(CaptureLimits, AtMostTwoCapturesHoldPixelsAndOthersWaitWithinTheirDeadline) {
    desktop_->holdGrabs();
    std::optional<ipc::BrokerResponse> first, second, third, fourth;
    std::thread a([&] { first = capture(); });
    std::thread b([&] { second = capture(); });
    ASSERT_TRUE(desktop_->awaitHolding(2));
    std::thread c([&] { third = capture(kBuildWindow, 5s); });
    std::thread d([&] { fourth = capture(kBuildWindow, 60s); });
    ASSERT_TRUE(awaitWaiting(2));
    EXPECT_EQ(desktop_->grabs(), 2);

    clock_.advance(10s);  // past the third's deadline only
    c.join();
    ASSERT_TRUE(third);
    EXPECT_EQ(errorCodeOf(*third), BrokerErrorCode::deadlineExceeded);
    EXPECT_EQ(desktop_->grabs(), 2) << "the third never grabbed";

    // One finishing lets the fourth in.
    desktop_->release(1);
    ASSERT_TRUE(awaitWaiting(0));
    desktop_->release(2);
    a.join();
    b.join();
    d.join();
    EXPECT_EQ(desktop_->grabs(), 3);
    EXPECT_EQ(desktop_->peak(), 2);
    for (auto* response : {&first, &second, &fourth}) EXPECT_EQ(errorCodeOf(**response), std::nullopt);
}

// A grab that ends after the deadline is not encoded (the fake's image
// cannot be: encoding it would fail as internal_error) and nothing is stored.
TEST_F(CaptureLimits, AGrabThatEndsAfterTheDeadlineIsDroppedBeforeEncoding) {
    desktop_->holdGrabs();
    desktop_->makeUnencodable();
    std::optional<ipc::BrokerResponse> late;
    std::thread waiting([&] { late = capture(kBuildWindow, 2s); });
    ASSERT_TRUE(desktop_->awaitHolding(1));
    clock_.advance(3s);
    desktop_->release(1);
    waiting.join();
    ASSERT_TRUE(late);
    EXPECT_EQ(errorCodeOf(*late), BrokerErrorCode::deadlineExceeded);
    EXPECT_TRUE(nothingStored());
    // In time, the same grab gets to encoding.
    desktop_->release(1);
    EXPECT_EQ(errorCodeOf(capture()), BrokerErrorCode::internalError);
}

// Shutdown reaches the desktop: a grab that waits for it ends at once.
TEST_F(CaptureLimits, ShutdownEndsAGrabThatWaitsForTheDesktop) {
    desktop_->holdGrabs();
    std::optional<ipc::BrokerResponse> held;
    std::thread waiting([&] { held = capture(); });
    ASSERT_TRUE(desktop_->awaitHolding(1));
    service_.shutdown();
    waiting.join();
    ASSERT_TRUE(held);
    EXPECT_EQ(errorCodeOf(*held), BrokerErrorCode::cancelled);
    EXPECT_TRUE(nothingStored());
}

}  // namespace
}  // namespace vantora::testsupport
