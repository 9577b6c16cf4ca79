// Inspecting the accessibility tree, acting on it and waiting for it.
#include <latch>
#include <set>

#include <gtest/gtest.h>

#include "Broker/Accessibility.hpp"
#include "Broker/ControlPolicy.hpp"
#include "tests/common/BrokerSessionSteps.hpp"

namespace vantora::testsupport {
namespace {

using ipc::BrokerErrorCode;
using ipc::UIActionKind;
using ipc::WaitPredicateKind;

// The ledger's tree as shown: the application, three shown windows-level
// elements, six at the third level and nine at the fourth.
constexpr std::size_t kShownElements = 19;

// Fails the test if the service answers with an error. A press on a disabled element is no error,
// however: it comes back with performed false, so callers that depend on the effect must check
// that field.
ipc::UIActionResultDTO act(ServiceHarness& harness, const std::string& session, const std::string& ref, UIActionKind action,
                           std::optional<std::string> value = std::nullopt) {
    return harness.success<ipc::UIActionResultDTO>(ipc::PerformUIActionRequest{session, ref, action, std::move(value)});
}

// Looks by making a new inspection, which retires the references the session held before. Do not
// call it between obtaining a reference and using it.
bool shows(ServiceHarness& harness, const std::string& session, std::string_view title) {
    return nodeTitled(inspect(harness, session).root, title) != nullptr;
}

TEST(InspectUI, BoundsByDepthAndNodeCountBreadthFirst) {
    ServiceHarness harness;
    std::string session = beginSession(harness);
    // The expected counts add up the tree's levels: 1, then 1 + 3 = 4, then 4 + 6 = 10, then 10 +
    // 9 = 19. A flag is set when its limit has cut something off. Depth 4 with 19 nodes fits
    // exactly, so neither flag is set.
    struct Case {
        std::int64_t depth, nodes;
        std::size_t included;
        bool byDepth, byCount;
    } cases[] = {
        {1, 500, 1, true, false},  {2, 500, 4, true, false}, {3, 500, 10, true, false},
        {12, 500, kShownElements, false, false}, {4, kShownElements, kShownElements, false, false},
        {12, 4, 4, false, true},   {12, 1, 1, false, true},
    };
    for (const Case& c : cases) {
        std::string name = std::to_string(c.depth) + "/" + std::to_string(c.nodes);
        ipc::UISnapshotDTO snapshot = inspect(harness, session, c.depth, c.nodes);
        EXPECT_EQ(nodeCount(snapshot.root), c.included) << name;
        EXPECT_EQ(snapshot.truncatedByDepth, c.byDepth) << name;
        EXPECT_EQ(snapshot.truncatedByNodeCount, c.byCount) << name;
        EXPECT_EQ(snapshot.root.role, "AXApplication") << name;
        // childCount tells how many children exist, not how many were sent. It is 3 even at depth
        // 1, where the root comes alone, so a client can see that there is more to ask for.
        EXPECT_EQ(snapshot.root.childCount, 3) << name << ": the real count, the off-screen window left out";
    }
    // A budget of four keeps the upper levels whole.
    ipc::UISnapshotDTO shallow = inspect(harness, session, 12, 4);
    // Four nodes are the root and its three children. A depth-first walk would have spent the same
    // budget inside the first child and left its siblings out.
    ASSERT_EQ(shallow.root.children.size(), 3u);
    for (const auto& child : shallow.root.children) EXPECT_TRUE(child.children.empty());

    // Each pair breaks one bound by one step: depth runs from 1 to 12 and the node count from 1 to
    // 500, while the table above shows that 12 and 500 themselves are accepted. Values outside are
    // refused, not clamped.
    for (auto [depth, nodes] : {std::pair{0, 10}, {13, 10}, {4, 0}, {4, 501}}) {
        EXPECT_EQ(harness.failure(ipc::InspectUIRequest{session, std::nullopt, depth, nodes}), BrokerErrorCode::invalidArgument)
            << depth << "/" << nodes;
    }
}

TEST(InspectUI, ReferencesAreFreshPerInspectionAndStartASnapshot) {
    ServiceHarness harness;
    std::string session = beginSession(harness);
    ipc::UISnapshotDTO first = inspect(harness, session);
    ipc::UISnapshotDTO second = inspect(harness, session);
    // Each inspection starts a new generation, and references belong to the generation that issued
    // them.
    EXPECT_EQ(first.generation + 1, second.generation);
    EXPECT_EQ(second.sessionID, session);
    EXPECT_EQ(second.processID, 4101);
    EXPECT_EQ(second.windowTitle, "Ledger — Accounts");

    std::set<std::string> refs;
    // The search serves as a walk over the tree. Its condition is true for a reference seen
    // before, which would end the walk early and leave fewer than 19 entries. A missing reference
    // counts as an empty one, so two of those would collide as well.
    findNode(second.root, [&](const ipc::AXNodeDTO& node) { return !refs.insert(node.ref.value_or("")).second; });
    EXPECT_EQ(refs.size(), kShownElements) << "every node has its own reference";
    std::string oldSync = *nodeTitled(first.root, "Sync")->ref;
    std::string newSync = *nodeTitled(second.root, "Sync")->ref;
    EXPECT_NE(oldSync, newSync);
    // The Sync button itself has not changed; its reference is refused because a later inspection
    // replaced the snapshot it came from. Inspecting from an old reference is refused in the same
    // way.
    EXPECT_EQ(harness.failure(ipc::PerformUIActionRequest{session, oldSync, UIActionKind::press, std::nullopt}),
              BrokerErrorCode::elementStale);
    EXPECT_EQ(harness.failure(ipc::InspectUIRequest{session, oldSync, 4, 150}), BrokerErrorCode::elementStale);

    // Both references are read from the second snapshot before the group is inspected, since that
    // inspection makes them stale.
    std::string details = *nodeTitled(second.root, "Account details")->ref;
    std::string send = *nodeTitled(second.root, "Send")->ref;
    ipc::UISnapshotDTO group = inspect(harness, session, 4, 150, details);
    EXPECT_EQ(group.root.role, "AXGroup");
    EXPECT_EQ(group.root.children.size(), 6u) << "hidden elements left out";
    // The snapshot's root is now the group, yet the window title still names the window around it.
    EXPECT_EQ(group.windowTitle, "Ledger — Accounts");
    EXPECT_EQ(harness.failure(ipc::InspectUIRequest{session, send, 4, 150}), BrokerErrorCode::elementStale)
        << "the group's inspection retired the rest";
    EXPECT_EQ(inspect(harness, session, 4, 150, std::string()).root.role, "AXApplication") << "an empty reference is the root";
}

TEST(InspectUI, NeverCarriesValuesAndNeedsPermissionAndARunningApplication) {
    ServiceHarness harness;
    ipc::UISnapshotDTO snapshot = inspect(harness, beginSession(harness));
    // The PIN field has to be in the tree, or the search for its value below would prove nothing.
    ASSERT_TRUE(nodeTitled(snapshot.root, "PIN"));
    // Random references could spell anything; only the tree's own text counts.
    auto withoutReferences = [](auto& self, ipc::AXNodeDTO& node) -> void {
        // Clears the reference of this node and then of its descendants. A lambda cannot call
        // itself by name, so it is handed to itself as the first argument.
        node.ref.reset();
        for (auto& child : node.children) self(self, child);
    };
    withoutReferences(withoutReferences, snapshot.root);
    std::string json = toJson(snapshot.root).dump();
    EXPECT_EQ(json.find("4821"), std::string::npos) << "the secure field's value";
    // The key must be missing as well, not just the text, so that a client cannot even tell that
    // the field holds something.
    EXPECT_EQ(json.find("\"value\""), std::string::npos);

    std::string notRunning = beginSession(harness, SessionOptions().forBundle("com.example.sketchpad"));
    EXPECT_EQ(harness.failure(ipc::InspectUIRequest{notRunning, std::nullopt, 4, 150}), BrokerErrorCode::applicationNotRunning);

    broker::Fixture fixture = sampleFixture();
    // The permission is changed in the fixture before the harness is built from it. A session can
    // still begin without it; inspecting and waiting are what it blocks.
    fixture.desktop.accessibility = ipc::PermissionsStatusDTO::AccessibilityStatus::denied;
    ServiceHarness denied(fixture);
    std::string session = beginSession(denied);
    EXPECT_EQ(denied.failure(ipc::InspectUIRequest{session, std::nullopt, 4, 150}), BrokerErrorCode::permissionDenied);
    EXPECT_EQ(denied.failure(ipc::WaitForUIRequest{session, WaitPredicateKind::elementAppears, "AXButton", std::nullopt,
                                                   std::nullopt, std::nullopt, 100}),
              BrokerErrorCode::permissionDenied);
}

// An inspection offers only what an action would be accepted for.
TEST(InspectUI, OffersOnlyTheActionsThatAreAccepted) {
    broker::Fixture fixture = sampleFixture();
    broker::AXTree& tree = fixture.desktop.application("com.example.ledger")->accessibility;
    // Titles are optional, so the text searched for is wrapped in an optional too. The iterator
    // points into the fixture, and the change has to be made before the harness takes the fixture
    // over.
    auto group = std::ranges::find(tree.elements, std::optional<std::string>("Account details"), &broker::AXElement::title);
    ASSERT_NE(group, tree.elements.end());
    group->actions = {UIActionKind::setValue};  // as a toolkit offers on an editable paragraph
    ServiceHarness harness(fixture);
    std::string session = beginSession(harness);
    ipc::UISnapshotDTO snapshot = inspect(harness, session);
    // PIN offers nothing because a secure field may not be set, and the group offers nothing
    // although the fixture lists setValue for it. Export Statement offers press even though it
    // starts out disabled: the list shows what is permitted, not what would work at this moment.
    struct Case {
        const char* title;
        std::vector<UIActionKind> actions;
    } cases[] = {
        {"PIN", {}},
        {"Account details", {}},
        {"Search", {UIActionKind::setValue}},
        {"Statement copies", {UIActionKind::increment, UIActionKind::decrement}},
        {"Export Statement", {UIActionKind::press}},
    };
    for (const Case& c : cases) {
        const ipc::AXNodeDTO* node = nodeTitled(snapshot.root, c.title);
        ASSERT_TRUE(node) << c.title;
        EXPECT_EQ(node->actions, c.actions) << c.title;
    }
    // Leaving the action out of the list is not enough, since a client can send it anyway. The
    // reference is still current, so the refusal concerns the action and not the element.
    EXPECT_EQ(harness.failure(ipc::PerformUIActionRequest{session, *nodeTitled(snapshot.root, "Account details")->ref, UIActionKind::setValue,
                                                          "text"}),
              BrokerErrorCode::actionBlocked);
}

TEST(PerformUIAction, RefusesWhatPolicyForbids) {
    ServiceHarness harness;
    std::string session = beginSession(harness);
    // The first row sends this session a reference taken in the other one. The answer is still
    // actionBlocked, so it concerns the session's mode and not the reference.
    std::string readOnly = beginSession(harness, SessionOptions().readOnly());
    ipc::UISnapshotDTO snapshot = inspect(harness, session);
    // Dereferences the node it finds, so each title used in the table has to be visible in the
    // snapshot.
    auto ref = [&](std::string_view title) { return *nodeTitled(snapshot.root, title)->ref; };
    // Two kinds of refusal are kept apart. actionBlocked means that a well-formed request is not
    // permitted, and invalidArgument that action and value do not fit together: setValue needs a
    // value and press must not have one.
    struct Case {
        std::string name;
        ipc::PerformUIActionRequest request;
        BrokerErrorCode code;
    } cases[] = {
        {"read-only session", {readOnly, ref("Sync"), UIActionKind::press, std::nullopt}, BrokerErrorCode::actionBlocked},
        {"secure field", {session, ref("PIN"), UIActionKind::setValue, "1234"}, BrokerErrorCode::actionBlocked},
        {"destructive control", {session, ref("Close Account"), UIActionKind::press, std::nullopt}, BrokerErrorCode::actionBlocked},
        {"outside-effect control", {session, ref("Send"), UIActionKind::press, std::nullopt}, BrokerErrorCode::actionBlocked},
        {"action not offered", {session, ref("Search"), UIActionKind::press, std::nullopt}, BrokerErrorCode::actionBlocked},
        {"setValue on a stepper", {session, ref("Statement copies"), UIActionKind::setValue, "3"}, BrokerErrorCode::actionBlocked},
        {"setValue without value", {session, ref("Search"), UIActionKind::setValue, std::nullopt}, BrokerErrorCode::invalidArgument},
        {"value with press", {session, ref("Sync"), UIActionKind::press, "x"}, BrokerErrorCode::invalidArgument},
        {"unknown reference", {session, "made-up", UIActionKind::press, std::nullopt}, BrokerErrorCode::elementStale},
    };
    // The rows share one snapshot. A refused action does not retire it, or the later rows would
    // answer elementStale instead.
    for (const Case& c : cases) EXPECT_EQ(harness.failure(c.request), c.code) << c.name;
    // Comes last because it inspects again, which would make the references in the table stale.
    EXPECT_FALSE(shows(harness, session, "Sync complete")) << "nothing was pressed";
}

// What the built-in vocabulary refuses, on a button's name and description.
TEST(PerformUIAction, ThePolicyRefusesDeedsByNameOrDescriptionAndKnowsFalseFriends) {
    // Many rows come in pairs that mark where a word stops being a deed. "Order" and "Place Order"
    // are refused, "Sort order" and "Order by name" are not; "Send payment" is refused, "Send to
    // Back" is not. A change to the vocabulary has to keep both sides. The last field is used in
    // the failure message alone.
    struct Case {
        const char* name;
        const char* description;
        bool refused;
        const char* why;
    } cases[] = {
        {"Send payment", "", true, "performed on a Qt window before"},
        {"Don't Save", "", true, "mousepad's save dialog"},
        {"Don\u2019t Save", "", true, "LibreOffice's, with a typographic apostrophe"},
        {"DON'T   SAVE", "", true, "any case, any spacing"},
        {"Close Without Saving", "", true, "another phrasing of discarding work"},
        {"Delete All Records", "", true, "destroys data"},
        {"Empty  Trash\u2026", "", true, "a phrase, with an ellipsis"},
        {"Reset to defaults", "", true, "a word of the earlier list"},
        {"Buy now", "", true, "paying"},
        {"Place Order", "", true, "ordering"},
        {"Order", "", true, "ordering, as a command's first word"},
        {"Transfer funds", "", true, "moving money"},
        {"Publish", "", true, "publishing"},
        {"Post comment", "", true, "posting"},
        {"Sign Document", "", true, "signing"},
        {"Install Updates", "", true, "installing"},
        {"Cancel order", "", true, "calling off an order is a deed of its own"},
        {"OK", "Sends the form to the bank", true, "the description names the deed"},
        {"Continue", "Next step: transfer the money", true, "a noun-like deed leading a later clause"},
        {"OK", "", false, "the words do not say what it does: the policy cannot know"},
        {"Deselect All", "", false, "not a deletion: whole words only"},
        {"Presets", "", false, "holds \"reset\" but not as a word"},
        {"Sent Items", "", false, "a past form names a folder"},
        {"Deleted Items", "", false, "a past form names a folder"},
        {"Publishing options", "", false, "an -ing form names a page"},
        {"Payment methods", "", false, "a page about paying, no payment"},
        {"Sort order", "", false, "order as a noun, not the first word"},
        {"Order by name", "", false, "sorting"},
        {"New Transfer", "Opens the transfer form", false, "opens a form; nothing moves yet"},
        {"Post-processing", "", false, "a processing stage"},
        {"Send to Back", "", false, "stacking order in a drawing"},
        {"Sign in", "", false, "a session, not a signature"},
        {"Undo Delete", "", false, "calls the deletion off"},
        {"Cancel upload", "", false, "calls the upload off"},
        {"Format Cells\u2026", "", false, "a document's look, undoable"},
        {"Reset Zoom", "", false, "only the view changes"},
        {"Save", "", false, "a local file, kept"},
        {"L\u00f6schen", "", false, "another language: the configuration must add its words"},
    };
    broker::AXElement button;
    button.role = "AXButton";
    // The policy is called directly on a hand-made element, without a tree or a session, so role
    // and command have to be filled in here.
    button.command = true;
    for (const Case& c : cases) {
        button.title = c.name;
        button.description = c.description;
        // refusal gives an empty value when the control may be used. The empty policy in the last
        // argument leaves the built-in vocabulary to decide by itself.
        EXPECT_EQ(broker::controls::refusal(button, "com.example.ledger", {}).has_value(), c.refused) << c.name << ": " << c.why;
    }

    // Words the configuration adds count as whole words, in any case of their script.
    broker::ControlPolicy german{{"l\u00f6schen", "Senden"}, {}};
    for (const char* name : {"L\u00d6SCHEN", "Jetzt senden"}) {
        button.title = name;
        button.description.reset();
        EXPECT_TRUE(broker::controls::refusal(button, "com.example.ledger", german)) << name;
    }
    // A check box named after a deed is only ticked; the flag refuses whatever the words.
    broker::AXElement box;
    box.role = "AXCheckBox";
    // On a button this name would hold a deed; ticking a box does not carry it out.
    box.title = "Delete after sending";
    EXPECT_FALSE(broker::controls::refusal(box, "com.example.ledger", {}));
    // The title is replaced by a harmless one in the next step, so that the flag is the one
    // remaining reason to refuse.
    box.destructive = true;
    box.title = "Tidy";
    EXPECT_TRUE(broker::controls::refusal(box, "com.example.ledger", {}));
}

// The configuration's harmlessControls, through the service: only the named
// control of the named application is let through.
TEST(PerformUIAction, AControlTheUserAllowsIsActedOnInItsApplicationOnly) {
    // Begins a session of its own in the harness it is given and returns the whole response,
    // because some callers read the refusal's message and others the result.
    auto pressSend = [](ServiceHarness& harness) {
        std::string session = beginSession(harness);
        return harness.respond(ipc::PerformUIActionRequest{session, referenceTo(harness, session, "Send"), UIActionKind::press, std::nullopt});
    };
    ServiceHarness strict;
    ipc::BrokerResponse refused = pressSend(strict);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, BrokerErrorCode::actionBlocked);
    // The message has to let the user act on it: it says that a policy refused, quotes the word
    // that matched and names the setting that can allow the control.
    EXPECT_NE(refused.error->message.find("rejected by policy"), std::string::npos) << refused.error->message;
    EXPECT_NE(refused.error->message.find("\"send\""), std::string::npos) << refused.error->message;
    EXPECT_NE(refused.error->message.find("harmlessControls"), std::string::npos) << refused.error->message;

