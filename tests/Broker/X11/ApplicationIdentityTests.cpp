// Which application a window belongs to: the order of the clues and what the
// desktop files say.
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Broker/X11/ApplicationIdentity.hpp"

namespace vantora::broker::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks which application identity a set of window and process clues resolves to, against desktop
// files written into a pair of throwaway data folders, a user's and the system's. The fixture
// rebuilds both folders before each of its tests and removes them afterwards. A test that needs
// more files writes them before it calls entries(), or scans an earlier DesktopEntries again with
// update(). The tests of claims, text decoding and process clues use none of these folders and
// stand apart from the fixture.
class ApplicationIdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid keeps test processes that run at the same time out of each other's folders.
        root_ = fs::temp_directory_path() / ("vantora-identity-" + std::to_string(::getpid()));
        user_ = root_ / "home";
        system_ = root_ / "usr";
        // Files left by a run that ended before TearDown, under a pid since reused, would
        // otherwise be scanned as entries of this test.
        fs::remove_all(root_);
        // The two Notes files differ in both name and window class, so a result tells which of
        // them was read.
        write(user_ / "applications/org.example.Notes.desktop",
              "[Desktop Entry]\nType=Application\nName=Notes\nStartupWMClass=notes-window\n");
        // A user's file hides the system's of the same id.
        write(system_ / "applications/org.example.Notes.desktop",
              "[Desktop Entry]\nType=Application\nName=System Notes\nStartupWMClass=system-notes\n");
        // Has no StartupWMClass, so it is found by its path alone; the subfolder becomes part of
        // the id, vendor/paint.desktop giving vendor-paint.
        write(system_ / "applications/vendor/paint.desktop", "[Desktop Entry]\nType=Application\nName=Paint\n");
        // Carries a matching window class on purpose: only Hidden=true keeps it from being found.
        write(system_ / "applications/gone.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\nStartupWMClass=gone\n");
        // The action's group comes first and has a Name of its own, and the real Name has spaces
        // around its equals sign. The cases expect "Tool", so keys count only within [Desktop
        // Entry] and are trimmed.
        write(system_ / "applications/org.example.Tool.desktop",
              "[Desktop Action new]\nName=Not this\n[Desktop Entry]\nName = Tool\nType=Application\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    void write(const fs::path& path, const std::string& text) {
        // An output stream creates no folders: without this the open would fail silently and the
        // test would run without its file.
        fs::create_directories(path.parent_path());
        // The unnamed stream is closed at the end of the statement, so the text is in the file
        // before a scan that follows.
        std::ofstream(path) << text;
    }
    DesktopEntries entries() {
        // The order is the precedence: for an id in both folders the user's file decides.
        DesktopEntries out({user_, system_});
        out.update(0s);
        return out;
    }

    fs::path root_, user_, system_;
};

TEST_F(ApplicationIdentityTest, CluesCountInOrder) {
    DesktopEntries scanned = entries();
    struct Case {
        const char* what;
        // Filled in the order launched desktop file, WM_CLASS instance, WM_CLASS class, GTK
        // application id, executable.
        IdentityClues clues;
        ApplicationIdentity expected;
    };
    const std::string paint = (system_ / "applications/vendor/paint.desktop").string();
    // Most rows also carry weaker clues that would give another answer. In the first,
    // "notes-window" alone would resolve to Notes, yet the launched file wins; in the hidden one
    // the id falls back to the executable, "gone-bin", while the name comes from the class,
    // "Gone".
    const Case cases[] = {
        {"a GIO launch names its desktop file, subfolders joined", {paint, "notes-window", "x", "org.example.Notes", "notes"}, {"vendor-paint", "Paint"}},
        {"a launched file outside the data folders still gives its id", {"/opt/x/org.example.Tool.desktop", "", "", "", "tool"}, {"org.example.Tool", "Tool"}},
        {"StartupWMClass matches the class", {std::nullopt, "inst", "notes-window", "org.example.Other", "notes"}, {"org.example.Notes", "Notes"}},
        {"StartupWMClass matches the instance", {std::nullopt, "notes-window", "Notes", "", "notes"}, {"org.example.Notes", "Notes"}},
        {"the system's shadowed file is not matched", {std::nullopt, "system-notes", "", "", "sn"}, {"sn", "sn"}},
        {"a hidden file is not matched", {std::nullopt, "gone", "Gone", "", "gone-bin"}, {"gone-bin", "Gone"}},
        {"the GTK application id, named by its desktop file", {std::nullopt, "t", "T", "org.example.Tool", "tool"}, {"org.example.Tool", "Tool"}},
        {"the GTK application id without a desktop file", {std::nullopt, "fx", "Fx", "org.example.Fx", "fx"}, {"org.example.Fx", "Fx"}},
        {"the executable last", {std::nullopt, "", "", "", "xterm"}, {"xterm", "xterm"}},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveIdentity(c.clues, scanned), c.expected) << c.what;
}

