#include "Broker/Log.hpp"

#include <memory>

namespace vantora::broker {

// A handler of its own rather than the process's installed one: the broker's
// lines keep their layout in a process that also logs for the helper. Never
// destroyed, so that threads still running at exit can write.
const logging::Logger& brokerLog() {
    static const auto* log =
        new logging::Logger("vantora-broker", std::make_shared<logging::BareLineLogHandler>(logging::Level::trace));
    return *log;
}

}  // namespace vantora::broker