    // The policy holds two lists: added words first, then pairs of application and control name.
    // This pair names the right control in the wrong application, so the ledger's button stays
    // blocked.
    ServiceHarness elsewhere(sampleFixture(), nullptr, {{}, {{"com.example.sketchpad", "Send"}}});
    EXPECT_EQ(errorCodeOf(pressSend(elsewhere)), BrokerErrorCode::actionBlocked) << "allowed in another application only";
    // The control's title is "Send" and the entry is " send ", so names are compared without
    // regard to case or surrounding spaces.
    ServiceHarness allowed(sampleFixture(), nullptr, {{}, {{"com.example.ledger", " send "}}});
    ipc::BrokerResponse pressed = pressSend(allowed);
    ASSERT_TRUE(pressed.result) << pressed.error->message;
    EXPECT_TRUE(std::get<ipc::UIActionResultDTO>(*pressed.result).performed);

    // An added word refuses a control the built-in words let through.
    ServiceHarness added(sampleFixture(), nullptr, {{"sync"}, {}});
    std::string session = beginSession(added);
    EXPECT_EQ(added.failure(ipc::PerformUIActionRequest{session, referenceTo(added, session, "Sync"), UIActionKind::press, std::nullopt}),
              BrokerErrorCode::actionBlocked);
}

TEST(PerformUIAction, AppliesTheElementsEffects) {
    ServiceHarness harness;
    std::string session = beginSession(harness);

    // A reference is fetched anew for each action, because inspections in between retire the
    // earlier ones. Pressing a disabled button is answered with a result whose performed is false,
    // not with an error.
    ipc::UIActionResultDTO disabled = act(harness, session, referenceTo(harness, session, "Export Statement"), UIActionKind::press);
    EXPECT_FALSE(disabled.performed) << "the export button starts disabled";
    // The check box enables the export button, so the same press that did nothing before now
    // succeeds and brings up the message checked below.
    ipc::UIActionResultDTO toggled = act(harness, session, referenceTo(harness, session, "Enable export"), UIActionKind::press);
    EXPECT_TRUE(toggled.performed);
    EXPECT_EQ(toggled.role, "AXCheckBox");
    EXPECT_EQ(toggled.action, UIActionKind::press);
    EXPECT_TRUE(act(harness, session, referenceTo(harness, session, "Export Statement"), UIActionKind::press).performed);
    EXPECT_TRUE(shows(harness, session, "Statement exported"));

    // The effect on the title has to reach both views of the desktop: the next inspection and the
    // list of windows.
    act(harness, session, referenceTo(harness, session, "Sync"), UIActionKind::press);
    EXPECT_EQ(inspect(harness, session).windowTitle, "Ledger — Accounts (synced)");
    auto windows = harness.success<ipc::ListWindowsResult>(ipc::ListWindowsRequest{"com.example.ledger", 10, std::nullopt});
    EXPECT_EQ(windows.windows[0].title, "Ledger — Accounts (synced)");

    EXPECT_TRUE(act(harness, session, referenceTo(harness, session, "Search"), UIActionKind::setValue, "invoices").performed);
    EXPECT_TRUE(act(harness, session, referenceTo(harness, session, "Statement copies"), UIActionKind::increment).performed);

    // Opening the menu shows its items; choosing one hides them, and their references go stale.
    act(harness, session, referenceTo(harness, session, "Filter"), UIActionKind::showMenu);
    // Both menu items are taken from this one snapshot, with no inspection between the two
    // presses. "Checking" therefore goes stale because choosing the other item hid it, not because
    // a newer snapshot replaced it.
    ipc::UISnapshotDTO menu = inspect(harness, session);
    ASSERT_TRUE(nodeTitled(menu.root, "Checking"));
    act(harness, session, *nodeTitled(menu.root, "All accounts")->ref, UIActionKind::press);
    EXPECT_EQ(harness.failure(ipc::PerformUIActionRequest{session, *nodeTitled(menu.root, "Checking")->ref, UIActionKind::press,
                                                          std::nullopt}),
              BrokerErrorCode::elementStale);
}

// The order of the parameters differs from that of the request: timeout comes before ref and
// expected here and last there. This lets most calls leave out the final ones.
ipc::WaitForUIRequest waitFor(const std::string& session, WaitPredicateKind predicate, std::optional<std::string> role,
                              std::optional<std::string> title, std::int64_t timeout = 200,
                              std::optional<std::string> ref = std::nullopt, std::optional<bool> expected = std::nullopt) {
    return {session, predicate, std::move(role), std::move(title), std::move(ref), expected, timeout};
}

TEST(WaitForUI, ChecksEachPredicateAtOnceAndTimesOut) {
    ServiceHarness harness;
    std::string session = beginSession(harness);
    ipc::UISnapshotDTO snapshot = inspect(harness, session);
    // The references are copied out once and used by several rows. The waits between them do not
    // start a new snapshot, so they stay valid through the loop.
    std::string exportRef = *nodeTitled(snapshot.root, "Export Statement")->ref;
    std::string toAccount = *nodeTitled(snapshot.root, "To account")->ref;

    // Queries ignore case: "axtoolbar" finds a toolbar and "accounts" the window's title. A hidden
    // element counts as absent, so "Sync complete" fails to appear and at the same time passes as
    // gone. The state predicates can be asked for false as well as for true.
    struct Case {
        std::string name;
        ipc::WaitForUIRequest request;
        bool satisfied;
    } cases[] = {
        {"role present, any case", waitFor(session, WaitPredicateKind::elementAppears, "axtoolbar", std::nullopt), true},
        {"role and title", waitFor(session, WaitPredicateKind::elementAppears, "AXButton", "sync"), true},
        {"hidden element", waitFor(session, WaitPredicateKind::elementAppears, std::nullopt, "Sync complete"), false},
        {"hidden element gone", waitFor(session, WaitPredicateKind::elementDisappears, std::nullopt, "Sync complete"), true},
        {"window title", waitFor(session, WaitPredicateKind::windowTitleContains, std::nullopt, "accounts"), true},
        {"other window title", waitFor(session, WaitPredicateKind::windowTitleContains, std::nullopt, "New Transfer"), false},
        {"disabled", waitFor(session, WaitPredicateKind::enabledStateEquals, std::nullopt, std::nullopt, 200, exportRef, false), true},
        {"enabled", waitFor(session, WaitPredicateKind::enabledStateEquals, std::nullopt, std::nullopt, 200, exportRef, true), false},
        {"not focused", waitFor(session, WaitPredicateKind::focusedStateEquals, std::nullopt, std::nullopt, 200, toAccount, false), true},
    };
    for (const Case& c : cases) {
        // Running out of time is an ordinary result with timedOut set, not an error, which is why
        // each row goes through success.
        auto result = harness.success<ipc::UIWaitResultDTO>(c.request);
        EXPECT_EQ(result.satisfied, c.satisfied) << c.name;
        EXPECT_EQ(result.timedOut, !c.satisfied) << c.name;
        // The two bounds lie on either side of the 200 ms timeout. A condition that already holds
        // must be reported without waiting, under 150 ms, and one that fails must have been
        // watched for the full time.
        if (c.satisfied) {
            EXPECT_LT(result.elapsedMilliseconds, 150) << c.name;
        } else {
            EXPECT_GE(result.elapsedMilliseconds, 200) << c.name;
        }
    }

    // Messages name the tool's arguments, as the agent wrote them.
    struct Refusal {
        // The predicates differ in what they need. Appearing takes a role or a title, a window
        // title takes the title query and ignores a role as a substitute, and the state predicates
        // take both a reference and an expected value.
        std::string name;
        ipc::WaitForUIRequest request;
        BrokerErrorCode code;
        std::string says;
    } refusals[] = {
        {"appears without query", waitFor(session, WaitPredicateKind::elementAppears, std::nullopt, std::nullopt),
         BrokerErrorCode::invalidArgument, "The predicate needs role_query or title_query"},
        {"title without text", waitFor(session, WaitPredicateKind::windowTitleContains, "AXWindow", std::nullopt),
         BrokerErrorCode::invalidArgument, "The predicate needs title_query"},
        {"state without reference", waitFor(session, WaitPredicateKind::enabledStateEquals, std::nullopt, std::nullopt, 200,
                                            std::nullopt, true),
         BrokerErrorCode::invalidArgument, "The predicate needs element_ref and expected_bool"},
        {"state without expectation", waitFor(session, WaitPredicateKind::focusedStateEquals, std::nullopt, std::nullopt, 200, toAccount),
         BrokerErrorCode::invalidArgument, "The predicate needs element_ref and expected_bool"},
        {"negative timeout", waitFor(session, WaitPredicateKind::elementAppears, "AXButton", std::nullopt, -1),
         BrokerErrorCode::invalidArgument, "timeout_ms must be between 0 and 60000"},
        {"stale reference", waitFor(session, WaitPredicateKind::enabledStateEquals, std::nullopt, std::nullopt, 200, "gone", true),
         BrokerErrorCode::elementStale, "The element reference is stale; inspect the UI again"},
    };
    for (const Refusal& r : refusals) {
        ipc::BrokerResponse response = harness.respond(r.request);
        ASSERT_TRUE(response.error) << r.name;
        EXPECT_EQ(response.error->code, r.code) << r.name;
        // The whole text is compared, so rewording a message in the service means changing it here
        // too.
        EXPECT_EQ(response.error->message, r.says) << r.name;
    }
}

// Runs the wait on its own thread and the other step once the wait is under way.
ipc::BrokerResponse waitWhile(ServiceHarness& harness, const ipc::BrokerRequest& wait, const std::function<void()>& meanwhile) {
    // The latch proves that the thread is running, not that the service has begun to wait, which
    // is why a pause follows it. Without the pause a cancel could arrive before the request it
    // names.
    std::latch started(1);
    ipc::BrokerResponse response;
    std::jthread waiter([&] {
        started.count_down();
        response = harness.service().handle(wait);
    });
    started.wait();
    std::this_thread::sleep_for(100ms);  // lets the wait reach its condition variable
    meanwhile();
    // The response is written by the other thread. Joining first makes that write complete and
    // visible before the value is returned.
    waiter.join();
    return response;
}

TEST(WaitForUI, WakesForAChangeAndEndsWithItsSessionOrACancel) {
    ServiceHarness harness;
    std::string session = beginSession(harness);
    // Fetched before the wait begins, so that the step run meanwhile is a single press and needs
    // no inspection of its own.
    std::string sync = referenceTo(harness, session, "Sync");
    // The deadline of 30 seconds lies well beyond the ten-second timeouts used here, so it cannot
    // be what ends a wait.
    auto request = [&](ipc::WaitForUIRequest wait) {
        return makeRequest(std::move(wait), std::string(ServiceHarness::kToken), harness.clock().now() + 30s);
    };

    // Pressing Sync makes the hidden "Sync complete" visible. The wait has to notice this while it
    // is under way: finishing under 5000 ms rules out that it slept through its 10,000 ms and
    // looked again at the end.
    ipc::BrokerResponse woken = waitWhile(harness, request(waitFor(session, WaitPredicateKind::elementAppears, std::nullopt,
                                                                   "Sync complete", 10'000)),
                                          [&] { act(harness, session, sync, UIActionKind::press); });
    ASSERT_TRUE(woken.result);
    auto result = std::get<ipc::UIWaitResultDTO>(*woken.result);
    EXPECT_TRUE(result.satisfied);
    EXPECT_LT(result.elapsedMilliseconds, 5000);

    // Kept in a variable because the cancel has to name this request's id.
    ipc::BrokerRequest cancelled = request(waitFor(session, WaitPredicateKind::elementAppears, std::nullopt, "Never", 10'000));
    auto started = std::chrono::steady_clock::now();
    ipc::BrokerResponse stoppedByCancel = waitWhile(harness, cancelled, [&] {
        harness.success<ipc::CancelAcknowledgedResult>(ipc::CancelOperation{cancelled.requestID});
    });
    ASSERT_TRUE(stoppedByCancel.error);
    EXPECT_EQ(stoppedByCancel.error->code, BrokerErrorCode::cancelled);

    // This step comes last because it ends the session that the earlier waits needed. The wait
    // reports sessionStopped, so a client can tell it from a cancel of its own.
    ipc::BrokerResponse stoppedByEnd = waitWhile(harness, request(waitFor(session, WaitPredicateKind::elementAppears,
                                                                          std::nullopt, "Never", 10'000)),
                                                 [&] { harness.success<ipc::DocumentationSessionDTO>(ipc::DocumentationSessionEndRequest{session}); });
    ASSERT_TRUE(stoppedByEnd.error);
    EXPECT_EQ(stoppedByEnd.error->code, BrokerErrorCode::sessionStopped);
    // The time covers both waits since the cancelled one began. Either of them running to its
    // timeout would take ten seconds and break the bound of five.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "neither waited out its ten seconds";
}

TEST(WaitForUI, IsBoundedByTheRequestDeadline) {
    ServiceHarness harness;
    std::string session = beginSession(harness);
    auto started = std::chrono::steady_clock::now();
    // The wait asks for 10,000 ms but the request's deadline is 300 ms away, and the shorter one
    // decides. The caller gets a normal result with timedOut set, not a deadlineExceeded error.
    ipc::BrokerResponse response = harness.service().handle(makeRequest(
        waitFor(session, WaitPredicateKind::elementAppears, std::nullopt, "Never", 10'000), std::string(ServiceHarness::kToken),
        harness.clock().now() + 300ms));
    ASSERT_TRUE(response.result);
    EXPECT_TRUE(std::get<ipc::UIWaitResultDTO>(*response.result).timedOut);
    // Two seconds leave room for a slow machine and still lie far below the ten that were asked
    // for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace vantora::testsupport
