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

inline BrokerServiceOptions x11ServiceOptions(const BrokerConfiguration& configuration, const std::filesystem::path& artifactRoot,
                                              std::string sessionToken) {
    BrokerServiceOptions options;
    options.desktop = initialModel(configuration);
    options.artifactRoot = artifactRoot;
    options.sessionToken = std::move(sessionToken);
    auto backend = makeX11Desktop({configuration, {}});
    if (!backend) throw std::runtime_error(backend.error());
    options.backend = std::move(*backend);
    return options;
}

}  // namespace vantora::broker::x11
