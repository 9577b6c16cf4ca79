// The shared service over a scripted backend: every backend call runs without
// the service's lock, and what the service found before it is looked up again
// after it, since sessions, applications and trees may change meanwhile; what
// a refresh observes is merged into the model by the shared code.
#include <algorithm>
#include <functional>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "Broker/DesktopBackend.hpp"
#include "tests/common/BrokerSessionSteps.hpp"

namespace vantora::testsupport {
namespace {

using broker::ActionOrder;
using broker::ApplicationOrder;
using broker::AXTree;
using broker::Outcome;
using broker::PerformedAction;
using broker::RequestContext;
using ipc::BrokerErrorCode;
using ipc::UIActionKind;

using namespace std::chrono_literals;

constexpr std::string_view kLedger = "com.example.ledger";

// A desktop the test holds in its hand: refresh reports it as it stands, and
// each call runs what the test scripted for it, then answers as scripted.
class ScriptedDesktop final : public broker::DesktopBackend {
public:
    explicit ScriptedDesktop(broker::Desktop desktop) : desktop_(std::move(desktop)) {}

    // Reports its desktop as it stands; a process reported for the first time
    // comes with the tree the test gave it, if any.
    std::optional<broker::DesktopObservation> refresh(const broker::RefreshOrder&) override {
        broker::DesktopObservation observed;
        std::function<void()> step;
        {
            std::lock_guard lock(mutex_);
            observed = {++observations_, desktop_.screenCapture, desktop_.accessibility, desktop_.display, desktop_.windows, {}, {}};
            for (const broker::Application& app : desktop_.applications) {
                broker::ObservedApplication seen{app.bundleIdentifier, app.name, app.processID, app.frontmost, std::nullopt};
                auto [reported, first] = reported_.try_emplace(app.bundleIdentifier, app.processID);
                if ((first || std::exchange(reported->second, app.processID) != app.processID) && !app.accessibility.elements.empty()) {
                    seen.accessibility = app.accessibility;
                }
                (app.running ? observed.running : observed.installed).push_back(std::move(seen));
            }
            step = std::exchange(observing_, nullptr);
        }
        // The desktop it changes is newer than the observation made.
        if (step) step();
        return observed;
    }
    Outcome<broker::GrabbedWindow> grab(const broker::CaptureOrder&, const RequestContext&) override {
        return broker::refuse(BrokerErrorCode::internalError, "not captured here");
    }
    Outcome<std::string> recognise(const broker::CaptureOrder&, const broker::RGBImage&, const std::vector<broker::SensitiveRegion>&,
                                   const RequestContext&) override {
        return broker::refuse(BrokerErrorCode::internalError, "not read here");
    }
    Outcome<void> activate(const ApplicationOrder& application, const RequestContext&) override {
        working(application);
        return {};
    }
    bool automatesApplications() const override { return true; }
    Outcome<std::optional<AXTree>> readAccessibility(const ApplicationOrder& application, const broker::TreeScope&,
                                                     const RequestContext&) override {
        working(application);
        std::lock_guard lock(mutex_);
        if (readFailure_) return std::unexpected(*readFailure_);
        return tree_;
    }
    Outcome<PerformedAction> perform(const ActionOrder& order, const RequestContext&) override {
        working(order.application);
        std::lock_guard lock(mutex_);
        acted_ = order.element.name;
        return performed_;
    }
    Outcome<bool> launch(const ApplicationOrder& application, const RequestContext&) override {
        working(application);
        return true;
    }
    std::string accessibilityRemedy() const override { return "Turn it on in the settings"; }
    std::optional<std::chrono::milliseconds> waitPollInterval() const override { return poll_; }

