#include "Shared/IPC/BrokerModels.hpp"

#include <charconv>

namespace vantora::ipc {

void appendJsonText(std::string& out, const PermissionsStatusDTO& r) {
    // The tree's key order; the enums' raw values need no escaping. Room for
    // the longest at once.
    out.reserve(out.size() + 160);
    out += R"({"accessibility":")";
    out += rawValue(r.accessibility);
    out += R"(","broker_protocol_version":)";
    char digits[8];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, r.brokerProtocolVersion).ptr);
    out += R"(,"screen_capture":")";
    out += rawValue(r.screenCapture);
    out += R"(","vantora_running":)";
    out += r.vantoraRunning ? "true}" : "false}";
}

}  // namespace vantora::ipc
