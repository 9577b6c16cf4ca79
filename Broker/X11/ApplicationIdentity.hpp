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
};

// The desktop files of $XDG_DATA_HOME and $XDG_DATA_DIRS, the first of each id winning.
class DesktopEntries {
public:
    explicit DesktopEntries(std::vector<std::filesystem::path> dataDirectories);
    static std::vector<std::filesystem::path> xdgDataDirectories();

    // Scans again when a folder changed since the last scan, at most once per interval.
    void update(std::chrono::steady_clock::duration interval);

    const DesktopEntry* byID(std::string_view id) const;
    const DesktopEntry* byPath(const std::filesystem::path& path) const;
    const DesktopEntry* byWMClass(std::string_view wmClass) const;

private:
    void scan();
    std::vector<std::filesystem::path> directories_;
    std::vector<std::filesystem::file_time_type> stamps_;
    std::optional<std::chrono::steady_clock::time_point> checked_;
    std::vector<DesktopEntry> entries_;
    std::map<std::string, std::size_t, std::less<>> byID_, byWMClass_;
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
ApplicationIdentity resolveIdentity(const IdentityClues& clues, const DesktopEntries& entries);

// Text from X properties, desktop files or file names as valid UTF-8 for the
// wire: Latin-1 (the STRING type) converted, and any other text that is not
// UTF-8 read as Latin-1 rather than refused.
std::string readableText(std::string_view bytes, bool latin1);

// GIO_LAUNCHED_DESKTOP_FILE and the executable's name, read from /proc.
IdentityClues processClues(std::int32_t processID);

}  // namespace vantora::broker::x11