    // Set before the service first asks: whether waits read the desktop again at an interval.
    void pollsEvery(std::chrono::milliseconds interval) { poll_ = interval; }
    // Runs inside the next call, while the service waits for it.
    void meanwhile(std::function<void()> step) {
        std::lock_guard lock(mutex_);
        meanwhile_ = std::move(step);
    }
    // Runs inside the next refresh, once it has observed.
    void whileObserving(std::function<void()> step) {
        std::lock_guard lock(mutex_);
        observing_ = std::move(step);
    }
    void change(const std::function<void(broker::Desktop&)>& edit) {
        std::lock_guard lock(mutex_);
        edit(desktop_);
    }
    void readsAs(AXTree tree) {
        std::lock_guard lock(mutex_);
        tree_ = std::move(tree);
    }
    void failsReads(ipc::BrokerErrorDTO failure) {
        std::lock_guard lock(mutex_);
        readFailure_ = std::move(failure);
    }
    void performs(PerformedAction done) {
        std::lock_guard lock(mutex_);
        performed_ = std::move(done);
    }
    std::vector<ApplicationOrder> orders() {
        std::lock_guard lock(mutex_);
        return orders_;
    }
    std::string actedOn() {
        std::lock_guard lock(mutex_);
        return acted_;
    }

private:
    void working(const ApplicationOrder& application) {
        std::function<void()> step;
        {
            std::lock_guard lock(mutex_);
            orders_.push_back(application);
            step = std::exchange(meanwhile_, nullptr);
        }
        if (step) step();
    }