TEST_F(ApplicationIdentityTest, ANewDesktopFileIsSeenOnTheNextScan) {
    DesktopEntries scanned = entries();
    IdentityClues clues{std::nullopt, "late", "Late", "", "late-bin"};
    // With no file to match the class "Late", the id falls through to the executable.
    EXPECT_EQ(resolveIdentity(clues, scanned).bundleIdentifier, "late-bin");
    write(system_ / "applications/org.example.Late.desktop", "[Desktop Entry]\nType=Application\nName=Late\nStartupWMClass=Late\n");
    // The same object is scanned again, so what it held from the first scan must give way to the
    // new file.
    scanned.update(0s);
    EXPECT_EQ(resolveIdentity(clues, scanned), (ApplicationIdentity{"org.example.Late", "Late"}));
}

TEST_F(ApplicationIdentityTest, TheFirstFileOfAnIdDecidesEvenWhenItHidesTheId) {
    // A user's hidden entry, or one that is no application, removes the system's of the same id.
    write(user_ / "applications/org.example.Hidden.desktop", "[Desktop Entry]\nType=Application\nName=Mine\nHidden=true\n");
    write(system_ / "applications/org.example.Hidden.desktop",
          "[Desktop Entry]\nType=Application\nName=System\nExec=hidden-bin\nStartupWMClass=hidden-class\n");
    // A Link is no application, but it still takes up its id, so the system's entry below stays
    // out of sight.
    write(user_ / "applications/org.example.Link.desktop", "[Desktop Entry]\nType=Link\nName=Link\nURL=https://example.org\n");
    write(system_ / "applications/org.example.Link.desktop", "[Desktop Entry]\nType=Application\nName=System Link\nExec=link-bin\n");
    DesktopEntries scanned = entries();
    for (const char* id : {"org.example.Hidden", "org.example.Link"}) EXPECT_EQ(scanned.byID(id), nullptr) << id;
    // The shadowed file must not come back through the lookups by window class or by program
    // either.
    EXPECT_EQ(scanned.byWMClass("hidden-class"), nullptr);
    EXPECT_EQ(scanned.byProgram("hidden-bin"), nullptr);
    EXPECT_EQ(scanned.byProgram("link-bin"), nullptr);
    // Shows that the scan did find entries; otherwise the null results above would also come from
    // an empty one.
    ASSERT_NE(scanned.byID("org.example.Notes"), nullptr);
    EXPECT_EQ(scanned.byID("org.example.Notes")->name, "Notes");
}

