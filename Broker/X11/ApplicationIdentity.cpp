/*
 * Works out which application an X11 window belongs to by setting clues from its process and
 * window properties against the installed desktop entries. An index of those entries is rebuilt by
 * scanning the data directories, and its lookups find nothing until update() has run a first scan.
 * Resolution tries the clues in a fixed order and yields an identifier, a display name and a flag
 * for identifiers that rest on what the window says of itself. A separate arbiter decides which
 * process may hold an identifier that several claim, and remembers the holders from one call to
 * the next.
 */
#include "Broker/X11/ApplicationIdentity.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <unistd.h>

#include "Support/TextLength.hpp"

namespace vantora::broker::x11 {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kDesktopFileLimit = 256 * 1024;
constexpr std::size_t kEnvironmentLimit = 1024 * 1024;
constexpr std::string_view kDesktopSuffix = ".desktop";

// Returns at most limit bytes and silently drops the rest. A file that can't be opened gives the
// same empty string as an empty one. The buffer is sized from the limit and cut to what was read,
// because files under /proc report a size of zero.
std::string readBounded(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The program an Exec line runs: its first word, unquoted, past an `env` with
// its assignments and options.
std::string execProgram(std::string_view exec) {
    // Each call takes one word off the front of exec, so repeated calls walk along the line.
    // Quotes may open in mid-word, and a backslash escapes only inside them. An exhausted line
    // gives an empty word.
    auto word = [&]() {
        std::string out;
        while (!exec.empty() && exec.front() == ' ') exec.remove_prefix(1);
        bool quoted = false;
        while (!exec.empty() && (quoted || exec.front() != ' ')) {
            char c = exec.front();
            exec.remove_prefix(1);
            if (c == '"') quoted = !quoted;
            else if (c == '\\' && quoted && !exec.empty()) {
                out.push_back(exec.front());
                exec.remove_prefix(1);
            } else out.push_back(c);
        }
        return out;
    };
    std::string program = word();
    if (fs::path(program).filename() == "env") {
        // With `env A=1 -i "/opt/my app/run" %U` this skips A=1 and -i and stops at /opt/my
        // app/run. The empty word at the end of the line also stops it, so a bare `env` yields no
        // program.
        do program = word();
        while (!program.empty() && (program.find('=') != std::string::npos || program.starts_with('-')));
    }
    return program;
}

// The [Desktop Entry] group; nullopt for a file that is not an application or
// is marked as deleted.
std::optional<DesktopEntry> parseEntry(const fs::path& path, std::string id) {
    // The line, key and value views below point into this text, so it has to stay unchanged until
    // parsing is over.
    std::string text = readBounded(path, kDesktopFileLimit);
    DesktopEntry entry;
    entry.id = std::move(id);
    // Stored in normal form because byPath and runsEntry compare against normalized paths.
    entry.file = path.lexically_normal();
    std::string exec;
    bool inMain = false, hidden = false, application = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[')) {
            // Any other group header switches reading off again, which keeps the Name and Exec of
            // action groups from overwriting those of the application.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        // Keys must match exactly, so a translated `Name[de]` is ignored and the plain name is
        // used. If a key is repeated, the last value wins.
        if (key == "Name") entry.name = value;
        else if (key == "StartupWMClass") entry.startupWMClass = value;
        else if (key == "Hidden") hidden = value == "true";
        else if (key == "Type") application = value == "Application";
        else if (key == "Exec") exec = value;
        else if (key == "TryExec") entry.tryExec = value;
        else if (key == "DBusActivatable") entry.dbusActivatable = value == "true";
    }
    // Decided only after the whole file is read, since Type and Hidden may stand anywhere in the
    // group. A file without a Type is rejected too.
    if (hidden || !application) return std::nullopt;
    // Only base names are kept, to be comparable with the executable name from processClues.
    // `Exec=/usr/bin/foo %U` with `TryExec=foo` gives the single program foo.
    for (const std::string& program : {execProgram(exec), entry.tryExec}) {
        std::string name = fs::path(program).filename().string();
        if (!name.empty() && std::ranges::find(entry.programs, name) == entry.programs.end()) entry.programs.push_back(name);
    }
    return entry;
}

std::string stripSuffix(std::string id) {
    if (id.ends_with(kDesktopSuffix)) id.resize(id.size() - kDesktopSuffix.size());
    return id;
}

}  // namespace

DesktopEntries::DesktopEntries(std::vector<fs::path> dataDirectories) {
    for (fs::path& directory : dataDirectories) directories_.push_back(std::move(directory) / "applications");
}

// The order is precedence: scan() lets the first file of an id win, so the user's directory must
// come before the system ones.
std::vector<fs::path> DesktopEntries::xdgDataDirectories() {
    std::vector<fs::path> out;
    const char* home = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset and falls through to HOME.
    if (home && *home == '/') out.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user == '/') out.emplace_back(fs::path(user) / ".local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        std::size_t colon = list.find(':');
        std::string_view one = list.substr(0, colon);
        // Empty and relative parts are dropped: "/a:b::/c" gives /a and /c.
        if (one.starts_with('/')) out.emplace_back(one);
        list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    }
    return out;
}

