#include "Broker/X11/ApplicationIdentity.hpp"

#include <algorithm>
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

std::string readBounded(const fs::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// Name and StartupWMClass of the [Desktop Entry] group; nullopt for a file
// that is not an application or is marked as deleted.
std::optional<DesktopEntry> parseEntry(const fs::path& path, std::string id) {
    std::string text = readBounded(path, kDesktopFileLimit);
    DesktopEntry entry{std::move(id), {}, {}, path.lexically_normal()};
    bool inMain = false, hidden = false, application = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with('[')) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain) continue;
        auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (key == "Name") entry.name = value;
        else if (key == "StartupWMClass") entry.startupWMClass = value;
        else if (key == "Hidden") hidden = value == "true";
        else if (key == "Type") application = value == "Application";
    }
    if (hidden || !application) return std::nullopt;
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

std::vector<fs::path> DesktopEntries::xdgDataDirectories() {
    std::vector<fs::path> out;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home && *home == '/') out.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user && *user == '/') out.emplace_back(fs::path(user) / ".local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string_view list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    while (!list.empty()) {
        std::size_t colon = list.find(':');
        std::string_view one = list.substr(0, colon);
        if (one.starts_with('/')) out.emplace_back(one);
        list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    }
    return out;
}

void DesktopEntries::update(std::chrono::steady_clock::duration interval) {
    auto now = std::chrono::steady_clock::now();
    if (checked_ && now - *checked_ < interval) return;
    checked_ = now;
    std::vector<fs::file_time_type> stamps;
    for (const fs::path& directory : directories_) {
        std::error_code error;
        stamps.push_back(fs::last_write_time(directory, error));
    }
    if (stamps == stamps_ && !entries_.empty()) return;
    stamps_ = std::move(stamps);
    scan();
}

void DesktopEntries::scan() {
    entries_.clear();
    byID_.clear();
    byWMClass_.clear();
    byPath_.clear();
    for (const fs::path& directory : directories_) {
        std::error_code error;
        fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error), end;
        for (; !error && it != end; it.increment(error)) {
            const fs::path& path = it->path();
            if (path.extension() != kDesktopSuffix || !it->is_regular_file(error)) continue;
            std::string id = path.lexically_relative(directory).string();
            std::ranges::replace(id, '/', '-');
            id = stripSuffix(std::move(id));
            if (byID_.contains(id)) continue;  // an earlier folder's file of the same id wins
            auto entry = parseEntry(path, id);
            if (!entry) continue;
            std::size_t index = entries_.size();
            entries_.push_back(std::move(*entry));
            byID_.emplace(id, index);
            byPath_.emplace(entries_[index].file, index);
            if (!entries_[index].startupWMClass.empty()) byWMClass_.emplace(entries_[index].startupWMClass, index);
        }
    }
}

const DesktopEntry* DesktopEntries::byID(std::string_view id) const {
    auto it = byID_.find(id);
    return it == byID_.end() ? nullptr : &entries_[it->second];
}

const DesktopEntry* DesktopEntries::byPath(const fs::path& path) const {
    auto it = byPath_.find(path.lexically_normal());
    return it == byPath_.end() ? nullptr : &entries_[it->second];
}

const DesktopEntry* DesktopEntries::byWMClass(std::string_view wmClass) const {
    auto it = byWMClass_.find(wmClass);
    return it == byWMClass_.end() ? nullptr : &entries_[it->second];
}

ApplicationIdentity resolveIdentity(const IdentityClues& clues, const DesktopEntries& entries) {
    auto named = [&](std::string bundle, std::string fallbackName) {
        const DesktopEntry* entry = entries.byID(bundle);
        return ApplicationIdentity{std::move(bundle), entry && !entry->name.empty() ? entry->name : std::move(fallbackName)};
    };
    if (clues.launchedDesktopFile && !clues.launchedDesktopFile->empty()) {
        fs::path path(*clues.launchedDesktopFile);
        if (const DesktopEntry* entry = entries.byPath(path)) return {entry->id, entry->name.empty() ? entry->id : entry->name};
        std::string id = stripSuffix(path.filename().string());
        if (!id.empty()) return named(id, id);
    }
    for (const std::string* wmClass : {&clues.wmClassClass, &clues.wmClassInstance}) {
        if (wmClass->empty()) continue;
        if (const DesktopEntry* entry = entries.byWMClass(*wmClass)) return {entry->id, entry->name.empty() ? entry->id : entry->name};
    }
    std::string fallbackName = !clues.wmClassClass.empty() ? clues.wmClassClass : clues.executable;
    if (!clues.gtkApplicationID.empty()) return named(clues.gtkApplicationID, fallbackName);
    if (!clues.executable.empty()) return named(clues.executable, fallbackName);
    if (!clues.wmClassInstance.empty()) return named(clues.wmClassInstance, fallbackName);
    return {"unknown", "Unknown"};
}

std::string readableText(std::string_view bytes, bool latin1) {
    if (!latin1 && isValidUTF8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char byte : bytes) {
        auto code = static_cast<unsigned char>(byte);
        if (code < 0x80) {
            out.push_back(byte);
        } else {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

IdentityClues processClues(std::int32_t processID) {
    IdentityClues clues;
    if (processID <= 0) return clues;
    fs::path proc = fs::path("/proc") / std::to_string(processID);
    std::string environment = readBounded(proc / "environ", kEnvironmentLimit);
    constexpr std::string_view kLaunched = "GIO_LAUNCHED_DESKTOP_FILE=";
    for (std::size_t at = 0; at < environment.size();) {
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
        std::string comm = readBounded(proc / "comm", 64);
        while (!comm.empty() && comm.back() == '\n') comm.pop_back();
        clues.executable = comm;
    }
    return clues;
}

}  // namespace vantora::broker::x11
