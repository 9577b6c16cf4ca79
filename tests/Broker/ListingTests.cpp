// Status and listing operations on the sample desktop.
#include <gtest/gtest.h>

#include "tests/common/BrokerHarness.hpp"

namespace vantora::testsupport {
namespace {

using ipc::BrokerErrorCode;

// Reduces summaries to their identifiers and keeps the order, so comparisons also check the
// sorting.
std::vector<std::string> ids(const std::vector<ipc::ApplicationSummaryDTO>& apps) {
    std::vector<std::string> out;
    for (const auto& app : apps) out.push_back(app.id);
    return out;
}

TEST(BrokerStatus, PingPermissionsAndCancel) {
    broker::Fixture fixture = sampleFixture();
    // Set before the harness is built from the fixture. The value differs from "granted", so the
    // status below must come from the desktop and not from a constant.
    fixture.desktop.screenCapture = ipc::PermissionsStatusDTO::ScreenCaptureStatus::restartRequired;
    ServiceHarness harness(fixture);
    harness.success<ipc::PongResult>(ipc::PingOperation{});
    harness.success<ipc::CancelAcknowledgedResult>(ipc::CancelOperation{UUID::random()});
    auto status = harness.success<ipc::PermissionsStatusDTO>(ipc::PermissionsStatusOperation{});
    EXPECT_EQ(status, (ipc::PermissionsStatusDTO{ipc::PermissionsStatusDTO::ScreenCaptureStatus::restartRequired,
                                                 ipc::PermissionsStatusDTO::AccessibilityStatus::granted, true, 1}));
}

// The query is matched without regard to case against the name and the bundle identifier. An
// absent query and an empty one both list the three running applications.
TEST(BrokerListing, ApplicationsAreRunningOnesFilteredByQuery) {
    ServiceHarness harness;
    struct Case {
        std::optional<std::string> query;
        std::vector<std::string> expected;
    } cases[] = {
        {std::nullopt, {"com.example.ledger", "com.example.console", "com.example.clock"}},
        {"", {"com.example.ledger", "com.example.console", "com.example.clock"}},
        {"LEDG", {"com.example.ledger"}},        // name, any case
        {"example.con", {"com.example.console"}},  // bundle identifier
        {"sketch", {}},                          // not running
        {"nothing like it", {}},
    };
    for (const Case& c : cases) {
        auto result = harness.success<ipc::ListApplicationsResult>(ipc::ListApplicationsRequest{c.query, 10, std::nullopt});
        EXPECT_EQ(ids(result.applications), c.expected) << c.query.value_or("(none)");
        // At most three applications match and the limit is 10, so there is no next page to point
        // to.
        EXPECT_FALSE(result.nextCursor);
    }
    auto all = harness.success<ipc::ListApplicationsResult>(ipc::ListApplicationsRequest{"ledger", 10, std::nullopt});
    ASSERT_EQ(all.applications.size(), 1u);
    EXPECT_EQ(all.applications[0], (ipc::ApplicationSummaryDTO{"com.example.ledger", "Ledger", 4101, true, 2}));
}

// Follows the cursors as a client would and checks that the pages join up without gaps or repeats.
TEST(BrokerListing, CursorsWalkEveryPageOnce) {
    ServiceHarness harness;
    std::vector<std::string> seen;
    std::optional<std::string> cursor;
    int pages = 0;
    do {
        auto page = harness.success<ipc::ListApplicationsResult>(ipc::ListApplicationsRequest{std::nullopt, 2, cursor});
        // Copies the page's identifiers before the cursor moves on.
        for (auto& id : ids(page.applications)) seen.push_back(id);
        cursor = page.nextCursor;
        // The count also bounds the loop: a cursor that did not advance would stop at 10 pages and
        // fail the check below instead of running for ever.
        ++pages;
    } while (cursor && pages < 10);
    // Three applications at two per page make 2 + 1. The short last page carries no cursor, so no
    // empty third page is fetched.
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"com.example.ledger", "com.example.console", "com.example.clock"}));
}

