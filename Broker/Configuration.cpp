#include "Broker/Configuration.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/FileDescriptor.hpp"
#include "Support/JsonText.hpp"

namespace vantora::broker {

namespace {

using Json = nlohmann::json;

// A hand-written file of lists; anything near this size is not one.
constexpr std::size_t kMaxConfigurationBytes = 256 * 1024;

struct ConfigurationError {
    std::string message;
};

std::vector<std::string> stringList(const Json& value, std::string_view key) {
    if (!value.is_array()) throw ConfigurationError{std::string(key) + " must be a list of strings"};
    std::vector<std::string> out;
    for (const Json& item : value) {
        if (!item.is_string() || item.get_ref<const std::string&>().empty()) {
            throw ConfigurationError{std::string(key) + " must be a list of non-empty strings"};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::int64_t pixelField(const Json& region, std::string_view key, std::int64_t minimum) {
    auto it = region.find(key);
    if (it == region.end() || !it->is_number_integer() || it->get<std::int64_t>() < minimum ||
        it->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()) {
        throw ConfigurationError{"redactedRegions: " + std::string(key) + " must be a whole number of at least " + std::to_string(minimum)};
    }
    return it->get<std::int64_t>();
}

ConfiguredRegion region(const Json& value) {
    static const std::set<std::string, std::less<>> kKeys = {"application", "windowTitle", "x", "y", "width", "height"};
    if (!value.is_object()) throw ConfigurationError{"redactedRegions must be a list of objects"};
    for (const auto& [key, _] : value.items()) {
        if (!kKeys.contains(key)) throw ConfigurationError{"redactedRegions: unknown key \"" + key + "\""};
    }
    ConfiguredRegion out;
    auto application = value.find("application");
    if (application == value.end() || !application->is_string() || application->get_ref<const std::string&>().empty()) {
        throw ConfigurationError{"redactedRegions: application must be a non-empty string"};
    }
    out.application = application->get<std::string>();
    if (auto title = value.find("windowTitle"); title != value.end()) {
        if (!title->is_string()) throw ConfigurationError{"redactedRegions: windowTitle must be a string"};
        out.windowTitle = title->get<std::string>();
    }
    out.rect = {pixelField(value, "x", 0), pixelField(value, "y", 0), pixelField(value, "width", 1), pixelField(value, "height", 1)};
    return out;
}

HarmlessControl harmlessControl(const Json& value) {
    static const std::set<std::string, std::less<>> kKeys = {"application", "name"};
    if (!value.is_object()) throw ConfigurationError{"harmlessControls must be a list of objects"};
    for (const auto& [key, _] : value.items()) {
        if (!kKeys.contains(key)) throw ConfigurationError{"harmlessControls: unknown key \"" + key + "\""};
    }
    auto text = [&](std::string_view key) {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
            throw ConfigurationError{"harmlessControls: " + std::string(key) + " must be a non-empty string"};
        }
        return it->get<std::string>();
    };
    return {text("application"), text("name")};
}

BrokerConfiguration read(const Json& json) {
    if (!json.is_object()) throw ConfigurationError{"the file must hold one JSON object"};
    BrokerConfiguration configuration;
    for (const auto& [key, value] : json.items()) {
        if (key == "documentationApplications") configuration.documentationApplications = stringList(value, key);
        else if (key == "launchableApplications") configuration.launchableApplications = stringList(value, key);
        else if (key == "redactedWindowTitles") configuration.redactedWindowTitles = stringList(value, key);
        else if (key == "minimumRedactionPolicy") {
            auto policy = value.is_string() ? ipc::enumFromRaw<ipc::IPCRedactionPolicy>(value.get<std::string>()) : std::nullopt;
            if (!policy) throw ConfigurationError{"minimumRedactionPolicy must be \"none\", \"suggest\" or \"required\""};
            configuration.minimumRedactionPolicy = *policy;
        } else if (key == "redactedRegions") {
            if (!value.is_array()) throw ConfigurationError{"redactedRegions must be a list of objects"};
            for (const Json& item : value) configuration.redactedRegions.push_back(region(item));
        } else if (key == "destructiveControlWords") {
            configuration.destructiveControlWords = stringList(value, key);
        } else if (key == "harmlessControls") {
            if (!value.is_array()) throw ConfigurationError{"harmlessControls must be a list of objects"};
            for (const Json& item : value) configuration.harmlessControls.push_back(harmlessControl(item));
        } else if (key == "retention") {
            auto retention = value.is_string() ? parseDuration(value.get<std::string>()) : std::nullopt;
            if (!retention) throw ConfigurationError{"retention must be a duration such as \"36h\" or \"7d\""};
            configuration.retention = retention;
        } else {
            throw ConfigurationError{"unknown key \"" + key + "\""};
        }
    }
    return configuration;
}

// nlohmann keeps the last of two equal keys, so an appended key would quietly
// override one above it (a lowered redaction floor): such a file is refused.
// The first repeated key, with the top-level key it is under, if any.
std::optional<std::string> duplicateKey(std::string_view text) {
    struct Object {
        std::set<std::string, std::less<>> keys;
        std::string lastKey;
    };
    std::vector<Object> open;
    std::optional<std::string> found;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (found) return true;
        if (event == Json::parse_event_t::object_start) open.emplace_back();
        else if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
        else if (event == Json::parse_event_t::key && !open.empty()) {
            const std::string& key = parsed.get_ref<const std::string&>();
            if (!open.back().keys.insert(key).second) {
                found = "duplicate key \"" + key + "\"";
                if (open.size() > 1) *found += " in " + open.front().lastKey;
            }
            open.back().lastKey = key;
        }
        return true;
    };
    Json parsed = Json::parse(text, watch, /*allow_exceptions=*/false);
    return parsed.is_discarded() ? std::nullopt : found;
}

}  // namespace

std::filesystem::path defaultConfigurationPath() {
    // The XDG rule: a relative value is invalid and ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        return std::filesystem::path(config) / "Vantora" / "broker.json";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config" / "Vantora" / "broker.json";
}

std::expected<BrokerConfiguration, std::string> parseConfiguration(std::string_view text) {
    Json json = parseJsonText(text);
    if (json.is_discarded()) return std::unexpected("not valid JSON");
    if (auto key = duplicateKey(text)) return std::unexpected(*key);
    try {
        return read(json);
    } catch (const ConfigurationError& error) {
        return std::unexpected(error.message);
    }
}

std::expected<BrokerConfiguration, std::string> loadConfiguration(const std::filesystem::path& path) {
    auto fail = [&](const std::string& fault) {
        return std::unexpected("the configuration " + path.string() + " cannot be used: " + fault);
    };
    // Non-blocking, so that a FIFO in its place cannot hold the start.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT) return BrokerConfiguration{};
        return fail(std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(status.st_mode)) return fail("not a regular file");
    if (std::size_t(status.st_size) > kMaxConfigurationBytes) return fail("larger than " + std::to_string(kMaxConfigurationBytes) + " bytes");
    std::string text(std::size_t(status.st_size), '\0');
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::read(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;
        done += std::size_t(n);
    }
    text.resize(done);
    auto configuration = parseConfiguration(text);
    if (!configuration) return fail(configuration.error());
    return configuration;
}

std::optional<std::chrono::seconds> parseDuration(std::string_view text) {
    static constexpr std::pair<char, std::chrono::seconds::rep> kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
    if (text.size() < 2) return std::nullopt;
    std::chrono::seconds::rep count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 1, count);
    if (error != std::errc() || end != text.data() + text.size() - 1 || count <= 0) return std::nullopt;
    for (auto [unit, seconds] : kUnits) {
        if (text.back() != unit) continue;
        if (count > std::numeric_limits<std::int32_t>::max() / seconds) return std::nullopt;  // centuries are not a retention
        return std::chrono::seconds(count * seconds);
    }
    return std::nullopt;
}

ipc::IPCRedactionPolicy stricterPolicy(ipc::IPCRedactionPolicy a, ipc::IPCRedactionPolicy b) {
    auto rank = [](ipc::IPCRedactionPolicy policy) {
        switch (policy) {
            case ipc::IPCRedactionPolicy::none: return 0;
            case ipc::IPCRedactionPolicy::suggest: return 1;
            case ipc::IPCRedactionPolicy::required: return 2;
        }
        return 2;
    };
    return rank(a) >= rank(b) ? a : b;
}

}  // namespace vantora::broker
