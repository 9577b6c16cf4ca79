// Which application an X11 window belongs to, as a stable identity: the same
// application gets the same bundle identifier whichever of its processes or
// windows is seen, and whatever id the X server gave the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantora::broker::x11 {

struct DesktopEntry {
    std::string id;  // "org.example.App" for org.example.App.desktop; subfolders joined with '-'
    std::string name;
    std::string startupWMClass;
    std::filesystem::path file;  // where it was found, for launching it
    std::string tryExec;  // as written: a program that must be installed for the entry to count
    std::vector<std::string> programs;  // file names of Exec's program and of TryExec, for telling its processes
    bool dbusActivatable = false;
};

// The desktop files of $XDG_DATA_HOME and $XDG_DATA_DIRS. The first file of an
// id decides: one that is hidden, or not an application, removes the id.
class DesktopEntries {
public:
    explicit DesktopEntries(std::vector<std::filesystem::path> dataDirectories);
    static std::vector<std::filesystem::path> xdgDataDirectories();

    // Scans again when a folder changed since the last scan, at most once per interval.
    void update(std::chrono::steady_clock::duration interval);

    const DesktopEntry* byID(std::string_view id) const;
    const DesktopEntry* byPath(const std::filesystem::path& path) const;
    const DesktopEntry* byWMClass(std::string_view wmClass) const;
    // The first entry whose Exec runs a program of this file name.
    const DesktopEntry* byProgram(std::string_view program) const;

private:
    void scan();
    std::vector<std::filesystem::path> directories_;
    std::vector<std::filesystem::file_time_type> stamps_;
    std::optional<std::chrono::steady_clock::time_point> checked_;
    std::vector<DesktopEntry> entries_;
    std::map<std::string, std::size_t, std::less<>> byID_, byWMClass_, byProgram_;
    std::map<std::filesystem::path, std::size_t> byPath_;
};

// What a window and its process say about their application.
struct IdentityClues {
    std::optional<std::string> launchedDesktopFile;  // GIO_LAUNCHED_DESKTOP_FILE of the process
    std::string wmClassInstance, wmClassClass;
    std::string gtkApplicationID;
    std::string executable;  // file name of the process's executable
};

struct ApplicationIdentity {
    std::string bundleIdentifier;
    std::string name;
    bool operator==(const ApplicationIdentity&) const = default;
};

// In this order: a GIO launch's desktop file, a desktop file whose
// StartupWMClass matches WM_CLASS, the GTK application id, the executable.
// Where the id has no desktop file of its own, the name is that of the
// desktop file a desktop would match: named after the executable or the
// WM_CLASS instance, or running the executable.
ApplicationIdentity resolveIdentity(const IdentityClues& clues, const DesktopEntries& entries);

// The identity and whether it rests on X properties (WM_CLASS,
// _GTK_APPLICATION_ID), which any X client can set on its windows.
struct ResolvedIdentity {
    ApplicationIdentity identity;
    bool claimed = false;
};
ResolvedIdentity resolveClaimedIdentity(const IdentityClues& clues, const DesktopEntries& entries);

// Whether the process's executable or its launch ties it to the entry.
bool runsEntry(const IdentityClues& process, const DesktopEntry& entry);

// Which processes may carry an identity that only X properties give. A
// process tied to the application's desktop file may; where none is, the
// first process that claimed the identity holds it while it keeps claiming.
class ClaimArbiter {
public:
    struct Claim {
        std::int32_t processID = 0;  // 0: a window whose process is not known
        std::string processStart;  // tells a reused process id apart
        std::string bundleIdentifier;
        bool tied = false;  // runsEntry for the bundle's desktop file
    };
    // One verdict per claim, in the order of the claims (a refresh's windows, oldest first).
    std::vector<bool> settle(const std::vector<Claim>& claims);

private:
    std::map<std::string, std::pair<std::int32_t, std::string>, std::less<>> holders_;
};

// Text from X properties, desktop files or file names as valid UTF-8 for the
// wire: Latin-1 (the STRING type) converted, and any other text that is not
// UTF-8 read as Latin-1 rather than refused.
std::string readableText(std::string_view bytes, bool latin1);

// GIO_LAUNCHED_DESKTOP_FILE and the executable's name, read from /proc.
IdentityClues processClues(std::int32_t processID);

}  // namespace vantora::broker::x11
