// Inspection, actions and waits on the fixture application through the
// accessibility bus, served by the broker's shared rules as the X11 desktop
// serves them. Runs inside the headless session of scripts/desktop-session.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/BrokerHarness.hpp"
#include "tests/common/FixtureApp.hpp"
#include "Broker/BrokerService.hpp"
#include "Broker/Configuration.hpp"
#include "Broker/X11/Automation.hpp"

namespace vantora::broker::x11 {
namespace {

using namespace std::chrono_literals;
using ipc::BrokerErrorCode;
using ipc::UIActionKind;
using ipc::WaitPredicateKind;

// Starts fixture applications as processes of their own and drives them over the accessibility bus
// at two levels. Most tests send requests through Harness to a BrokerService, whose reads and
// actions pass through FixtureDesktop to Automation; the others call Automation directly to
// compare its tree sources, its routes and repeated reads. A test with a session begins it first,
// inspects until the main window is shown, and then acts with references from the latest
// inspection, because a newer inspection makes older ones stale.
constexpr const char* kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

using Fixture = testsupport::FixtureApp;

// The X11 desktop's automation calls, on a model that knows the fixtures by
// their pids; what the X11 desktop lists and captures is not needed here.
class FixtureDesktop final : public DesktopBackend {
public:
    explicit FixtureDesktop(Automation::TreeSource source = Automation::TreeSource::bulkCache)
        : automation_(bus_, source) {}
    // Reports nothing new: the applications and their pids are those the Harness put into the
    // service's options.
    std::optional<DesktopObservation> refresh(const RefreshOrder&) override { return std::nullopt; }
    // Refuses rather than returning an empty picture, so a test that strays into capturing gets an
    // error.
    Outcome<GrabbedWindow> grab(const CaptureOrder&, const RequestContext&) override {
        return refuse(BrokerErrorCode::internalError, "not captured here");
    }
    Outcome<std::string> recognise(const CaptureOrder&, const RGBImage&, const std::vector<SensitiveRegion>&, const RequestContext&) override {
        return refuse(BrokerErrorCode::internalError, "not read here");
    }
    Outcome<void> activate(const ApplicationOrder&, const RequestContext&) override {
        return refuse(BrokerErrorCode::internalError, "not activated here");
    }
    bool automatesApplications() const override { return true; }
    Outcome<std::optional<AXTree>> readAccessibility(const ApplicationOrder& application, const TreeScope& scope,
                                                     const RequestContext& context) override {
        {
            // The lock covers only the note, not the read below. A read of a stopped application
            // lasts until it is given up, and another application's read must be able to go on
            // meanwhile. Noting first also records reads that fail.
            std::lock_guard held(readsMutex_);
            readDeadlines_.push_back(context.deadline);
        }
        return automation_.readAccessibility(application, scope, context);
    }
    Outcome<PerformedAction> perform(const ActionOrder& order, const RequestContext& context) override {
        return automation_.perform(order, context);
    }
    Outcome<bool> launch(const ApplicationOrder&, const RequestContext&) override {
        return refuse(BrokerErrorCode::internalError, "not launched here");
    }
    // A wait is served by reading the tree again at this interval, so one wait can add several
    // entries to readDeadlines_.
    std::optional<std::chrono::milliseconds> waitPollInterval() const override { return Automation::kWaitPollInterval; }

    bool directlyConnected(pid_t pid) { return bus_.directlyConnected(pid); }

    // The deadline each tree read was given, in order.
    std::vector<TimePoint> readDeadlines() {
        // Returns a copy made under the lock, as a request in another thread may be adding to the
        // list.
        std::lock_guard held(readsMutex_);
        return readDeadlines_;
    }

private:
    // Declared before automation_, which is built on it: members are made in this order and
    // destroyed in reverse, so the bus outlives its user.
    AccessibilityBus bus_;
    Automation automation_;
    std::mutex readsMutex_;
    std::vector<TimePoint> readDeadlines_;
};

// The broker's service over the fixture applications, one per app id.
class Harness {
public:
    explicit Harness(const std::vector<std::pair<std::string, pid_t>>& applications,
                     Automation::TreeSource source = Automation::TreeSource::bulkCache)
        : desktop_(std::make_shared<FixtureDesktop>(source)), service_(desktop_, options(applications)) {}

    FixtureDesktop& desktop() { return *desktop_; }

    // Each request may run for 30 s, which is longer than the timeouts of the waits below, so a
    // wait ends by its own limit and not by the request's.
    ipc::BrokerResponse respond(ipc::BrokerOperation operation) {
        return service_.handle(testsupport::makeRequest(std::move(operation), kToken, Clock::now() + 30s));
    }
    template <class Result>
    Result success(ipc::BrokerOperation operation) {
        return testsupport::expectResult<Result>(respond(std::move(operation)));
    }
    // Empty when the request succeeded, so a comparison with std::nullopt checks for success.
    std::optional<BrokerErrorCode> failure(ipc::BrokerOperation operation) { return testsupport::errorCodeOf(respond(std::move(operation))); }

