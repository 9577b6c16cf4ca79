// Listing and permissions records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/IPC/WireCoding.hpp"
#include "Shared/IPC/WireEnum.hpp"

namespace vantora::ipc {

// Result alternative of kind permissionsStatus. The operation of that name has its own table, so
// the readers of the two unions do not mix them up.
struct PermissionsStatusDTO {
    enum class ScreenCaptureStatus { granted, denied, restartRequired, unknown };
    enum class AccessibilityStatus { granted, denied, notRequired };

    // Both states start at their first enumerator, so a fresh record says granted for each; code
    // that fills one must assign both, even when it could learn nothing.
    ScreenCaptureStatus screenCapture{};
    AccessibilityStatus accessibility{};
    bool vantoraRunning = false;
    std::uint16_t brokerProtocolVersion = 0;
    bool operator==(const PermissionsStatusDTO&) const = default;
};

// Stands after the struct, whose members it points to. The wire name is a separate string, so
// renaming a member leaves the wire text alone, while changing the string breaks peers that use
// the old one.
template <>
struct WireFields<PermissionsStatusDTO> {
    static constexpr auto list = std::tuple{
        wire::field("screen_capture", &PermissionsStatusDTO::screenCapture),
        wire::field("accessibility", &PermissionsStatusDTO::accessibility),
        wire::field("vantora_running", &PermissionsStatusDTO::vantoraRunning),
        wire::field("broker_protocol_version", &PermissionsStatusDTO::brokerProtocolVersion)};
};

// Must be declared before any code instantiates the table for this enum, as the language demands
// of a specialisation.
template <>
struct WireEnumTable<PermissionsStatusDTO::ScreenCaptureStatus> {
    using E = PermissionsStatusDTO::ScreenCaptureStatus;
    // The count is written by hand: a new enumerator needs its own row and a 5 here.
    // restartRequired travels as "restart_required", the same text as the error code of that name.
    static constexpr std::array<std::pair<E, std::string_view>, 4> entries{{
        {E::granted, "granted"}, {E::denied, "denied"}, {E::restartRequired, "restart_required"}, {E::unknown, "unknown"}}};
};

template <>
struct WireEnumTable<PermissionsStatusDTO::AccessibilityStatus> {
    using E = PermissionsStatusDTO::AccessibilityStatus;
    // No row for unknown, so that text names a screen capture state but no accessibility state.
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::granted, "granted"}, {E::denied, "denied"}, {E::notRequired, "not_required"}}};
};

// The id here is text, while the id of a WindowSummaryDTO is a number and its application stands
// under bundle_id.
struct ApplicationSummaryDTO {
    std::string id;
    std::string applicationName;
    std::int32_t processID = 0;
    bool isFrontmost = false;
    std::int64_t windowCount = 0;
    bool operator==(const ApplicationSummaryDTO&) const = default;
};

template <>
struct WireFields<ApplicationSummaryDTO> {
    static constexpr auto list = std::tuple{
        wire::field("id", &ApplicationSummaryDTO::id),
        wire::field("application_name", &ApplicationSummaryDTO::applicationName),
        wire::field("process_id", &ApplicationSummaryDTO::processID),
        wire::field("is_frontmost", &ApplicationSummaryDTO::isFrontmost),
        wire::field("window_count", &ApplicationSummaryDTO::windowCount)};
};

struct WindowSummaryDTO {
    // Same type as CaptureWindowRequest::windowID, so a listed id goes into a capture request
    // unchanged. Ids are reused, so the bundle identifier has to go with it.
    std::uint32_t id = 0;
    std::string bundleIdentifier;
    std::string applicationName;
    std::int32_t processID = 0;
    std::string title;
    bool isOnScreen = false;
    bool isFrontmost = false;
    bool operator==(const WindowSummaryDTO&) const = default;
};

template <>
struct WireFields<WindowSummaryDTO> {
    static constexpr auto list = std::tuple{
        wire::field("id", &WindowSummaryDTO::id),
        wire::field("bundle_id", &WindowSummaryDTO::bundleIdentifier),
        wire::field("application_name", &WindowSummaryDTO::applicationName),
        wire::field("process_id", &WindowSummaryDTO::processID),
        wire::field("title", &WindowSummaryDTO::title),
        wire::field("is_on_screen", &WindowSummaryDTO::isOnScreen),
        wire::field("is_frontmost", &WindowSummaryDTO::isFrontmost)};
};

struct ListApplicationsRequest {
    std::optional<std::string> query;
    // Not optional, unlike its neighbours: a request whose sender never sets it holds 0, which
    // cannot be told from a 0 set on purpose.
    std::int64_t limit = 0;
    std::optional<std::string> cursor;
    bool operator==(const ListApplicationsRequest&) const = default;
};

template <>
struct WireFields<ListApplicationsRequest> {
    static constexpr auto list = std::tuple{
        wire::field("query", &ListApplicationsRequest::query),
        wire::field("limit", &ListApplicationsRequest::limit),
        wire::field("cursor", &ListApplicationsRequest::cursor)};
};

struct ListApplicationsResult {
    std::vector<ApplicationSummaryDTO> applications;
    // Same type as the request's cursor, so it can be handed back unchanged; an empty optional is
    // not the same as an empty string.
    std::optional<std::string> nextCursor;
    bool operator==(const ListApplicationsResult&) const = default;
};

template <>
struct WireFields<ListApplicationsResult> {
    static constexpr auto list = std::tuple{
        wire::field("applications", &ListApplicationsResult::applications),
        wire::field("next_cursor", &ListApplicationsResult::nextCursor)};
};

struct ListWindowsRequest {
    std::string bundleIdentifier;
    std::int64_t limit = 0;
    std::optional<std::string> cursor;
    bool operator==(const ListWindowsRequest&) const = default;
};

template <>
struct WireFields<ListWindowsRequest> {
    // The key is bundleIdentifier here but bundle_id in the window records that come back;
    // changing either on one side alone breaks the exchange.
    static constexpr auto list = std::tuple{
        wire::field("bundleIdentifier", &ListWindowsRequest::bundleIdentifier),
        wire::field("limit", &ListWindowsRequest::limit),
        wire::field("cursor", &ListWindowsRequest::cursor)};
};

struct ListWindowsResult {
    std::vector<WindowSummaryDTO> windows;
    std::optional<std::string> nextCursor;
    // Compares the windows in order, so the same windows listed differently make unequal results.
    bool operator==(const ListWindowsResult&) const = default;
};

template <>
struct WireFields<ListWindowsResult> {
    static constexpr auto list = std::tuple{
        wire::field("windows", &ListWindowsResult::windows),
        wire::field("next_cursor", &ListWindowsResult::nextCursor)};
};

// toJson's compact text, byte for byte, appended without a tree: the record
// of the most frequent call.
void appendJsonText(std::string& out, const PermissionsStatusDTO&);

}  // namespace vantora::ipc