// Does nothing if called again within the interval, which runs from the last check and not from
// the last scan. A rescan clears the entries, so pointers obtained from the lookups must not be
// kept across this call.
void DesktopEntries::update(std::chrono::steady_clock::duration interval) {
    auto now = std::chrono::steady_clock::now();
    if (checked_ && now - *checked_ < interval) return;
    checked_ = now;
    std::vector<fs::file_time_type> stamps;
    for (const fs::path& directory : directories_) {
        std::error_code error;
        // A missing directory yields the fixed error value instead of throwing, so the stamps
        // differ once it appears.
        stamps.push_back(fs::last_write_time(directory, error));
    }
    // An empty index is scanned again even if no stamp has changed.
    if (stamps == stamps_ && !entries_.empty()) return;
    stamps_ = std::move(stamps);
    scan();
}

void DesktopEntries::scan() {
    entries_.clear();
    byID_.clear();
    byWMClass_.clear();
    byProgram_.clear();
    byPath_.clear();
    // Kept apart from byID_ because it also holds ids whose file gave no entry; those must still
    // block files of the same id in later directories.
    std::set<std::string, std::less<>> taken;
    for (const fs::path& directory : directories_) {
        std::error_code error;
        fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error), end;
        for (; !error && it != end; it.increment(error)) {
            const fs::path& path = it->path();
            if (path.extension() != kDesktopSuffix || !it->is_regular_file(error)) continue;
            // The id comes from the path below the directory: kde/foo.desktop becomes kde-foo.
            std::string id = path.lexically_relative(directory).string();
            std::ranges::replace(id, '/', '-');
            id = stripSuffix(std::move(id));
            // The first file of an id decides, also where it hides the id.
            if (!taken.insert(id).second) continue;
            auto entry = parseEntry(path, id);
            if (!entry) continue;
            // The lookup tables store positions, which remain right while entries_ grows.
            std::size_t index = entries_.size();
            entries_.push_back(std::move(*entry));
            byID_.emplace(id, index);
            byPath_.emplace(entries_[index].file, index);
            if (!entries_[index].startupWMClass.empty()) byWMClass_.emplace(entries_[index].startupWMClass, index);
            for (const std::string& program : entries_[index].programs) byProgram_.emplace(program, index);
        }
    }
}

const DesktopEntry* DesktopEntries::byID(std::string_view id) const {
    auto it = byID_.find(id);
    return it == byID_.end() ? nullptr : &entries_[it->second];
}

// Normalization is purely textual, so a symbolic link to an indexed file is not recognized.
const DesktopEntry* DesktopEntries::byPath(const fs::path& path) const {
    auto it = byPath_.find(path.lexically_normal());
    return it == byPath_.end() ? nullptr : &entries_[it->second];
}

const DesktopEntry* DesktopEntries::byWMClass(std::string_view wmClass) const {
    auto it = byWMClass_.find(wmClass);
    return it == byWMClass_.end() ? nullptr : &entries_[it->second];
}

const DesktopEntry* DesktopEntries::byProgram(std::string_view program) const {
    auto it = byProgram_.find(program);
    return it == byProgram_.end() ? nullptr : &entries_[it->second];
}

