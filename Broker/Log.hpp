// The broker's log: lines of "vantora-broker: " and what happened, on
// standard error, where the GUI application and the tests read them.
#pragma once

#include "Support/Logging.hpp"

namespace vantora::broker {

// Writes every level: what the broker says is chosen where it says it.
const logging::Logger& brokerLog();

}  // namespace vantora::broker