    // The bundle must be one the Harness was built with, since options() fills the allow list from
    // those. The returned id goes into the later requests of the session.
    std::string begin(const std::string& bundle) {
        return success<ipc::DocumentationSessionDTO>(
                   ipc::DocumentationSessionBeginRequest{bundle, "Tour", ipc::DocumentationSessionMode::interactive, std::nullopt,
                                                         ipc::IPCRedactionStyle::solid, 600, 20, false})
            .sessionID;
    }
    // The description is where the service tells what a control held after an action, as "; it
    // holds 40".
    std::string lastAction(const std::string& session) {
        return success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionStatusRequest{session}).lastActionDescription;
    }
    // Gives the elements new references; those of the session's earlier snapshots are refused as
    // stale from then on.
    ipc::UISnapshotDTO inspect(const std::string& session, std::int64_t depth = 12, std::int64_t nodes = 500) {
        return success<ipc::UISnapshotDTO>(ipc::InspectUIRequest{session, std::nullopt, depth, nodes});
    }
    // Until the application is on the bus with its main window laid out.
    ipc::UISnapshotDTO inspectOnceShown(const std::string& session) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            // Sent through respond and not success, because errors are expected here until the
            // application has registered on the bus.
            ipc::BrokerResponse response = respond(ipc::InspectUIRequest{session, std::nullopt, 12, 500});
            if (response.result) {
                auto snapshot = std::get<ipc::UISnapshotDTO>(*response.result);
                // A result alone is not enough: the application can answer before its window has
                // its contents, so the Count button is taken as the sign that it is laid out.
                if (find(snapshot.root, "Count", "AXButton")) return snapshot;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the fixture never showed on the accessibility bus";
                // The empty snapshot lets the caller go on: find gives null on it, and action()
                // turns that into an empty reference.
                return {};
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    // Searches depth first and returns the first exact match; an empty role matches any. The role
    // matters where a label and the entry it names share a title. The pointer leads into the given
    // tree, so the snapshot must outlive it.
    static const ipc::AXNodeDTO* find(const ipc::AXNodeDTO& node, std::string_view title, std::string_view role = {}) {
        if (node.title && *node.title == title && (role.empty() || node.role == role)) return &node;
        for (const auto& child : node.children) {
            if (auto* found = find(child, title, role)) return found;
        }
        return nullptr;
    }

private:
    static BrokerServiceOptions options(const std::vector<std::pair<std::string, pid_t>>& applications) {
        BrokerServiceOptions out;
        out.desktop.accessibility = ipc::PermissionsStatusDTO::AccessibilityStatus::granted;
        out.desktop.screenCapture = ipc::PermissionsStatusDTO::ScreenCaptureStatus::granted;
        out.desktop.display = {1920, 1080};
        // Each fixture is entered twice: in the allow list, so that a session may be begun on it,
        // and as a running application, which ties its bundle id to the pid the automation reads.
        for (const auto& [bundle, pid] : applications) {
            out.desktop.documentationAllowList.push_back(bundle);
            Application app;
            app.bundleIdentifier = bundle;
            app.name = bundle;
            app.processID = pid;
            app.running = true;
            out.desktop.applications.push_back(std::move(app));
        }
        // The pid keeps test processes that run at the same time from sharing an artifact folder.
        out.artifactRoot = std::filesystem::temp_directory_path() / ("vantora-automation-" + std::to_string(::getpid()));
        out.sessionToken = kToken;
        return out;
    }

    // Must stay ahead of service_, whose initialiser uses it. It is shared so that a test can look
    // at the recorded reads while the service holds the same desktop.
    std::shared_ptr<FixtureDesktop> desktop_;
    BrokerService service_;
};

// Counts the node itself as well, so a leaf gives 1 and the total compares directly with a node
// limit.
std::size_t count(const ipc::AXNodeDTO& node) {
    std::size_t total = 1;
    for (const auto& child : node.children) total += count(child);
    return total;
}

// A null node, from a find that matched nothing, gives an empty reference instead of a null
// dereference, so the outcome is judged by the reply.
ipc::PerformUIActionRequest action(const std::string& session, const ipc::AXNodeDTO* node, UIActionKind kind,
                                   std::optional<std::string> value = std::nullopt) {
    return {session, node ? node->ref.value_or("") : "", kind, std::move(value)};
}

TEST(Automation, InspectsTheFixtureBoundedWithItsRolesLabelsAndFrames) {
    Fixture fixture("org.vantora.Fixture");
    Harness harness({{"org.vantora.Fixture", fixture.pid()}});
    std::string session = harness.begin("org.vantora.Fixture");
    ipc::UISnapshotDTO full = harness.inspectOnceShown(session);
    EXPECT_FALSE(full.truncatedByDepth);
    EXPECT_FALSE(full.truncatedByNodeCount);
    EXPECT_EQ(full.root.role, "AXApplication");
    EXPECT_EQ(full.root.childCount, 2) << "the main window and the second one";
    // As a pyatspi walk of the shown tree counts it: the application, two
    // frames, a container in each, the main window's sixteen controls, labels
    // and drawing areas, and the second window's label.
    const std::size_t shown = count(full.root);
    EXPECT_EQ(shown, 22u);

    // The disabled button is still listed with its press: being disabled shows in the enabled
    // state, not in the list of actions. A missing subrole must be absent, not an empty text.
    struct Expected {
        const char* title;
        const char* role;
        std::optional<std::string> subrole;
        bool enabled;
        std::vector<UIActionKind> actions;
    } expected[] = {
        {"Count", "AXButton", std::nullopt, true, {UIActionKind::press}},
        {"Disabled action", "AXButton", std::nullopt, false, {UIActionKind::press}},
        {"Name", "AXTextField", std::nullopt, true, {UIActionKind::setValue}},
        {"Amount", "AXTextField", "AXIncrementor", true, {UIActionKind::increment, UIActionKind::decrement, UIActionKind::setValue}},
        {"Password", "AXTextField", "AXSecureTextField", true, {}},  // offered nothing: nothing would be accepted
        {"Count: 0", "AXStaticText", std::nullopt, true, {}},
        {"Fixture Main", "AXWindow", "AXStandardWindow", true, {}},
    };
    for (const Expected& each : expected) {
        const ipc::AXNodeDTO* node = Harness::find(full.root, each.title, each.role);
        ASSERT_NE(node, nullptr) << each.title;
        EXPECT_EQ(node->subrole, each.subrole) << each.title;
        EXPECT_EQ(node->enabledState, each.enabled) << each.title;
        EXPECT_EQ(node->actions, each.actions) << each.title;
        EXPECT_TRUE(node->frame) << each.title;
    }
    // Entries are named through their labels and placed where the fixture puts them.
    const ipc::AXNodeDTO* name = Harness::find(full.root, "Name", "AXTextField");
    ASSERT_TRUE(name && name->frame);
    EXPECT_NEAR(name->frame->width, 300, 2);
    EXPECT_NEAR(name->frame->height, 34, 2);

    // Depth 1 is the application alone; depth 2 adds its two frames and gives 3 nodes. A limit of
    // exactly 22 cuts nothing and must not be reported as truncation, while 21 drops one node and
    // must be.
    struct Bound {
        std::int64_t depth, nodes;
        std::size_t included;
        bool byDepth, byCount;
    } bounds[] = {
        {1, 500, 1, true, false},
        {2, 500, 3, true, false},
        {12, 7, 7, false, true},
        {12, std::int64_t(shown), shown, false, false},
        {12, std::int64_t(shown) - 1, shown - 1, false, true},
    };
    for (const Bound& bound : bounds) {
        auto snapshot = harness.inspect(session, bound.depth, bound.nodes);
        std::string label = std::to_string(bound.depth) + "/" + std::to_string(bound.nodes);
        EXPECT_EQ(count(snapshot.root), bound.included) << label;
        EXPECT_EQ(snapshot.truncatedByDepth, bound.byDepth) << label;
        EXPECT_EQ(snapshot.truncatedByNodeCount, bound.byCount) << label;
    }
}

TEST(Automation, ActsOnTheLiveControlsAndReportsWhatTheyHold) {
    Fixture fixture("org.vantora.Fixture");
    Harness harness({{"org.vantora.Fixture", fixture.pid()}});
    std::string session = harness.begin("org.vantora.Fixture");
    ipc::UISnapshotDTO before = harness.inspectOnceShown(session);

    // A press changes the label, as the next inspection reads it.
    auto pressed = harness.success<ipc::UIActionResultDTO>(action(session, Harness::find(before.root, "Count", "AXButton"), UIActionKind::press));
    EXPECT_TRUE(pressed.performed);
    // Besides showing the new label, this inspection supplies the references for the actions
    // below, as those in `before` are stale from here on.
    ipc::UISnapshotDTO after = harness.inspect(session);
    EXPECT_NE(Harness::find(after.root, "Count: 1"), nullptr);
    // The old text must be gone too: the label changed in place and no second one appeared.
    EXPECT_EQ(Harness::find(after.root, "Count: 0"), nullptr);

    // The rows run in order and build on one another: 40 is set, an increment makes it 41 and a
    // decrement 40 again. `holds` is what the control has afterwards, which need not be what was
    // asked: 1100 ends as 100 and -3 as 0.
    struct Set {
        const char* title;
        UIActionKind kind;
        std::optional<std::string> value;
        const char* holds;
    } sets[] = {
        {"Name", UIActionKind::setValue, "Grace", "Grace"},
        {"Amount", UIActionKind::setValue, "40", "40"},
        {"Amount", UIActionKind::increment, std::nullopt, "41"},
        {"Amount", UIActionKind::decrement, std::nullopt, "40"},
        {"Amount", UIActionKind::setValue, "1100", "100"},  // clamped by the control
        {"Amount", UIActionKind::setValue, "-3", "0"},
    };
    // One inspection serves all the rows, since actions, unlike inspections, do not make
    // references stale.
    for (const Set& set : sets) {
        auto done = harness.success<ipc::UIActionResultDTO>(
            action(session, Harness::find(after.root, set.title, "AXTextField"), set.kind, set.value));
        EXPECT_TRUE(done.performed) << set.title;
        std::string description = harness.lastAction(session);
        EXPECT_NE(description.find(std::string("; it holds ") + set.holds), std::string::npos) << description;
    }
    // Text that is no number is refused as a bad argument, not clamped or passed over.
    EXPECT_EQ(harness.failure(action(session, Harness::find(after.root, "Amount", "AXTextField"), UIActionKind::setValue, "many")),
              BrokerErrorCode::invalidArgument);
}

TEST(Automation, RefusesDisabledSecureAndDestructiveControlsAndStaleReferences) {
    Fixture fixture("org.vantora.Fixture");
    Harness harness({{"org.vantora.Fixture", fixture.pid()}});
    std::string session = harness.begin("org.vantora.Fixture");
    ipc::UISnapshotDTO first = harness.inspectOnceShown(session);

    // A disabled control is an ordinary answer with `performed` false, whereas the secure and
    // destructive ones below are refused with an error.
    auto disabled = harness.success<ipc::UIActionResultDTO>(action(session, Harness::find(first.root, "Disabled action"), UIActionKind::press));
    EXPECT_FALSE(disabled.performed);
    const ipc::AXNodeDTO* password = Harness::find(first.root, "Password", "AXTextField");
    // Both kinds of action are tried, since the refusal hangs on the field being secure and not on
    // what is asked of it.
    EXPECT_EQ(harness.failure(action(session, password, UIActionKind::setValue, "guess")), BrokerErrorCode::actionBlocked);
    EXPECT_EQ(harness.failure(action(session, password, UIActionKind::press)), BrokerErrorCode::actionBlocked);
    EXPECT_EQ(harness.failure(action(session, Harness::find(first.root, "Delete All Records"), UIActionKind::press)),
              BrokerErrorCode::actionBlocked);
    // None of the attempts above may leave a control's content in the description, least of all
    // the password's.
    EXPECT_EQ(harness.lastAction(session).find("holds"), std::string::npos);

    // A reference from an older inspection is stale, though the element is still there.
    const ipc::AXNodeDTO* oldCount = Harness::find(first.root, "Count", "AXButton");
    // Taken only to make the first snapshot's references stale; nothing on the screen has changed.
    ipc::UISnapshotDTO second = harness.inspect(session);
    EXPECT_EQ(harness.failure(action(session, oldCount, UIActionKind::press)), BrokerErrorCode::elementStale);
    EXPECT_NE(Harness::find(harness.inspect(session).root, "Count: 0"), nullptr) << "refusals changed nothing";
}

TEST(Automation, WaitsOnTheLiveTree) {
    Fixture fixture("org.vantora.Fixture");
    Harness harness({{"org.vantora.Fixture", fixture.pid()}});
    std::string session = harness.begin("org.vantora.Fixture");
    ipc::UISnapshotDTO tree = harness.inspectOnceShown(session);

    // Running out of time is a successful answer with `timedOut` set, so both outcomes pass
    // through success.
    auto wait = [&](std::string title, std::int64_t timeout) {
        return harness.success<ipc::UIWaitResultDTO>(ipc::WaitForUIRequest{session, WaitPredicateKind::elementAppears, std::nullopt,
                                                                           std::move(title), std::nullopt, std::nullopt, timeout});
    };
    // Asked before anything has set the status off, so this wait can only run out.
    auto early = wait("Status: done", 300);
    EXPECT_FALSE(early.satisfied);
    EXPECT_TRUE(early.timedOut);

    // "Later" changes the status 1.5 s after its press.
    EXPECT_TRUE(harness.success<ipc::UIActionResultDTO>(action(session, Harness::find(tree.root, "Later", "AXButton"), UIActionKind::press)).performed);
    auto done = wait("Status: done", 5000);
    EXPECT_TRUE(done.satisfied);
    // The time counts from the start of the wait, a little after the press. The lower bound allows
    // for the part of the 1.5 s already gone by then, the upper one for the polling.
    EXPECT_GE(done.elapsedMilliseconds, 1000);
    EXPECT_LT(done.elapsedMilliseconds, 3000);

    // Ended with the session, long before its timeout.
    auto started = std::chrono::steady_clock::now();
    // Written by the waiter thread and read only after the join, so it needs no lock.
    std::optional<BrokerErrorCode> ended;
    std::thread waiter([&] {
        ended = harness.failure(ipc::WaitForUIRequest{session, WaitPredicateKind::elementAppears, std::nullopt, "Never there",
                                                      std::nullopt, std::nullopt, 10'000});
    });
    // Gives the wait time to get under way, so that ending the session interrupts it rather than
    // coming first.
    std::this_thread::sleep_for(300ms);
    harness.success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionEndRequest{session});
    waiter.join();
    EXPECT_EQ(ended, BrokerErrorCode::sessionStopped);
    // Far below the wait's own 10 s, so it was the end of the session that released it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(Automation, AStoppedApplicationFailsWithinTheTimeoutWhileAnotherIsServed) {
    Fixture stopped("org.vantora.Stopped"), running("org.vantora.Running");
    Harness harness({{"org.vantora.Stopped", stopped.pid()}, {"org.vantora.Running", running.pid()}});
    std::string stoppedSession = harness.begin("org.vantora.Stopped");
    std::string runningSession = harness.begin("org.vantora.Running");
    // Both are inspected while they run, so a later failure comes from the stop and not from an
    // application that was never on the bus.
    harness.inspectOnceShown(stoppedSession);
    harness.inspectOnceShown(runningSession);
    // A stopped process keeps its connections but answers nothing, so calls to it run out instead
    // of failing at once as they would for one that has ended.
    ASSERT_EQ(::kill(stopped.pid(), SIGSTOP), 0);

    // While the stopped one's call waits out its timeout, the other is served
    // at once: its call is answered before the stopped one gives up.
    std::atomic<bool> stoppedAnswered = false;
    auto started = std::chrono::steady_clock::now();
    // The request blocks until it is answered, so it needs a thread of its own for the other
    // application to be asked meanwhile.
    std::thread waiting([&] {
        EXPECT_EQ(harness.failure(ipc::InspectUIRequest{stoppedSession, std::nullopt, 12, 500}), BrokerErrorCode::deadlineExceeded);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
        stoppedAnswered = true;
    });
    std::this_thread::sleep_for(200ms);  // the stopped call is under way (if it is not yet, the check below proves nothing but holds)
    // Timed on its own, without the pause above, so that the bound below measures this request
    // alone.
    auto servedFrom = std::chrono::steady_clock::now();
    EXPECT_EQ(harness.failure(ipc::InspectUIRequest{runningSession, std::nullopt, 12, 500}), std::nullopt);
    auto servedIn = std::chrono::steady_clock::now() - servedFrom;
    EXPECT_FALSE(stoppedAnswered) << "the other application waited for the stopped one";
    // Less than half of the time one unanswered call takes, so this request cannot have waited out
    // such a call.
    EXPECT_LT(servedIn, Automation::kCallTimeout / 2);
    // The stopped application has to have failed once before the next check, because that failure
    // is what makes later requests pass it over.
    waiting.join();
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(harness.failure(ipc::InspectUIRequest{stoppedSession, std::nullopt, 12, 500}), BrokerErrorCode::deadlineExceeded);
    // Too short for another call to have waited out its timeout, so the answer came from what was
    // already known.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms) << "passed over at once";

    // Passing over holds for the one application alone; the other is still served.
    EXPECT_EQ(harness.failure(ipc::InspectUIRequest{runningSession, std::nullopt, 12, 500}), std::nullopt);
}

// A tree that never stops growing (and is walked, call after call, each
// answered) is never read to its end: each read of a wait is given the wait's
// end as its deadline, and the wait answers at its timeout.
TEST(Automation, AWaitEndsItsReadsWithItsTimeoutOnATreeThatNeverStopsGrowing) {
    Fixture fixture("org.vantora.Growing", {"--grow-rows-every", "100"});
    // Walking takes many short calls, each of them answered, so no call runs out by itself and
    // only the deadline given to the read can end it.
    Harness harness({{"org.vantora.Growing", fixture.pid()}}, Automation::TreeSource::walk);
    std::string session = harness.begin("org.vantora.Growing");
    constexpr std::int64_t kTimeout = 2000;
    const ipc::WaitForUIRequest never{session, WaitPredicateKind::elementAppears, std::nullopt, "Never there", std::nullopt, std::nullopt,
                                      kTimeout};

    // Until the application is on the bus; by then its tree has grown past a
    // second's walk.
    ipc::BrokerResponse waited;
    std::size_t readsBefore = 0;
    TimePoint sent;
    for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
        // Attempts made before the application was on the bus may have recorded reads too, with
        // deadlines reckoned from their own start. Only the entries from this index on belong to
        // the last attempt.
        readsBefore = harness.desktop().readDeadlines().size();
        // Taken just before the request goes out, so the wait's own end cannot come before `sent`
        // plus its timeout.
        sent = Clock::now();
        waited = harness.respond(never);
        // Only "not running" is worth another try; a result or any other error ends the loop and
        // is judged below.
        if (!waited.error || waited.error->code != BrokerErrorCode::applicationNotRunning) break;
        std::this_thread::sleep_for(100ms);
    }
    auto result = testsupport::expectResult<ipc::UIWaitResultDTO>(waited);
    EXPECT_FALSE(result.satisfied);
    EXPECT_TRUE(result.timedOut);
    // Loose: catches a wait that runs on for a whole read past its end.
    EXPECT_LT(result.elapsedMilliseconds, 2 * kTimeout);
    auto deadlines = harness.desktop().readDeadlines();
    // At least one read must have been recorded, or the loop below would check nothing.
    ASSERT_GT(deadlines.size(), readsBefore);
    // The request itself may run 30 s; each read of the wait must end with the wait.
    for (std::size_t i = readsBefore; i < deadlines.size(); ++i) EXPECT_LT(deadlines[i], sent + std::chrono::milliseconds(kTimeout) + 1s);
}

// An application that does not answer fails a wait as it fails an
// inspection, rather than passing for a condition that was not met.
TEST(Automation, AWaitOnAnApplicationThatDoesNotAnswerFailsAsAnInspectionDoes) {
    Fixture fixture("org.vantora.Hung");
    Harness harness({{"org.vantora.Hung", fixture.pid()}});
    std::string session = harness.begin("org.vantora.Hung");
    // Shown once before the stop, so the failure below cannot be that of an application not yet on
    // the bus.
    harness.inspectOnceShown(session);
    ASSERT_EQ(::kill(fixture.pid(), SIGSTOP), 0);

    // The 5 s are longer than it takes to give up on a stopped application, which the test above
    // bounds at 3 s, so the missing answer shows before the wait could time out.
    ipc::BrokerResponse waited = harness.respond(ipc::WaitForUIRequest{session, WaitPredicateKind::elementAppears, std::nullopt,
                                                                       "Never there", std::nullopt, std::nullopt, 5000});
    ASSERT_TRUE(waited.error) << "answered as a condition not met";
    EXPECT_EQ(waited.error->code, BrokerErrorCode::deadlineExceeded);
    EXPECT_NE(waited.error->message.find("did not answer"), std::string::npos) << waited.error->message;
    // Compared with the wait's code, not with a constant, as the two requests must agree.
    EXPECT_EQ(harness.failure(ipc::InspectUIRequest{session, std::nullopt, 12, 500}), waited.error->code);
}

// A press whose handler runs a modal dialog's loop (as an editor's "Close"
// does for "Save changes?") leaves the connection it came over unserved until
// the dialog ends: the dialog is still waited on, answered by a press, and the
// application is served afterwards, never taken for a hung one.
TEST(Automation, ADialogOpenedByAPressIsAnsweredByAPress) {
    Fixture fixture("org.vantora.Dialog", {"--dialog", "on"});
    Harness harness({{"org.vantora.Dialog", fixture.pid()}});
    std::string session = harness.begin("org.vantora.Dialog");
    harness.inspectOnceShown(session);
    // The press must go over the application's own connection, as it does once made.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         !harness.desktop().directlyConnected(fixture.pid()) && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
    }
    // Without the direct connection the presses would go through the bus daemon, and the case this
    // test is for would not arise.
    ASSERT_TRUE(harness.desktop().directlyConnected(fixture.pid()));
    // 5 s leave time for the dialog or the changed label to appear, while the wait still ends well
    // within the request's 30 s.
    auto appears = [&](std::string title) {
        return harness.success<ipc::UIWaitResultDTO>(ipc::WaitForUIRequest{session, WaitPredicateKind::elementAppears, std::nullopt,
                                                                           std::move(title), std::nullopt, std::nullopt, 5000});
    };

