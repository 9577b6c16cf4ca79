#include "Shared/IPC/BrokerModels.hpp"

#include <charconv>

namespace vantora::ipc {

Json toJson(const PermissionsStatusDTO& r) {
    return ObjectWriter()
        .field("screen_capture", r.screenCapture)
        .field("accessibility", r.accessibility)
        .field("vantora_running", r.vantoraRunning)
        .field("broker_protocol_version", r.brokerProtocolVersion)
        .take();
}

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

template <>
WireResult<PermissionsStatusDTO> fromJson<PermissionsStatusDTO>(const Json& json) {
    PermissionsStatusDTO r;
    ObjectReader in(json);
    in.required("screen_capture", r.screenCapture)
        .required("accessibility", r.accessibility)
        .required("vantora_running", r.vantoraRunning)
        .required("broker_protocol_version", r.brokerProtocolVersion);
    return in.finish(std::move(r));
}

Json toJson(const ApplicationSummaryDTO& r) {
    return ObjectWriter()
        .field("id", r.id)
        .field("application_name", r.applicationName)
        .field("process_id", r.processID)
        .field("is_frontmost", r.isFrontmost)
        .field("window_count", r.windowCount)
        .take();
}

template <>
WireResult<ApplicationSummaryDTO> fromJson<ApplicationSummaryDTO>(const Json& json) {
    ApplicationSummaryDTO r;
    ObjectReader in(json);
    in.required("id", r.id)
        .required("application_name", r.applicationName)
        .required("process_id", r.processID)
        .required("is_frontmost", r.isFrontmost)
        .required("window_count", r.windowCount);
    return in.finish(std::move(r));
}

Json toJson(const WindowSummaryDTO& r) {
    return ObjectWriter()
        .field("id", r.id)
        .field("bundle_id", r.bundleIdentifier)
        .field("application_name", r.applicationName)
        .field("process_id", r.processID)
        .field("title", r.title)
        .field("is_on_screen", r.isOnScreen)
        .field("is_frontmost", r.isFrontmost)
        .take();
}

template <>
WireResult<WindowSummaryDTO> fromJson<WindowSummaryDTO>(const Json& json) {
    WindowSummaryDTO r;
    ObjectReader in(json);
    in.required("id", r.id)
        .required("bundle_id", r.bundleIdentifier)
        .required("application_name", r.applicationName)
        .required("process_id", r.processID)
        .required("title", r.title)
        .required("is_on_screen", r.isOnScreen)
        .required("is_frontmost", r.isFrontmost);
    return in.finish(std::move(r));
}

Json toJson(const ListApplicationsRequest& r) {
    return ObjectWriter().optional("query", r.query).field("limit", r.limit).optional("cursor", r.cursor).take();
}

template <>
WireResult<ListApplicationsRequest> fromJson<ListApplicationsRequest>(const Json& json) {
    ListApplicationsRequest r;
    ObjectReader in(json);
    in.optional("query", r.query).required("limit", r.limit).optional("cursor", r.cursor);
    return in.finish(std::move(r));
}

Json toJson(const ListApplicationsResult& r) {
    return ObjectWriter().field("applications", r.applications).optional("next_cursor", r.nextCursor).take();
}

template <>
WireResult<ListApplicationsResult> fromJson<ListApplicationsResult>(const Json& json) {
    ListApplicationsResult r;
    ObjectReader in(json);
    in.required("applications", r.applications).optional("next_cursor", r.nextCursor);
    return in.finish(std::move(r));
}

Json toJson(const ListWindowsRequest& r) {
    return ObjectWriter()
        .field("bundleIdentifier", r.bundleIdentifier)
        .field("limit", r.limit)
        .optional("cursor", r.cursor)
        .take();
}

template <>
WireResult<ListWindowsRequest> fromJson<ListWindowsRequest>(const Json& json) {
    ListWindowsRequest r;
    ObjectReader in(json);
    in.required("bundleIdentifier", r.bundleIdentifier).required("limit", r.limit).optional("cursor", r.cursor);
    return in.finish(std::move(r));
}

Json toJson(const ListWindowsResult& r) {
    return ObjectWriter().field("windows", r.windows).optional("next_cursor", r.nextCursor).take();
}

template <>
WireResult<ListWindowsResult> fromJson<ListWindowsResult>(const Json& json) {
    ListWindowsResult r;
    ObjectReader in(json);
    in.required("windows", r.windows).optional("next_cursor", r.nextCursor);
    return in.finish(std::move(r));
}

}  // namespace vantora::ipc