    std::mutex mutex_;
    broker::Desktop desktop_;
    std::function<void()> meanwhile_, observing_;
    std::uint64_t observations_ = 0;
    std::map<std::string, std::int32_t, std::less<>> reported_;  // the process last reported, by application
    std::optional<AXTree> tree_;
    std::optional<ipc::BrokerErrorDTO> readFailure_;
    std::optional<std::chrono::milliseconds> poll_;
    PerformedAction performed_{true, std::nullopt};
    std::vector<ApplicationOrder> orders_;
    std::string acted_;
};

struct Seam {
    std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>(sampleDesktop());
    ServiceHarness harness{sampleFixture(), desktop};
};

// A tree of the application and one button, as a backend reads it.
AXTree oneButton(std::string name, std::string title) {
    AXTree tree;
    broker::AXElement root;
    root.name = "root";
    root.role = "AXApplication";
    root.children = {1};
    broker::AXElement button;
    button.name = std::move(name);
    button.role = "AXButton";
    button.title = std::move(title);
    button.actions = {UIActionKind::press};
    button.parent = 0;
    tree.elements = {std::move(root), std::move(button)};
    return tree;
}

TEST(BackendSeam, ASessionThatEndsWhileTheDesktopWorksEndsTheCall) {
    struct Case {
        const char* what;
        std::function<ipc::BrokerOperation(ServiceHarness&, const std::string&)> operation;
    } cases[] = {
        {"launch", [](ServiceHarness&, const std::string& s) -> ipc::BrokerOperation { return ipc::LaunchApplicationRequest{s, true}; }},
        {"activate", [](ServiceHarness&, const std::string& s) -> ipc::BrokerOperation { return ipc::ActivateApplicationRequest{s}; }},
        {"inspect", [](ServiceHarness&, const std::string& s) -> ipc::BrokerOperation { return ipc::InspectUIRequest{s, std::nullopt, 12, 500}; }},
        {"act", [](ServiceHarness& h, const std::string& s) -> ipc::BrokerOperation {
             return ipc::PerformUIActionRequest{s, referenceTo(h, s, "Sync"), UIActionKind::press, std::nullopt};
         }},
    };
    for (const Case& c : cases) {
        Seam seam;
        std::string session = beginSession(seam.harness, SessionOptions().launchable());
        ipc::BrokerOperation operation = c.operation(seam.harness, session);
        // Served only if the service let go of its lock for the call.
        seam.desktop->meanwhile([&] { EXPECT_FALSE(seam.harness.failure(ipc::DocumentationSessionEndRequest{session})) << c.what; });
        EXPECT_EQ(seam.harness.failure(std::move(operation)), BrokerErrorCode::sessionStopped) << c.what;
        std::vector<ApplicationOrder> orders = seam.desktop->orders();
        ASSERT_FALSE(orders.empty()) << c.what;
        const ApplicationOrder& order = orders.back();
        EXPECT_EQ(order.bundleIdentifier, kLedger) << c.what;
        EXPECT_EQ(order.processID, 4101) << c.what;
        EXPECT_EQ(order.window, 101u) << c.what << ": the front window";
    }
}

TEST(BackendSeam, ATreeReadAfreshReplacesTheModelsUnlessItsApplicationQuitMeanwhile) {
    Seam seam;
    std::string session = beginSession(seam.harness);

    seam.desktop->readsAs(oneButton("sync", "Sync now"));
    ipc::UISnapshotDTO fresh = inspect(seam.harness, session);
    EXPECT_EQ(nodeCount(fresh.root), 2u);
    ASSERT_TRUE(nodeTitled(fresh.root, "Sync now"));
    // A reference into the tree before finds its element by name in the one read since.
    seam.desktop->readsAs(oneButton("sync", "Sync again"));
    ipc::UISnapshotDTO fromSync = inspect(seam.harness, session, 12, 500, *nodeTitled(fresh.root, "Sync now")->ref);
    EXPECT_EQ(fromSync.root.title, "Sync again");
    EXPECT_EQ(seam.harness.service().desktop().application(kLedger)->accessibility.version, 2u);

    // An inspection that starts at an element the new tree lacks is stale.
    std::string button = *fromSync.root.ref;
    seam.desktop->readsAs(oneButton("other", "Other"));
    EXPECT_EQ(seam.harness.failure(ipc::InspectUIRequest{session, button, 12, 500}), BrokerErrorCode::elementStale);

    // The application restarted while its tree was read: the tree was another process's.
    seam.desktop->meanwhile([&] {
        seam.desktop->change([](broker::Desktop& desktop) { desktop.application(kLedger)->processID = 5101; });
        seam.harness.success<ipc::ListApplicationsResult>(ipc::ListApplicationsRequest{std::nullopt, 10, std::nullopt});
    });
    seam.desktop->readsAs(oneButton("sync", "Sync later"));
    ipc::BrokerResponse quit = seam.harness.respond(ipc::InspectUIRequest{session, std::nullopt, 12, 500});
    ASSERT_TRUE(quit.error);
    EXPECT_EQ(quit.error->code, BrokerErrorCode::applicationNotRunning);
    EXPECT_EQ(quit.error->message, "com.example.ledger quit meanwhile");
    broker::Desktop model = seam.harness.service().desktop();
    for (const broker::AXElement& element : model.application(kLedger)->accessibility.elements) EXPECT_NE(element.title, "Sync later");
}

// An application that quits shows nothing: a wait for an element to go is
// satisfied by it, whether it quits during the wait or before.
TEST(BackendSeam, AnApplicationThatQuitsSatisfiesAWaitForAnElementToDisappear) {
    using ipc::WaitPredicateKind;
    Seam seam;
    seam.desktop->pollsEvery(20ms);
    std::string session = beginSession(seam.harness);
    seam.desktop->readsAs(oneButton("sync", "Sync now"));
    inspect(seam.harness, session);
    auto wait = [&](WaitPredicateKind predicate, std::string title = "Sync now") {
        return seam.harness.respond(ipc::WaitForUIRequest{session, predicate, std::nullopt, title, std::nullopt, std::nullopt, 5000});
    };
    // The wait's next read finds the application gone from the bus.
    seam.desktop->failsReads({BrokerErrorCode::applicationNotRunning, "process 4101 is not on the accessibility bus"});
    ipc::BrokerResponse during = wait(WaitPredicateKind::elementDisappears);
    ASSERT_TRUE(during.result) << during.error->message;
    EXPECT_TRUE(std::get<ipc::UIWaitResultDTO>(*during.result).satisfied);
    EXPECT_FALSE(std::get<ipc::UIWaitResultDTO>(*during.result).timedOut);
    EXPECT_EQ(errorCodeOf(wait(WaitPredicateKind::elementAppears, "Sync later")), BrokerErrorCode::applicationNotRunning)
        << "what was to appear never will";

    seam.desktop->change([](broker::Desktop& desktop) { desktop.application(kLedger)->running = false; });
    ipc::BrokerResponse after = wait(WaitPredicateKind::elementDisappears);
    ASSERT_TRUE(after.result) << after.error->message;
    EXPECT_TRUE(std::get<ipc::UIWaitResultDTO>(*after.result).satisfied);
    EXPECT_EQ(seam.harness.failure(ipc::InspectUIRequest{session, std::nullopt, 12, 500}), BrokerErrorCode::applicationNotRunning);
    EXPECT_EQ(errorCodeOf(seam.harness.respond(ipc::WaitForUIRequest{session, WaitPredicateKind::elementDisappears, std::nullopt,
                                                                     std::nullopt, std::nullopt, std::nullopt, 5000})),
              BrokerErrorCode::invalidArgument)
        << "the arguments are checked all the same";
}

// Refused for want of accessibility, the answer says what turns it on.
TEST(BackendSeam, ARefusalForWantOfAccessibilitySaysWhatTheDesktopNeeds) {
    Seam seam;
    std::string session = beginSession(seam.harness);
    seam.desktop->change([](broker::Desktop& desktop) { desktop.accessibility = ipc::PermissionsStatusDTO::AccessibilityStatus::denied; });
    ipc::BrokerResponse refused = seam.harness.respond(ipc::InspectUIRequest{session, std::nullopt, 12, 500});
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, BrokerErrorCode::permissionDenied);
    EXPECT_EQ(refused.error->message, "Vantora does not have Accessibility permission. Turn it on in the settings");
}

TEST(BackendSeam, WhatAControlHoldsAfterAnActionIsKeptForItsOwnProcessOnly) {
    auto held = [](ServiceHarness& harness, std::string_view name) {
        broker::Desktop desktop = harness.service().desktop();
        const AXTree& tree = desktop.application(kLedger)->accessibility;
        return tree.elements[*tree.find(name)].value;
    };
    Seam seam;
    std::string session = beginSession(seam.harness);
    seam.desktop->performs({true, "north"});
    auto done = seam.harness.success<ipc::UIActionResultDTO>(
        ipc::PerformUIActionRequest{session, referenceTo(seam.harness, session, "Search"), UIActionKind::setValue, "north"});
    EXPECT_TRUE(done.performed);
    EXPECT_EQ(seam.desktop->actedOn(), "search");
    EXPECT_EQ(held(seam.harness, "search"), "north");
    EXPECT_EQ(seam.harness.success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionStatusRequest{session}).lastActionDescription,
              "Performed setValue on AXTextField; it holds north");

