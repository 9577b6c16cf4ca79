// The user's say over the broker on a real desktop, from
// $XDG_CONFIG_HOME/Vantora/broker.json (else ~/.config/Vantora/broker.json).
// JSON, since everything else the broker reads and writes is JSON. Without the
// file the defaults are the safe ones: no application for documentation
// sessions or launches, secure fields always redacted.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Broker/ControlPolicy.hpp"
#include "Broker/Desktop.hpp"
#include "Shared/IPC/CaptureModels.hpp"

namespace vantora::broker {

// A region to cover in every capture of an application's windows, optionally
// only in windows whose title contains the given text.
struct ConfiguredRegion {
    std::string application;
    std::optional<std::string> windowTitle;
    PixelRect rect;  // window pixels
    bool operator==(const ConfiguredRegion&) const = default;
};

struct BrokerConfiguration {
    std::vector<std::string> documentationApplications;  // bundle identifiers sessions may target
    std::vector<std::string> launchableApplications;  // bundle identifiers sessions may launch
    // A capture is redacted at least this strictly, whatever it asks for.
    ipc::IPCRedactionPolicy minimumRedactionPolicy = ipc::IPCRedactionPolicy::required;
    std::vector<std::string> redactedWindowTitles;  // a window whose title contains one is covered whole
    std::vector<ConfiguredRegion> redactedRegions;
    std::optional<std::chrono::seconds> retention;
    // Added to the built-in vocabulary of deeds (ControlPolicy.hpp), which
    // always applies: a desktop in another language needs its own words here.
    std::vector<std::string> destructiveControlWords;
    std::vector<HarmlessControl> harmlessControls;
    bool operator==(const BrokerConfiguration&) const = default;
};

std::filesystem::path defaultConfigurationPath();

// A missing file gives the defaults; anything else that is not a valid
// configuration is an error that names the file and the fault.
std::expected<BrokerConfiguration, std::string> loadConfiguration(const std::filesystem::path& path);
std::expected<BrokerConfiguration, std::string> parseConfiguration(std::string_view text);

// "36h": a positive whole number with s, m, h or d.
std::optional<std::chrono::seconds> parseDuration(std::string_view text);

// The stricter of two policies: none < suggest < required.
ipc::IPCRedactionPolicy stricterPolicy(ipc::IPCRedactionPolicy a, ipc::IPCRedactionPolicy b);

}  // namespace vantora::broker
