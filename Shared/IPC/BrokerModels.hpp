// Listing and permissions records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/IPC/WireCoding.hpp"
#include "Shared/IPC/WireEnum.hpp"

namespace vantora::ipc {

struct PermissionsStatusDTO {
    enum class ScreenCaptureStatus { granted, denied, restartRequired, unknown };
    enum class AccessibilityStatus { granted, denied, notRequired };

    ScreenCaptureStatus screenCapture{};
    AccessibilityStatus accessibility{};
    bool vantoraRunning = false;
    std::uint16_t brokerProtocolVersion = 0;
    bool operator==(const PermissionsStatusDTO&) const = default;
};

template <>
struct WireEnumTable<PermissionsStatusDTO::ScreenCaptureStatus> {
    using E = PermissionsStatusDTO::ScreenCaptureStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 4> entries{{
        {E::granted, "granted"}, {E::denied, "denied"}, {E::restartRequired, "restart_required"}, {E::unknown, "unknown"}}};
};

template <>
struct WireEnumTable<PermissionsStatusDTO::AccessibilityStatus> {
    using E = PermissionsStatusDTO::AccessibilityStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::granted, "granted"}, {E::denied, "denied"}, {E::notRequired, "not_required"}}};
};

struct ApplicationSummaryDTO {
    std::string id;
    std::string applicationName;
    std::int32_t processID = 0;
    bool isFrontmost = false;
    std::int64_t windowCount = 0;
    bool operator==(const ApplicationSummaryDTO&) const = default;
};

struct WindowSummaryDTO {
    std::uint32_t id = 0;
    std::string bundleIdentifier;
    std::string applicationName;
    std::int32_t processID = 0;
    std::string title;
    bool isOnScreen = false;
    bool isFrontmost = false;
    bool operator==(const WindowSummaryDTO&) const = default;
};

struct ListApplicationsRequest {
    std::optional<std::string> query;
    std::int64_t limit = 0;
    std::optional<std::string> cursor;
    bool operator==(const ListApplicationsRequest&) const = default;
};

struct ListApplicationsResult {
    std::vector<ApplicationSummaryDTO> applications;
    std::optional<std::string> nextCursor;
    bool operator==(const ListApplicationsResult&) const = default;
};

struct ListWindowsRequest {
    std::string bundleIdentifier;
    std::int64_t limit = 0;
    std::optional<std::string> cursor;
    bool operator==(const ListWindowsRequest&) const = default;
};

struct ListWindowsResult {
    std::vector<WindowSummaryDTO> windows;
    std::optional<std::string> nextCursor;
    bool operator==(const ListWindowsResult&) const = default;
};

Json toJson(const PermissionsStatusDTO&);
// toJson's compact text, byte for byte, appended without a tree: the record
// of the most frequent call.
void appendJsonText(std::string& out, const PermissionsStatusDTO&);
Json toJson(const ApplicationSummaryDTO&);
Json toJson(const WindowSummaryDTO&);
Json toJson(const ListApplicationsRequest&);
Json toJson(const ListApplicationsResult&);
Json toJson(const ListWindowsRequest&);
Json toJson(const ListWindowsResult&);

// Strict readers (rules in WireCoding.hpp).
template <>
WireResult<PermissionsStatusDTO> fromJson<PermissionsStatusDTO>(const Json& json);
template <>
WireResult<ApplicationSummaryDTO> fromJson<ApplicationSummaryDTO>(const Json& json);
template <>
WireResult<WindowSummaryDTO> fromJson<WindowSummaryDTO>(const Json& json);
template <>
WireResult<ListApplicationsRequest> fromJson<ListApplicationsRequest>(const Json& json);
template <>
WireResult<ListApplicationsResult> fromJson<ListApplicationsResult>(const Json& json);
template <>
WireResult<ListWindowsRequest> fromJson<ListWindowsRequest>(const Json& json);
template <>
WireResult<ListWindowsResult> fromJson<ListWindowsResult>(const Json& json);

}  // namespace vantora::ipc