namespace {

// The desktop file a desktop shows for a window whose own id has none.
const DesktopEntry* matchedEntry(const IdentityClues& clues, const DesktopEntries& entries) {
    std::string lowerClass = clues.wmClassClass;
    // Taking unsigned char matters: std::tolower is undefined for negative values, which bytes
    // above 0x7F can be in a plain char.
    std::ranges::transform(lowerClass, lowerClass.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const std::string* id : {&clues.executable, &clues.wmClassInstance, static_cast<const std::string*>(&lowerClass)}) {
        if (id->empty()) continue;
        if (const DesktopEntry* entry = entries.byID(*id)) return entry;
    }
    return clues.executable.empty() ? nullptr : entries.byProgram(clues.executable);
}

}  // namespace

// The launched desktop file comes first, then a StartupWMClass match, the GTK id, the executable
// and the instance. The claimed flag is true exactly where the identifier was picked through a
// window property, and false where it came from the process or nothing was known.
ResolvedIdentity resolveClaimedIdentity(const IdentityClues& clues, const DesktopEntries& entries) {
    // Keeps bundle as the identifier even when the name is borrowed from another entry. For
    // executable foo-bin, class Foo and an entry foo named "Foo Editor", the result is foo-bin
    // with the name "Foo Editor". If no entry has a name, fallbackName is used.
    auto named = [&](std::string bundle, std::string fallbackName, bool claimed) {
        const DesktopEntry* entry = entries.byID(bundle);
        if (!entry || entry->name.empty()) entry = matchedEntry(clues, entries);
        return ResolvedIdentity{{std::move(bundle), entry && !entry->name.empty() ? entry->name : std::move(fallbackName)}, claimed};
    };
    if (clues.launchedDesktopFile && !clues.launchedDesktopFile->empty()) {
        fs::path path(*clues.launchedDesktopFile);
        if (const DesktopEntry* entry = entries.byPath(path)) return {{entry->id, entry->name.empty() ? entry->id : entry->name}, false};
        // The file isn't indexed, so its bare name serves as id; subdirectories can't be folded in
        // here as scan() does.
        std::string id = stripSuffix(path.filename().string());
        if (!id.empty()) return named(id, id, false);
    }
    for (const std::string* wmClass : {&clues.wmClassClass, &clues.wmClassInstance}) {
        if (wmClass->empty()) continue;
        if (const DesktopEntry* entry = entries.byWMClass(*wmClass)) return {{entry->id, entry->name.empty() ? entry->id : entry->name}, true};
    }
    std::string fallbackName = !clues.wmClassClass.empty() ? clues.wmClassClass : clues.executable;
    if (!clues.gtkApplicationID.empty()) return named(clues.gtkApplicationID, fallbackName, true);
    if (!clues.executable.empty()) return named(clues.executable, fallbackName, false);
    if (!clues.wmClassInstance.empty()) return named(clues.wmClassInstance, fallbackName, true);
    return {{"unknown", "Unknown"}, false};
}

ApplicationIdentity resolveIdentity(const IdentityClues& clues, const DesktopEntries& entries) {
    return resolveClaimedIdentity(clues, entries).identity;
}

// Looks only at what the process itself shows, never at the window class or GTK id. The id
// comparison also accepts a desktop file of the same name from another directory.
bool runsEntry(const IdentityClues& process, const DesktopEntry& entry) {
    if (!process.executable.empty() && std::ranges::find(entry.programs, process.executable) != entry.programs.end()) return true;
    if (!process.launchedDesktopFile || process.launchedDesktopFile->empty()) return false;
    fs::path launched = fs::path(*process.launchedDesktopFile).lexically_normal();
    return launched == entry.file || stripSuffix(launched.filename().string()) == entry.id;
}