// A cursor is bound to the query, the operation and the broker that issued it. Each case breaks
// one of these ties or passes a limit outside 1 to 100.
TEST(BrokerListing, RefusesBadLimitsAndCursorsThatAreNotItsOwn) {
    ServiceHarness harness;
    // "e" occurs in the identifiers of the running applications, so a limit of 1 leaves more to
    // list and yields a cursor.
    auto firstPage = harness.success<ipc::ListApplicationsResult>(ipc::ListApplicationsRequest{"e", 1, std::nullopt});
    ASSERT_TRUE(firstPage.nextCursor);
    std::string cursor = *firstPage.nextCursor;
    std::string altered = cursor;
    // Picks a letter that differs from the present one, so the cursor is sure to change.
    altered[2] = altered[2] == 'A' ? 'B' : 'A';
    // A second broker with the same desktop. Its cursor answers the same query and limit, so only
    // its origin can be the reason to refuse it.
    ServiceHarness otherProcess;
    auto foreign = otherProcess.success<ipc::ListApplicationsResult>(ipc::ListApplicationsRequest{"e", 1, std::nullopt}).nextCursor;

    struct Case {
        std::string name;
        ipc::BrokerOperation operation;
    } cases[] = {
        {"limit 0", ipc::ListApplicationsRequest{std::nullopt, 0, std::nullopt}},
        {"limit 101", ipc::ListApplicationsRequest{std::nullopt, 101, std::nullopt}},
        {"window limit -1", ipc::ListWindowsRequest{"com.example.ledger", -1, std::nullopt}},
        {"garbage cursor", ipc::ListApplicationsRequest{"e", 1, "page-2"}},
        {"altered cursor", ipc::ListApplicationsRequest{"e", 1, altered}},
        {"cursor of another query", ipc::ListApplicationsRequest{"ex", 1, cursor}},
        {"cursor of another broker", ipc::ListApplicationsRequest{"e", 1, foreign}},
        {"application cursor for windows", ipc::ListWindowsRequest{"com.example.ledger", 1, cursor}},
    };
    // failure returns an optional code, which is empty on success; an accepted request therefore
    // fails this comparison too.
    for (const Case& c : cases) EXPECT_EQ(harness.failure(c.operation), BrokerErrorCode::invalidArgument) << c.name;
    // The genuine cursor still works after all that.
    EXPECT_FALSE(harness.failure(ipc::ListApplicationsRequest{"e", 1, cursor}));
}

// Windows of one application are listed if they are on screen, in front-to-back order, and can be
// paged like applications.
TEST(BrokerListing, WindowsAreOnScreenOnesFrontFirst) {
    ServiceHarness harness;
    auto ledger = harness.success<ipc::ListWindowsResult>(ipc::ListWindowsRequest{"com.example.ledger", 10, std::nullopt});
    ASSERT_EQ(ledger.windows.size(), 2u) << "the preferences window is off screen";
    EXPECT_EQ(ledger.windows[0], (ipc::WindowSummaryDTO{101, "com.example.ledger", "Ledger", 4101, "Ledger — Accounts", true, true}));
    EXPECT_EQ(ledger.windows[1].id, 102u);
    // One window of the frontmost application is the frontmost one; those behind it are not.
    EXPECT_FALSE(ledger.windows[1].isFrontmost);

    // A limit of 1 splits the two console windows over two pages, which tests window cursors along
    // the way.
    auto console = harness.success<ipc::ListWindowsResult>(ipc::ListWindowsRequest{"com.example.console", 1, std::nullopt});
    ASSERT_EQ(console.windows.size(), 1u);
    EXPECT_FALSE(console.windows[0].isFrontmost) << "its application is not frontmost";
    auto rest = harness.success<ipc::ListWindowsResult>(ipc::ListWindowsRequest{"com.example.console", 1, console.nextCursor});
    ASSERT_EQ(rest.windows.size(), 1u);
    EXPECT_EQ(rest.windows[0].id, 302u);
    EXPECT_FALSE(rest.nextCursor);

    // The first application is running and the second is not. Both are known, so having no window
    // to list is an empty success, unlike the unknown identifier below.
    for (std::string empty : {"com.example.clock", "com.example.sketchpad"}) {
        auto none = harness.success<ipc::ListWindowsResult>(ipc::ListWindowsRequest{empty, 10, std::nullopt});
        EXPECT_TRUE(none.windows.empty()) << empty;
    }
    EXPECT_EQ(harness.failure(ipc::ListWindowsRequest{"com.example.unknown", 10, std::nullopt}), BrokerErrorCode::applicationNotFound);
}

}  // namespace
}  // namespace vantora::testsupport