    // Read back from a process that has since replaced the one the model knew: not kept.
    std::string search = referenceTo(seam.harness, session, "Search");
    seam.desktop->meanwhile([&] { seam.desktop->change([](broker::Desktop& desktop) { desktop.application(kLedger)->processID = 5101; }); });
    seam.desktop->performs({true, "south"});
    seam.harness.success<ipc::UIActionResultDTO>(ipc::PerformUIActionRequest{session, search, UIActionKind::setValue, "south"});
    EXPECT_EQ(held(seam.harness, "search"), "");
}

TEST(BackendSeam, WhatADesktopShowsIsMergedIntoTheModelAlikeForEveryBackend) {
    Seam seam;
    std::string first = beginSession(seam.harness);
    seam.desktop->readsAs(oneButton("sync", "Sync now"));
    std::string sync = referenceTo(seam.harness, first, "Sync now");

    // The ledger restarts and has no tree yet, the console quits, an application new to the model comes to the front.
    seam.desktop->change([](broker::Desktop& desktop) {
        broker::Application& ledger = *desktop.application(kLedger);
        ledger.processID = 5101;
        ledger.frontmost = false;
        ledger.accessibility = {};
        std::erase_if(desktop.applications, [](const broker::Application& app) { return app.bundleIdentifier == "com.example.console"; });
        std::erase_if(desktop.windows, [](const broker::Window& window) { return window.bundleIdentifier == "com.example.console"; });
        desktop.applications.push_back({"com.example.notes", "Notes", 4505, true, true, {}});
        desktop.windows.insert(desktop.windows.begin(), broker::Window{.id = 501, .bundleIdentifier = "com.example.notes", .title = "Today"});
    });
    seam.harness.success<ipc::ListApplicationsResult>(ipc::ListApplicationsRequest{std::nullopt, 10, std::nullopt});
    broker::Desktop model = seam.harness.service().desktop();
    const broker::Application* notes = model.application("com.example.notes");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->name, "Notes");
    EXPECT_EQ(notes->processID, 4505);
    EXPECT_TRUE(notes->running && notes->frontmost);
    const broker::Application* console = model.application("com.example.console");
    ASSERT_TRUE(console) << "an application that quit stays in the model";
    EXPECT_FALSE(console->running);
    EXPECT_EQ(console->processID, 4303);
    const broker::Application* ledger = model.application(kLedger);
    EXPECT_EQ(ledger->processID, 5101);
    EXPECT_TRUE(ledger->running && !ledger->frontmost);
    EXPECT_TRUE(ledger->accessibility.elements.empty()) << "the tree of the process before";
    EXPECT_TRUE(model.window(501));
    EXPECT_FALSE(model.window(301));

    // The new process's tree, read as often as the old one was, is no place for a reference into the old one.
    std::string second = beginSession(seam.harness);
    seam.desktop->readsAs(oneButton("other", "Other"));
    inspect(seam.harness, second);
    EXPECT_EQ(seam.harness.failure(ipc::PerformUIActionRequest{first, sync, UIActionKind::press, std::nullopt}), BrokerErrorCode::elementStale);
    EXPECT_EQ(seam.desktop->actedOn(), "");
}