TEST_F(ApplicationIdentityTest, AnIdWithoutADesktopFileIsNamedAfterTheFileADesktopWouldMatch) {
    write(system_ / "applications/mousepad.desktop", "[Desktop Entry]\nType=Application\nName=Mousepad Editor\nExec=mousepad %F\n");
    write(system_ / "applications/org.example.Writer.desktop",
          "[Desktop Entry]\nType=Application\nName=Writer\nExec=env -i GDK_BACKEND=x11 \"/opt/Writer App/writer-bin\" %U\n");
    write(system_ / "applications/sheets.desktop", "[Desktop Entry]\nType=Application\nName=Sheets\nExec=sheets-bin\n");
    DesktopEntries scanned = entries();
    struct Case {
        const char* what;
        IdentityClues clues;
        ApplicationIdentity expected;
    };
    // The id stays the GTK application id, or the executable without one; only the display name is
    // borrowed from a desktop file found by another route. "python3" matches no file, so Sheets is
    // found there by the instance.
    const Case cases[] = {
        {"the file is named after the executable", {std::nullopt, "mousepad", "Mousepad", "org.xfce.mousepad", "mousepad"},
         {"org.xfce.mousepad", "Mousepad Editor"}},
        {"its Exec runs the executable, past env and quotes", {std::nullopt, "writer", "Writer-bin", "org.example.WriterApp", "writer-bin"},
         {"org.example.WriterApp", "Writer"}},
        {"the file is named after the WM_CLASS instance", {std::nullopt, "sheets", "Sheets", "org.example.SheetsApp", "python3"},
         {"org.example.SheetsApp", "Sheets"}},
        {"the executable's own id", {std::nullopt, "", "", "", "sheets-bin"}, {"sheets-bin", "Sheets"}},
        {"nothing matches: the WM_CLASS class", {std::nullopt, "fx", "Fx", "org.example.Fx", "fx"}, {"org.example.Fx", "Fx"}},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveIdentity(c.clues, scanned), c.expected) << c.what;

    const DesktopEntry* writer = scanned.byID("org.example.Writer");
    ASSERT_NE(writer, nullptr);
    // The program of the Exec line is compared by its last path part, "writer-bin", after env, its
    // option and its assignment are skipped.
    EXPECT_TRUE(runsEntry({std::nullopt, "", "", "", "writer-bin"}, *writer));
    EXPECT_TRUE(runsEntry({writer->file.string(), "", "", "", "python3"}, *writer)) << "launched from it";
    EXPECT_FALSE(runsEntry({std::nullopt, "writer-bin", "Writer-bin", "org.example.Writer", "impostor"}, *writer)) << "X properties prove nothing";
}

TEST(ClaimArbiter, AProcessTiedToTheDesktopFileElseTheFirstClaimantHoldsAnIdentity) {
    // One arbiter serves all the calls below, since it remembers holders between them. A claim is
    // a pid, a mark that tells a reused pid apart, the identity and whether the process is tied to
    // the desktop file; the answers come back in the order of the claims.
    ClaimArbiter arbiter;
    // Tied beats first; claims of other identities do not interfere.
    EXPECT_EQ(arbiter.settle({{20, "s20", "org.a", false}, {10, "s10", "org.a", true}, {30, "s30", "org.b", false}}),
              (std::vector<bool>{false, true, true}));
    // Without a tie the first claimant holds it, and keeps it when another comes before it in the list.
    EXPECT_EQ(arbiter.settle({{40, "s40", "org.c", false}, {41, "s41", "org.c", false}, {40, "s40", "org.c", false}}),
              (std::vector<bool>{true, false, true}));
    // Process 41 now stands first, but 40 was given org.c in the call before and keeps it.
    EXPECT_EQ(arbiter.settle({{41, "s41", "org.c", false}, {40, "s40", "org.c", false}}), (std::vector<bool>{false, true}));
    // A reused pid is another process: the holder is gone, the first claimant now holds it.
    EXPECT_EQ(arbiter.settle({{41, "s41", "org.c", false}, {40, "new", "org.c", false}}), (std::vector<bool>{true, false}));
    // A window whose process is unknown holds nothing a known process claims.
    EXPECT_EQ(arbiter.settle({{0, "", "org.d", false}, {50, "s50", "org.d", false}}), (std::vector<bool>{false, true}));
}

TEST(ReadableText, IsAlwaysUTF8) {
    // The single byte E9 is é in Latin-1 and not valid UTF-8 by itself; the flag says that the
    // text is Latin-1.
    EXPECT_EQ(readableText("Caf\xE9", true), "Caf\u00E9");  // a STRING property
    EXPECT_EQ(readableText("Caf\u00E9", false), "Caf\u00E9");
    EXPECT_EQ(readableText("bad \xFF\xFE", false), "bad \u00FF\u00FE");  // not UTF-8: read as Latin-1
    EXPECT_EQ(readableText("plain", true), "plain");
}

TEST(ProcessClues, ReadsTheLaunchedDesktopFileAndTheExecutable) {
    IdentityClues self = processClues(::getpid());
    EXPECT_EQ(self.executable, fs::read_symlink("/proc/self/exe").filename().string());
    // Usually unset in a test run, so the check compares presence both ways rather than expecting
    // a value.
    const char* launched = std::getenv("GIO_LAUNCHED_DESKTOP_FILE");
    EXPECT_EQ(self.launchedDesktopFile.has_value(), launched != nullptr);
    EXPECT_TRUE(processClues(0).executable.empty());
}

}  // namespace
}  // namespace vantora::broker::x11
