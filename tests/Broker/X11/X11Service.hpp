// The broker's service over the X11 desktop of the test session, built as the
// broker builds it.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Broker/BrokerService.hpp"
#include "Broker/Configuration.hpp"
#include "Broker/X11/X11Desktop.hpp"

namespace vantora::broker::x11 {

// Failure to reach the desktop becomes an exception with the backend's own error text, so a test
// stops there with the reason instead of going on without a desktop.
inline std::shared_ptr<DesktopBackend> x11Backend(const BrokerConfiguration& configuration) {
    auto backend = makeX11Desktop({configuration, {}});
    if (!backend) throw std::runtime_error(backend.error());
    return std::move(*backend);
}

// Model, control words and harmless controls come from the one configuration, so they agree with a
// backend made from it. Options not set here keep their defaults.
inline BrokerServiceOptions x11ServiceOptions(const BrokerConfiguration& configuration, const std::filesystem::path& artifactRoot,
                                              std::string sessionToken) {
    BrokerServiceOptions options;
    options.desktop = initialModel(configuration);
    options.artifactRoot = artifactRoot;
    options.sessionToken = std::move(sessionToken);
    options.destructiveControlWords = configuration.destructiveControlWords;
    options.harmlessControls = configuration.harmlessControls;
    return options;
}

}  // namespace vantora::broker::x11