TEST(BackendSeam, AnObservationOlderThanTheModelsIsNotAppliedOverIt) {
    Seam seam;
    auto titles = [&] {
        auto listed = seam.harness.success<ipc::ListWindowsResult>(ipc::ListWindowsRequest{std::string(kLedger), 10, std::nullopt});
        std::vector<std::string> out;
        for (const ipc::WindowSummaryDTO& window : listed.windows) out.push_back(window.title);
        return out;
    };
    // While one request's observation is on its way, the ledger opens a window and another request sees it.
    std::vector<std::string> meanwhile;
    seam.desktop->whileObserving([&] {
        seam.desktop->change([](broker::Desktop& desktop) {
            desktop.windows.push_back(broker::Window{.id = 104, .bundleIdentifier = std::string(kLedger), .title = "Ledger — Reports"});
        });
        meanwhile = titles();
    });
    std::vector<std::string> after = titles();
    EXPECT_NE(std::ranges::find(meanwhile, "Ledger — Reports"), meanwhile.end());
    EXPECT_EQ(after, meanwhile) << "the older observation, come last, was taken over the newer one";
}

}  // namespace
}  // namespace vantora::testsupport

namespace vantora::testsupport {
namespace {

// A desktop that announces nothing is read again while a wait runs: windows
// that open or close meanwhile count, as the tree read at each look does.
TEST(BackendSeam, AWaitSeesWindowsThatOpenAndCloseWhileItRuns) {
    struct Case {
        const char* what;
        std::function<void(broker::Desktop&)> meanwhile;
        const char* title;
    } cases[] = {
        {"a dialog opens in front",
         [](broker::Desktop& desktop) {
             for (broker::Window& window : desktop.windows) window.frontmost = window.frontmost && window.bundleIdentifier != kLedger;
             broker::Window dialog = *desktop.window(102);
             dialog.id = 104;
             dialog.title = "Ledger — Unlock";
             dialog.frontmost = true;
             desktop.windows.push_back(std::move(dialog));
         },
         "unlock"},
        {"the front window closes",
         [](broker::Desktop& desktop) { std::erase_if(desktop.windows, [](const broker::Window& w) { return w.id == 101; }); },
         "New Transfer"},
    };
    for (const Case& c : cases) {
        Seam seam;
        seam.desktop->pollsEvery(std::chrono::milliseconds(10));
        std::string session = beginSession(seam.harness);
        seam.desktop->meanwhile([&] { seam.desktop->change(c.meanwhile); });
        auto waited = seam.harness.success<ipc::UIWaitResultDTO>(ipc::WaitForUIRequest{
            session, ipc::WaitPredicateKind::windowTitleContains, std::nullopt, c.title, std::nullopt, std::nullopt, 3000});
        EXPECT_TRUE(waited.satisfied) << c.what;
        EXPECT_FALSE(waited.timedOut) << c.what;
    }
}

}  // namespace
}  // namespace vantora::testsupport