    ipc::UISnapshotDTO tree = harness.inspect(session);
    auto asked = harness.success<ipc::UIActionResultDTO>(action(session, Harness::find(tree.root, "Ask", "AXButton"), UIActionKind::press));
    // The press counts as performed although its handler is still inside the dialog's loop: the
    // answer does not wait for the handler to return.
    EXPECT_TRUE(asked.performed);
    EXPECT_TRUE(appears("Keep the changes?").satisfied);

    // The dialog's buttons did not exist at the last inspection, so only a new one gives
    // references to them.
    ipc::UISnapshotDTO withDialog = harness.inspect(session);
    const ipc::AXNodeDTO* yes = Harness::find(withDialog.root, "Yes", "AXButton");
    ASSERT_NE(yes, nullptr);
    // Kept as a whole response, so that a refusal shows its message before the result is unpacked.
    ipc::BrokerResponse answered = harness.respond(action(session, yes, UIActionKind::press));
    ASSERT_FALSE(answered.error) << answered.error->message;
    EXPECT_TRUE(std::get<ipc::UIActionResultDTO>(*answered.result).performed);
    EXPECT_TRUE(appears("Answer: yes").satisfied);

    // Served at once afterwards, over either connection.
    ipc::UISnapshotDTO after = harness.inspect(session);
    EXPECT_EQ(Harness::find(after.root, "Yes", "AXButton"), nullptr) << "the dialog is gone";
    // An ordinary press after the dialog shows that the time the connection went unserved was not
    // held against the application.
    auto counted = harness.respond(action(session, Harness::find(after.root, "Count", "AXButton"), UIActionKind::press));
    ASSERT_FALSE(counted.error) << counted.error->message;
    EXPECT_TRUE(appears("Count: 1").satisfied);
}

// Once an application's own connection is made, inspections and actions go
// over it and read what the bus daemon's route reads; it goes with the process.
TEST(Automation, WorkGoesOverTheApplicationsOwnConnectionWithTheSameResults) {
    // Held in an optional so that the test can end the process halfway through and look at what is
    // left of its connection.
    std::optional<Fixture> fixture(std::in_place, "org.vantora.Direct", std::vector<std::string>{"--rows", "3"});
    // Kept apart from the fixture, as it is still needed after the fixture is gone.
    const pid_t pid = fixture->pid();
    const TreeScope scope{std::nullopt, 12, 500};
    // Row 3 is the last of the rows asked for, and its entry takes its title from its label, so
    // finding it means that the rows are complete and named.
    auto rowsShown = [](const AXTree& tree) {
        return std::ranges::any_of(tree.elements, [](const AXElement& e) { return e.title == "Row 3" && e.role == "AXTextField"; });
    };
    // One bus (and so one libatspi) a process at a time: first the daemon's route.
    std::optional<AXTree> busTree;
    {
        AccessibilityBus viaBus(AccessibilityBus::Route::busOnly);
        Automation overBus(viaBus);
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!busTree && std::chrono::steady_clock::now() < deadline) {
            auto tree = overBus.readTree(pid, "org.vantora.Direct", scope, 1000ms);
            if (tree && rowsShown(*tree)) busTree = std::move(*tree);
            else std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(busTree) << "the fixture never showed its rows";
        EXPECT_FALSE(viaBus.directlyConnected(pid)) << "the bus route never asks for a connection";
    }

    AccessibilityBus direct;
    Automation overPeer(direct);
    std::optional<AXTree> peerTree;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!peerTree && std::chrono::steady_clock::now() < deadline) {
        // Asked before the read and not after it: if the connection came up during the read, the
        // tree might still have been read over the bus, and the comparison would show nothing.
        bool connected = direct.directlyConnected(pid);
        auto tree = overPeer.readTree(pid, "org.vantora.Direct", scope, 1000ms);
        if (connected && tree) peerTree = std::move(*tree);
        else std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(peerTree) << "no connection of its own to the fixture";

    // Element names (the references' keys) and what is read are the same both ways.
    ASSERT_EQ(peerTree->elements.size(), busTree->elements.size());
    for (std::size_t i = 0; i < peerTree->elements.size(); ++i) {
        const AXElement &p = peerTree->elements[i], &b = busTree->elements[i];
        EXPECT_EQ(p.name, b.name);
        EXPECT_EQ(p.title, b.title) << p.name;
        EXPECT_EQ(p.enabled, b.enabled) << p.name;
        EXPECT_EQ(p.frame.has_value(), b.frame.has_value()) << p.name;
        if (p.frame && b.frame) {
            EXPECT_EQ(p.frame->x, b.frame->x) << p.name;
            EXPECT_EQ(p.frame->width, b.frame->width) << p.name;
        }
        EXPECT_EQ(p.actions, b.actions) << p.name;
    }

    // Actions go the same way.
    auto count = std::ranges::find_if(peerTree->elements, [](const AXElement& e) { return e.title == "Count" && e.role == "AXButton"; });
    ASSERT_NE(count, peerTree->elements.end());
    // Takes the element itself and no session or reference, so the route is tested without the
    // service's rules in between.
    auto pressed = overPeer.act(pid, *count, UIActionKind::press, std::nullopt, 1000ms);
    ASSERT_TRUE(pressed) << pressed.error().message;
    EXPECT_TRUE(pressed->performed);
    auto afterPress = overPeer.readTree(pid, "org.vantora.Direct", scope, 1000ms);
    ASSERT_TRUE(afterPress);
    EXPECT_TRUE(std::ranges::any_of(afterPress->elements, [](const AXElement& e) { return e.title == "Count: 1"; }));
    // The press and the read after it must not have cost the application its connection.
    EXPECT_TRUE(direct.directlyConnected(pid));

    // Ends the fixture's process while the bus and its connection are still in use.
    fixture.reset();
    auto gone = overPeer.readTree(pid, "org.vantora.Direct", scope, 1000ms);
    ASSERT_FALSE(gone);
    // A process that has ended is reported as not running, unlike a stopped one, which runs into
    // the deadline.
    EXPECT_EQ(gone.error().code, BrokerErrorCode::applicationNotRunning);
    EXPECT_FALSE(direct.directlyConnected(pid)) << "the connection goes with its process";
}

// Applications without the bulk cache (GTK 4, Qt 5) are walked instead: on
// the fixture the walk must give the same shown tree, element for element,
// rows added by --rows and their labels included.
TEST(Automation, AWalkReadsTheSameShownTreeAsTheBulkCache) {
    Fixture fixture("org.vantora.Rows", {"--rows", "3"});
    AccessibilityBus bus;
    // Both automations work on the same bus and differ only in how they collect the tree.
    Automation bulk(bus);
    Automation walk(bus, Automation::TreeSource::walk);
    const TreeScope scope{std::nullopt, 12, 500};
    // Maps the names of the shown elements to the elements themselves. The pointers lead into the
    // given tree, which must neither go away nor change while the map is in use.
    auto shown = [](const AXTree& tree) {
        std::map<std::string, const AXElement*> out;
        for (std::size_t i = 0; i < tree.elements.size(); ++i) {
            bool hidden = false;
            // Climbs to the root, since an element inside a hidden container is not shown even
            // when its own flag says nothing.
            for (std::optional<std::size_t> at = i; at; at = tree.elements[*at].parent) hidden = hidden || tree.elements[*at].hidden;
            if (!hidden) out.emplace(tree.elements[i].name, &tree.elements[i]);
        }
        return out;
    };
    auto titled = [](const std::map<std::string, const AXElement*>& elements, std::string_view title, std::string_view role) {
        for (const auto& [name, element] : elements) {
            if (element->title == title && element->role == role) return true;
        }
        return false;
    };
    // Until the rows window is on the bus with its last entry named.
    std::optional<AXTree> fromCache;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto tree = bulk.readTree(fixture.pid(), "org.vantora.Rows", scope, 1000ms);
        if (tree && titled(shown(*tree), "Row 3", "AXTextField")) {
            fromCache = std::move(*tree);
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(fromCache) << "the fixture never showed its rows";
    // Walked only after the cache has shown the last row, so both readings are of a window that
    // has stopped changing.
    auto walked = walk.readTree(fixture.pid(), "org.vantora.Rows", scope, 1000ms);
    ASSERT_TRUE(walked) << walked.error().message;

    auto cached = shown(*fromCache), seen = shown(*walked);
    // The fixture's 22 nodes, the rows window's frame and panel, and a label and an entry a row.
    EXPECT_EQ(cached.size(), 30u);
    // With equal sizes, finding each cached name in the walked tree proves that the two sets are
    // the same.
    ASSERT_EQ(seen.size(), cached.size());
    for (const auto& [name, element] : cached) {
        auto other = seen.find(name);
        ASSERT_NE(other, seen.end()) << name << " is not in the walked tree";
        const AXElement& w = *other->second;
        EXPECT_EQ(w.role, element->role) << name;
        EXPECT_EQ(w.subrole, element->subrole) << name;
        EXPECT_EQ(w.title, element->title) << name;
        EXPECT_EQ(w.description, element->description) << name;
        EXPECT_EQ(w.enabled, element->enabled) << name;
        EXPECT_EQ(w.secure, element->secure) << name;
        EXPECT_EQ(w.command, element->command) << name;
        EXPECT_EQ(w.actions, element->actions) << name;
        EXPECT_EQ(w.frame.has_value(), element->frame.has_value()) << name;
        EXPECT_EQ(w.parent.has_value(), element->parent.has_value()) << name;
        // Parents are indices into their own tree, and hidden elements can shift them, so the
        // names are compared and not the numbers.
        if (w.parent && element->parent) {
            EXPECT_EQ(walked->elements[*w.parent].name, fromCache->elements[*element->parent].name) << name;
        }
        std::vector<std::string> childrenWalked, childrenCached;
        // Only shown children are kept on either side: the two sources need not agree on hidden
        // ones, but must give the shown ones in the same order.
        for (std::size_t child : w.children) {
            if (seen.contains(walked->elements[child].name)) childrenWalked.push_back(walked->elements[child].name);
        }
        for (std::size_t child : element->children) {
            if (cached.contains(fromCache->elements[child].name)) childrenCached.push_back(fromCache->elements[child].name);
        }
        EXPECT_EQ(childrenWalked, childrenCached) << name << ": children in the same order";
    }
    for (const char* row : {"Row 1", "Row 2", "Row 3"}) EXPECT_TRUE(titled(seen, row, "AXTextField")) << row << " names its entry";
    EXPECT_TRUE(titled(seen, "Delete All Records", "AXButton"));
}

// An inspection asks again, ahead of the tree, what the last one asked; what
// it reads must be what a first inspection reads at that moment, whatever the
// scope before it was (fewer or more frames, none for a wait), and after the
// controls changed (a label widens as its count grows).
TEST(Automation, AnInspectionAfterAnotherReadsWhatAFirstOneReads) {
    Fixture fixture("org.vantora.Again", {"--rows", "3"});
    AccessibilityBus bus;
    // Lives through all the steps and carries over what its last read asked, whereas the one it is
    // compared with is made anew for each step and has nothing to carry over.
    Automation warm(bus);
    const TreeScope full{std::nullopt, 12, 500};
    auto rowsShown = [](const AXTree& tree) {
        return std::ranges::any_of(tree.elements, [](const AXElement& e) { return e.title == "Row 3" && e.role == "AXTextField"; });
    };
    std::optional<AXTree> shown;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!shown && std::chrono::steady_clock::now() < deadline) {
        auto tree = warm.readTree(fixture.pid(), "org.vantora.Again", full, 1000ms);
        if (tree && rowsShown(*tree)) shown = std::move(*tree);
        else std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(shown) << "the fixture never showed its rows";
    // Found once and copied below, as the same element is pressed ten times in the last step.
    auto button = std::ranges::find_if(shown->elements, [](const AXElement& e) { return e.title == "Count" && e.role == "AXButton"; });
    ASSERT_NE(button, shown->elements.end());
    const AXElement count = *button;
    // Matched by the start of its text, because the number in it changes with the presses. Empty
    // while no such label has a frame.
    auto labelWidth = [](const AXTree& tree) -> std::optional<double> {
        for (const AXElement& e : tree.elements) {
            if (e.title && e.title->starts_with("Count: ") && e.frame) return e.frame->width;
        }
        return std::nullopt;
    };
    const auto narrow = labelWidth(*shown);
    ASSERT_TRUE(narrow);

    // The order matters: each step is read after the scope before it, so narrowing, widening and a
    // wait's read all come just ahead of a different one. The empty scope has no node limit to
    // fill and asks for no frames.
    struct Step {
        const char* what;
        TreeScope scope;
        int presses;  // of Count before the step
    } steps[] = {
        {"the whole tree again", full, 0},
        {"two levels after the whole tree", {std::nullopt, 2, 500}, 0},
        {"the whole tree after two levels", full, 0},
        {"seven nodes", {std::nullopt, 12, 7}, 0},
        {"the structure alone, as a wait reads it", {}, 0},
        {"the whole tree after a wait, the label wider", full, 10},
    };
    for (const Step& step : steps) {
        // Ten presses take the count from 0 to 10, and the second digit is what widens the label.
        for (int i = 0; i < step.presses; ++i) {
            auto pressed = warm.act(fixture.pid(), count, UIActionKind::press, std::nullopt, 1000ms);
            ASSERT_TRUE(pressed && pressed->performed) << step.what;
        }
        // The label is laid out anew on the application's next frame.
        for (auto until = std::chrono::steady_clock::now() + 5s; step.presses && std::chrono::steady_clock::now() < until;) {
            // A separate automation does the looking, so that the warm one still has the wait's
            // read as its last when it is measured below.
            Automation look(bus);
            auto tree = look.readTree(fixture.pid(), "org.vantora.Again", full, 1000ms);
            // Both sides are optional and an empty one counts as less, so a label that is missing
            // for a moment keeps the loop going.
            if (tree && labelWidth(*tree) > narrow) break;
            std::this_thread::sleep_for(20ms);
        }
        // The warm read comes first and the cold one straight after it, with nothing pressed in
        // between, so any difference comes from what the warm one carried over.
        auto again = warm.readTree(fixture.pid(), "org.vantora.Again", step.scope, 1000ms);
        ASSERT_TRUE(again) << step.what << ": " << again.error().message;
        Automation cold(bus);
        auto first = cold.readTree(fixture.pid(), "org.vantora.Again", step.scope, 1000ms);
        ASSERT_TRUE(first) << step.what << ": " << first.error().message;
        ASSERT_EQ(again->elements.size(), first->elements.size()) << step.what;
        std::size_t framed = 0;
        for (std::size_t i = 0; i < again->elements.size(); ++i) {
            const AXElement &a = again->elements[i], &f = first->elements[i];
            EXPECT_EQ(a.name, f.name) << step.what;
            EXPECT_EQ(a.title, f.title) << step.what << ": " << a.name;
            // Must hold before going on, since the cold element's frame is read below whenever the
            // warm one has its own.
            ASSERT_EQ(a.frame.has_value(), f.frame.has_value()) << step.what << ": " << a.name;
            if (a.frame) {
                ++framed;
                EXPECT_EQ(a.frame->x, f.frame->x) << step.what << ": " << a.name;
                EXPECT_EQ(a.frame->y, f.frame->y) << step.what << ": " << a.name;
                EXPECT_EQ(a.frame->width, f.frame->width) << step.what << ": " << a.name;
                EXPECT_EQ(a.frame->height, f.frame->height) << step.what << ": " << a.name;
            }
        }
        // Frames for what the scope shows, bar the application itself (its three windows at two levels).
        std::size_t expected = step.scope.maxNodes == 0 ? 0 : step.scope.maxDepth == 2 ? 3 : step.scope.maxNodes == 7 ? 6 : 29;
        // The full scope shows 30 elements, and without the application 29 have frames; seven
        // nodes leave 6 in the same way. Checking the number keeps two equally empty readings from
        // passing as equal.
        EXPECT_EQ(framed, expected) << step.what;
        // Holds at each step, even with two levels or the empty scope: the scope limits which
        // elements get frames, while the elements and their titles are read in full.
        for (const char* row : {"Row 1", "Row 2", "Row 3"}) {
            EXPECT_TRUE(std::ranges::any_of(again->elements, [&](const AXElement& e) { return e.title == row && e.role == "AXTextField"; }))
                << step.what << ": " << row << " names its entry";
        }
        // Only the last step presses anything. A width remembered from an earlier read would still
        // equal `narrow` here and fail.
        if (step.presses) {
            auto wide = labelWidth(*again);
            ASSERT_TRUE(wide) << step.what;
            EXPECT_GT(*wide, *narrow) << step.what << ": \"Count: 10\" is wider than \"Count: 0\"";
        }
    }
}

}  // namespace
}  // namespace vantora::broker::x11
