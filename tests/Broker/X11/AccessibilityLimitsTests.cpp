// The caller's limits on work against an application: its deadline, its stop
// and the broker's shutdown end the work at once, whatever the application
// does, and do not count against the application.
#include <atomic>
#include <csignal>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "tests/common/FixtureApp.hpp"
#include "Broker/X11/AccessibilityBus.hpp"
#include "Broker/X11/PasswordFields.hpp"

namespace vantora::broker::x11 {
namespace {

using namespace std::chrono_literals;
using Fixture = testsupport::FixtureApp;
using Kind = BusFailure::Kind;

bool askState(const BusApplication& app) {
    GVariant* reply = g_dbus_connection_call_sync(app.connection, app.destination(), kRootPath, "org.a11y.atspi.Accessible", "GetState",
                                                  nullptr, G_VARIANT_TYPE("(au)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    app.answered();
    return true;
}

// Until the application answers on the bus.
bool onceAnswering(AccessibilityBus& bus, pid_t pid) {
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        auto done = bus.withApplication(pid, 1000ms, [](const BusApplication& app) -> std::optional<BusFailure> {
            if (!askState(app)) return BusFailure{Kind::failed, "no answer"};
            return std::nullopt;
        });
        if (done) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// A work that answers every 100 ms for 3 s (never taken for a hung one);
// `answers` counts its answers, `first` is set at the first.
AccessibilityBus::ApplicationWork chatty(std::shared_ptr<std::atomic<int>> answers, std::shared_ptr<std::promise<void>> first) {
    return [answers, first](const BusApplication& app) -> std::optional<BusFailure> {
        for (int i = 0; i < 30; ++i) {
            if (!askState(app)) return BusFailure{Kind::failed, "no answer"};
            if (++*answers == 1) first->set_value();
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    };
}

TEST(AccessibilityLimits, AWorkAnsweredAllTheWhileEndsWithItsCallersDeadlineOrStop) {
    Fixture fixture("org.vantora.Limits");
    AccessibilityBus bus;
    ASSERT_TRUE(onceAnswering(bus, fixture.pid()));

    for (bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stopped" : "deadline");
        auto answers = std::make_shared<std::atomic<int>>(0);
        auto first = std::make_shared<std::promise<void>>();
        std::stop_source stop;
        WorkLimits limits{byStop ? std::nullopt : std::optional(std::chrono::steady_clock::now() + 400ms), stop.get_token()};
        std::jthread stopper;
        if (byStop) {
            stopper = std::jthread([&stop, answered = first->get_future()]() mutable {
                answered.wait_for(20s);
                stop.request_stop();
            });
        }
        auto done = bus.withApplication(fixture.pid(), 1000ms, chatty(answers, first), limits);
        int answeredBy = answers->load();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().kind, Kind::abandoned) << done.error().message;
        EXPECT_LT(answeredBy, 30) << "the work ran to its end";
        // Not passed over: the application did answer.
        EXPECT_TRUE(bus.withApplication(fixture.pid(), 1000ms, [](const BusApplication& app) -> std::optional<BusFailure> {
            if (!askState(app)) return BusFailure{Kind::failed, "no answer"};
            return std::nullopt;
        }));
    }

    // Limits already ended start nothing.
    std::atomic<bool> ran = false;
    auto late = bus.withApplication(
        fixture.pid(), 1000ms,
        [&ran](const BusApplication&) -> std::optional<BusFailure> {
            ran = true;
            return std::nullopt;
        },
        WorkLimits{std::chrono::steady_clock::now() - 1ms, {}});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().kind, Kind::abandoned);
    EXPECT_FALSE(ran);
}

// On shutdown a query waiting for a stopped application is given up at once
// (not after its own bound, as unresponsive), and nothing more is started.
TEST(AccessibilityLimits, AbandonAllEndsWorkWaitingForAStoppedApplication) {
    Fixture stopped("org.vantora.Stopped"), running("org.vantora.Running");
    AccessibilityBus bus;
    ASSERT_TRUE(onceAnswering(bus, stopped.pid()));
    ASSERT_TRUE(onceAnswering(bus, running.pid()));
    ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);

    std::promise<void> asking;
    std::expected<void, BusFailure> pending;
    std::thread query([&] {
        pending = bus.withApplication(stopped.pid(), 1000ms, [&asking](const BusApplication& app) -> std::optional<BusFailure> {
            asking.set_value();
            if (!askState(app)) return BusFailure{Kind::unresponsive, "no answer"};
            return std::nullopt;
        });
    });
    bool underWay = asking.get_future().wait_for(20s) == std::future_status::ready;
    bus.abandonAll();
    query.join();
    ASSERT_TRUE(underWay) << "the query never reached the application";
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error().kind, Kind::abandoned) << pending.error().message;

    auto later = secureFields(bus, running.pid(), [](const BusFrame&) { return 1; }, 1000ms);
    ASSERT_FALSE(later);
    EXPECT_NE(later.error().find("given up"), std::string::npos) << later.error();
}

}  // namespace
}  // namespace vantora::broker::x11