// Returns one verdict per claim, in the order given. Within a bundle, tied claims beat all others;
// without any, a single process wins and all its windows with it.
std::vector<bool> ClaimArbiter::settle(const std::vector<Claim>& claims) {
    std::vector<bool> verdicts(claims.size(), false);
    // The keys view strings inside claims, which outlive this map.
    std::map<std::string_view, std::vector<std::size_t>> byBundle;
    for (std::size_t i = 0; i < claims.size(); ++i) byBundle[claims[i].bundleIdentifier].push_back(i);
    // Built afresh, so a bundle nobody claims in this call loses its remembered holder. The old
    // map is replaced only after the loop, which still reads it.
    decltype(holders_) holders;
    for (const auto& [bundle, indices] : byBundle) {
        auto tied = std::ranges::find_if(indices, [&](std::size_t i) { return claims[i].tied; });
        if (tied != indices.end()) {
            for (std::size_t i : indices) verdicts[i] = claims[i].tied;
            // The first tied process becomes the holder, so it keeps the bundle in a later call
            // where it claims untied and no one else is tied.
            holders.emplace(bundle, std::pair{claims[*tied].processID, claims[*tied].processStart});
            continue;
        }
        // The start value is compared as well because the system reuses process ids.
        auto sameProcess = [&](std::size_t i, const std::pair<std::int32_t, std::string>& holder) {
            return claims[i].processID == holder.first && claims[i].processStart == holder.second;
        };
        std::optional<std::pair<std::int32_t, std::string>> holder;
        // The previous holder keeps the bundle while it still claims it: if process 100 holds it
        // and the claims come from 200 and 100, the verdicts are false and true.
        if (auto old = holders_.find(bundle); old != holders_.end() &&
                                              std::ranges::any_of(indices, [&](std::size_t i) { return sameProcess(i, old->second); })) {
            holder = old->second;
        } else {
            // A window of a known process before one whose process is unknown.
            auto first = std::ranges::find_if(indices, [&](std::size_t i) { return claims[i].processID > 0; });
            std::size_t chosen = first != indices.end() ? *first : indices.front();
            holder = std::pair{claims[chosen].processID, claims[chosen].processStart};
        }
        for (std::size_t i : indices) verdicts[i] = sameProcess(i, *holder);
        holders.emplace(bundle, *holder);
    }
    holders_ = std::move(holders);
    return verdicts;
}

// Valid UTF-8 passes through unchanged unless latin1 is set. Otherwise each byte is read as a
// Latin-1 character, so bytes that are no valid UTF-8 still give valid text.
std::string readableText(std::string_view bytes, bool latin1) {
    if (!latin1 && isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        auto code = static_cast<unsigned char>(byte);
        if (code < 0x80) {
            out.push_back(byte);
        } else {
            // Code points 0x80 to 0xFF take two bytes in UTF-8: 0xE9 becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

// Fills in only the launched file and the executable; the window properties are left empty. A
// process that has gone or can't be read leaves clues empty instead of failing.
IdentityClues processClues(std::int32_t processID) {
    IdentityClues clues;
    if (processID <= 0) return clues;
    fs::path proc = fs::path("/proc") / std::to_string(processID);
    std::string environment = readBounded(proc / "environ", kEnvironmentLimit);
    // The trailing equals sign keeps longer variable names with the same beginning from matching.
    constexpr std::string_view kLaunched = "GIO_LAUNCHED_DESKTOP_FILE=";
    for (std::size_t at = 0; at < environment.size();) {
        // Entries in environ are separated by NUL bytes, and the last one may lack its terminator
        // if the read was cut off.
        std::size_t end = environment.find('\0', at);
        if (end == std::string::npos) end = environment.size();
        std::string_view variable(environment.data() + at, end - at);
        if (variable.starts_with(kLaunched)) clues.launchedDesktopFile = std::string(variable.substr(kLaunched.size()));
        at = end + 1;
    }
    std::error_code error;
    fs::path executable = fs::read_symlink(proc / "exe", error);
    if (!error) {
        std::string name = executable.filename().string();
        // A replaced binary reads as "name (deleted)".
        if (name.ends_with(" (deleted)")) name.resize(name.size() - 10);
        clues.executable = name;
    } else {
        // The exe link is unreadable for many processes of other users, while comm usually can be
        // read. The kernel cuts comm to 15 characters, so a long program name arrives shortened.
        std::string comm = readBounded(proc / "comm", 64);
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        clues.executable = comm;
    }
    return clues;
}

}  // namespace vantora::broker::x11
