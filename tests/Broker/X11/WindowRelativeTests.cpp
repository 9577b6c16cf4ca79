// Toolkits that place in their window (GTK 4): what such a tree shows and
// where its frames go on the screen, without a bus or a display. The places
// are GTK 4.8's own, as measured under the test session.
#include <gtest/gtest.h>

#include "Broker/X11/TreeReading.hpp"
#include "Broker/X11/WindowRelative.hpp"

namespace vantora::broker::x11 {
namespace {

// Packs the states into one mask, state number n as bit n. The one is widened to 64 bits before
// the shift, since shifting a 32-bit value by 32 or more is undefined. An empty list gives 0.
std::uint64_t states(std::initializer_list<AtspiStateType> set) {
    std::uint64_t out = 0;
    for (AtspiStateType state : set) out |= std::uint64_t(1) << unsigned(state);
    return out;
}

// An item counts as a component exactly when it is given a place, so passing std::nullopt makes a
// node without geometry, as a stack's pages are.
Item item(std::string path, std::string parent, AtspiRole role, std::uint64_t states, std::optional<Extents> inWindow, std::string name = {}) {
    Item out;
    out.path = std::move(path);
    out.parent = std::move(parent);
    out.role = role;
    out.states = states;
    out.inWindow = inWindow;
    if (inWindow) out.interfaces = kComponent;
    out.name = std::move(name);
    return out;
}

std::optional<ipc::AXFrameDTO> frame(double x, double y, double width, double height) { return ipc::AXFrameDTO{x, y, width, height}; }

TEST(WindowRelative, TheToolkitSaysWhetherItPlacesInItsWindow) {
    // The major version has to be compared as a number: as text "10.0" sorts before "4" and would
    // be refused. The name must match as a whole, so "GTKX" fails, and an empty name or version
    // answers false.
    struct Case {
        const char *name, *version;
        bool inWindow;
    } cases[] = {
        {"GTK", "4.8.3", true}, {"GTK", "4.14.2", true},  {"gtk", "3.24.38", false}, {"Qt", "5.15.8", false},
        {"GTK", "", false},     {"", "4.8.3", false},     {"GTKX", "4.8", false},     {"GTK", "10.0", true},
    };
    for (const Case& c : cases) EXPECT_EQ(placesInWindow(c.name, c.version), c.inWindow) << c.name << " " << c.version;
}

// GTK 4.8 as it answers: the windows SHOWING (a dialog not even that), the rest VISIBLE only.
std::vector<Item> gtk4Tree() {
    const std::string root = kRootPath;
    // SHOWING is left out here on purpose and added for the main window alone, so a test that
    // finds the button shown cannot owe it to that state.
    auto visible = states({ATSPI_STATE_VISIBLE, ATSPI_STATE_SENSITIVE});
    std::vector<Item> items{
        item(root, "", ATSPI_ROLE_APPLICATION, 0, std::nullopt),
        item("/w", root, ATSPI_ROLE_FRAME, visible | states({ATSPI_STATE_SHOWING}), Extents{0, 0, 640, 520}, "Main"),
        item("/w/button", "/w", ATSPI_ROLE_PUSH_BUTTON, visible, Extents{37, 285, 42, 24}, "Count"),
        item("/w/unrevealed", "/w", ATSPI_ROLE_LABEL, visible, Extents{0, 94, 0, 0}, "Unrevealed"),
        item("/w/beyond", "/w", ATSPI_ROLE_LABEL, visible, Extents{0, 530, 200, 16}, "Scrolled away"),
        item("/w/hidden", "/w", ATSPI_ROLE_LABEL, states({ATSPI_STATE_SENSITIVE}), Extents{10, 10, 50, 16}, "Not visible"),
        // A stack's pages are no components; the hidden one's content keeps the place it last had.
        item("/w/shownPage", "/w", ATSPI_ROLE_PANEL, visible, std::nullopt, "One"),
        item("/w/shownPage/button", "/w/shownPage", ATSPI_ROLE_PUSH_BUTTON, visible, Extents{17, 5, 166, 24}, "PageOneButton"),
        item("/w/hiddenPage", "/w", ATSPI_ROLE_PANEL, visible, std::nullopt, "Two"),
        item("/w/hiddenPage/button", "/w/hiddenPage", ATSPI_ROLE_PUSH_BUTTON, visible, Extents{17, 5, 166, 24}, "PageTwoButton"),
        item("/d", root, ATSPI_ROLE_DIALOG, visible | states({ATSPI_STATE_MODAL}), Extents{0, 0, 149, 50}, "Question"),
        item("/d/yes", "/d", ATSPI_ROLE_PUSH_BUTTON, visible, Extents{17, 21, 32, 24}, "Yes"),
    };
    // The two page buttons have the same states and the same extents. This mark is the one thing
    // about the buttons themselves that lets the test expect one shown and the other not.
    for (Item& each : items) {
        if (each.path == "/w/hiddenPage/button") each.drawn = false;
    }
    return items;
}

TEST(WindowRelative, WhatIsVisibleAndLaidOutInItsWindowIsShownWithItsPlaceThere) {
    // The last argument chooses the reading: true takes extents as places in the window and judges
    // by VISIBLE and layout, false relies on SHOWING.
    Built built = build(gtk4Tree(), BusApplication{nullptr, ":1.5"}, "app", true);
    const AXTree& tree = built.tree;
    // Elements are found by bus name, a space and the object path. The result of find is
    // dereferenced directly, so the path has to be one that gtk4Tree lists.
    auto shown = [&](const std::string& path) { return shownIn(tree, *tree.find(":1.5 " + path)); };
    EXPECT_TRUE(shown("/w"));
    EXPECT_TRUE(shown("/w/button"));
    EXPECT_TRUE(shown("/d")) << "a dialog is listed only while presented, SHOWING or not";
    EXPECT_TRUE(shown("/d/yes"));
    EXPECT_FALSE(shown("/w/unrevealed")) << "nothing of it is laid out";
    // The label starts at y 530 while its window is 520 high, so no part of it overlaps the window
    // although it has a size.
    EXPECT_FALSE(shown("/w/beyond")) << "it lies outside its window";
    EXPECT_FALSE(shown("/w/hidden"));
    EXPECT_TRUE(shown("/w/shownPage/button")) << "a page is judged by what is on it";
    EXPECT_FALSE(shown("/w/hiddenPage/button")) << "the toolkit does not draw it where it says it is";
    // After build the frame is still relative to the window; placeOnScreen is what turns it into a
    // screen position.
    EXPECT_EQ(tree.elements[*tree.find(":1.5 /w/button")].frame, frame(37, 285, 42, 24));

    // Read as a toolkit that marks what it shows, nothing below a window would be.
    Built asShowing = build(gtk4Tree(), BusApplication{nullptr, ":1.5"}, "app", false);
    EXPECT_FALSE(shownIn(asShowing.tree, *asShowing.tree.find(":1.5 /w/button")));
}

TEST(WindowRelative, ClientWindowsAreChosenByTitleElseTheOnlyOne) {
    // Two windows share a title and the hidden one comes first, so taking the first match would
    // give the wrong one. The flag after the rectangle says whether the window is shown.
    std::vector<ClientWindow> windows{{"Main", {0, 0, 10, 10}, false, {}}, {"Main", {5, 5, 10, 10}, true, {}}, {"Other", {}, true, {}}};
    EXPECT_EQ(clientWindowFor(windows, "Main"), &windows[1]) << "a shown one first";
    // With several windows and no matching title there is no answer. The fallback below holds for
    // a list of one, where the title no longer matters.
    EXPECT_EQ(clientWindowFor(windows, "Question"), nullptr);
    std::vector<ClientWindow> one{{"Renamed", {}, true, {}}};
    EXPECT_EQ(clientWindowFor(one, "Main"), &one[0]);
    EXPECT_EQ(clientWindowFor({}, "Main"), nullptr);
}

// Without a declared inset, the margin is half of what the client window has beyond the toolkit's
// size: (300 - 290) / 2 = 5 across and (200 - 190) / 2 = 5 down.
TEST(WindowRelative, TheToolkitsWindowStartsWhereItsDecorationsEnd) {
    ClientWindow plain{"Main", {810, 447, 300, 200}, true, {}};
    EXPECT_EQ(contentInset(plain, 300, 200), (Inset{0, 0}));
    ClientWindow decorated{"Main", {810, 440, 300, 200}, true, {}};
    EXPECT_EQ(contentInset(decorated, 290, 190), (Inset{5, 5})) << "GTK's own margin, even without a compositor";
    ClientWindow declared{"Main", {810, 440, 300, 200}, true, Inset{12, 9}};
    // Halving would give 12 and 15 here, so the expected 9 shows that a declared inset goes before
    // the computed one.
    EXPECT_EQ(contentInset(declared, 276, 170), (Inset{12, 9}));
    EXPECT_EQ(inClientPixels({17, 51, 256, 134}, Inset{5, 5}), (ScreenRect{22, 56, 256, 134}));
    // The window's origin and the inset are both added: 810 + 5 + 17 = 832 and 440 + 5 + 51 = 496.
    // The size stays as it is.
    EXPECT_EQ(onScreen({17, 51, 256, 134}, decorated, Inset{5, 5}), (ScreenRect{832, 496, 256, 134}));
}

TEST(WindowRelative, FramesGoOnTheScreenThroughTheirWindowsAndAMinimisedWindowHidesItsContent) {
    // placeOnScreen changes the tree it is given, so each half of the test builds its own.
    auto tree = [] { return build(gtk4Tree(), BusApplication{nullptr, ":1.5"}, "app", true).tree; };
    auto frameOf = [](const AXTree& t, const std::string& path) { return t.elements[*t.find(":1.5 " + path)].frame; };

    AXTree placed = tree();
    // Both client windows are as large as the toolkit's, so the inset is 0 and the origin alone is
    // added: the button goes to 640 + 37 = 677 and 287 + 285 = 572.
    placeOnScreen(placed, {{"Main", {640, 287, 640, 520}, true, {}}, {"Question", {885, 522, 149, 50}, true, {}}});
    EXPECT_EQ(frameOf(placed, "/w"), frame(640, 287, 640, 520));
    EXPECT_EQ(frameOf(placed, "/w/button"), frame(677, 572, 42, 24));
    EXPECT_EQ(frameOf(placed, "/d/yes"), frame(902, 543, 32, 24));
    EXPECT_TRUE(shownIn(placed, *placed.find(":1.5 /w/button")));

    AXTree unplaced = tree();
    // The second window is needed: with "Main" alone in the list, the dialog would fall back to it
    // as the only window and get a frame from the wrong place.
    placeOnScreen(unplaced, {{"Main", {640, 287, 640, 520}, false, {}}, {"Elsewhere", {}, true, {}}});
    EXPECT_FALSE(shownIn(unplaced, *unplaced.find(":1.5 /w/button"))) << "its window is minimised";
    EXPECT_EQ(frameOf(unplaced, "/d/yes"), std::nullopt) << "no client window shows the dialog: no frame rather than a wrong one";
}

}  // namespace
}  // namespace vantora::broker::x11
