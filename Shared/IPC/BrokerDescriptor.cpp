#include "Shared/IPC/BrokerDescriptor.hpp"

namespace vantora::ipc {

namespace {

bool readInternetDateTime(const Json& json, TimePoint& out, const WirePath& path, WireError& error) {
    std::string text;
    if (!wire::readValue(json, text, path, error)) return false;
    auto time = parseInternetDateTime(text);
    if (!time) {
        error = wire::failure(path, "expected internet date-time text");
        return false;
    }
    out = *time;
    return true;
}

}  // namespace

Json toJson(const BrokerDescriptor& r) {
    return ObjectWriter()
        .field("protocol_version", r.protocolVersion)
        .field("socket_path", r.socketPath)
        .field("gui_pid", r.guiPID)
        .json("expires_at", formatInternetDateTime(r.expiresAt))
        .field("session_token", r.sessionToken)
        .take();
}

template <>
WireResult<BrokerDescriptor> fromJson<BrokerDescriptor>(const Json& json) {
    BrokerDescriptor r;
    ObjectReader in(json);
    in.required("protocol_version", r.protocolVersion)
        .required("socket_path", r.socketPath)
        .required("gui_pid", r.guiPID)
        .required("expires_at", r.expiresAt, readInternetDateTime)
        .required("session_token", r.sessionToken);
    return in.finish(std::move(r));
}

}  // namespace vantora::ipc
