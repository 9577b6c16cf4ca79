// Application control and UI automation records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/IPC/WireCoding.hpp"
#include "Shared/IPC/WireEnum.hpp"

namespace vantora::ipc {

enum class UIActionKind { press, showMenu, increment, decrement, setValue };
enum class WaitPredicateKind { elementAppears, elementDisappears, windowTitleContains, enabledStateEquals, focusedStateEquals };

template <>
struct WireEnumTable<UIActionKind> {
    using E = UIActionKind;
    static constexpr std::array<std::pair<E, std::string_view>, 5> entries{{
        {E::press, "press"}, {E::showMenu, "showMenu"}, {E::increment, "increment"},
        {E::decrement, "decrement"}, {E::setValue, "setValue"}}};
};
template <>
struct WireEnumTable<WaitPredicateKind> {
    using E = WaitPredicateKind;
    static constexpr std::array<std::pair<E, std::string_view>, 5> entries{{
        {E::elementAppears, "element_appears"}, {E::elementDisappears, "element_disappears"},
        {E::windowTitleContains, "window_title_contains"}, {E::enabledStateEquals, "enabled_state_equals"},
        {E::focusedStateEquals, "focused_state_equals"}}};
};

struct LaunchApplicationRequest {
    std::string sessionID;
    bool approve = false;
    bool operator==(const LaunchApplicationRequest&) const = default;
};

struct ActivateApplicationRequest {
    std::string sessionID;
    bool operator==(const ActivateApplicationRequest&) const = default;
};

struct ApplicationLaunchResultDTO {
    std::string bundleIdentifier;
    std::int32_t processID = 0;
    bool wasAlreadyRunning = false;
    bool isActive = false;
    bool operator==(const ApplicationLaunchResultDTO&) const = default;
};

struct AXFrameDTO {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const AXFrameDTO&) const = default;

    // From a rectangle's origin and size, copied unchanged.
    static AXFrameDTO fromRectangle(double x, double y, double width, double height);
};

struct AXNodeDTO {
    std::optional<std::string> ref;
    std::string role;
    std::optional<std::string> subrole;
    std::optional<std::string> title;
    std::optional<std::string> descriptionText;
    bool enabledState = false;
    bool focused = false;
    std::optional<AXFrameDTO> frame;
    std::vector<UIActionKind> actions;
    std::int64_t childCount = 0;
    std::vector<AXNodeDTO> children;
    bool operator==(const AXNodeDTO&) const = default;
};

struct InspectUIRequest {
    std::string sessionID;
    std::optional<std::string> elementRef;
    std::int64_t maxDepth = 0;
    std::int64_t maxNodes = 0;
    bool operator==(const InspectUIRequest&) const = default;
};

struct UISnapshotDTO {
    std::string sessionID;
    std::string bundleIdentifier;
    std::int32_t processID = 0;
    std::int64_t generation = 0;
    std::string windowTitle;
    AXNodeDTO root;
    bool truncatedByDepth = false;
    bool truncatedByNodeCount = false;
    bool operator==(const UISnapshotDTO&) const = default;
};

struct PerformUIActionRequest {
    std::string sessionID;
    std::string elementRef;
    UIActionKind action{};
    std::optional<std::string> value;
    bool operator==(const PerformUIActionRequest&) const = default;
};

struct UIActionResultDTO {
    std::string sessionID;
    std::string elementRef;
    UIActionKind action{};
    bool performed = false;
    std::string role;
    bool operator==(const UIActionResultDTO&) const = default;
};

struct WaitForUIRequest {
    std::string sessionID;
    WaitPredicateKind predicate{};
    std::optional<std::string> roleQuery;
    std::optional<std::string> titleQuery;
    std::optional<std::string> elementRef;
    std::optional<bool> expectedBool;
    std::int64_t timeoutMilliseconds = 0;
    bool operator==(const WaitForUIRequest&) const = default;
};

struct UIWaitResultDTO {
    std::string sessionID;
    bool satisfied = false;
    bool timedOut = false;
    std::int64_t elapsedMilliseconds = 0;
    bool operator==(const UIWaitResultDTO&) const = default;
};

Json toJson(const LaunchApplicationRequest&);
Json toJson(const ActivateApplicationRequest&);
Json toJson(const ApplicationLaunchResultDTO&);
Json toJson(const AXFrameDTO&);
Json toJson(const AXNodeDTO&);
Json toJson(const InspectUIRequest&);
Json toJson(const UISnapshotDTO&);
Json toJson(const PerformUIActionRequest&);
Json toJson(const UIActionResultDTO&);
Json toJson(const WaitForUIRequest&);
Json toJson(const UIWaitResultDTO&);

// Strict readers (rules in WireCoding.hpp).
template <>
WireResult<LaunchApplicationRequest> fromJson<LaunchApplicationRequest>(const Json& json);
template <>
WireResult<ActivateApplicationRequest> fromJson<ActivateApplicationRequest>(const Json& json);
template <>
WireResult<ApplicationLaunchResultDTO> fromJson<ApplicationLaunchResultDTO>(const Json& json);
template <>
WireResult<AXFrameDTO> fromJson<AXFrameDTO>(const Json& json);
template <>
WireResult<AXNodeDTO> fromJson<AXNodeDTO>(const Json& json);
template <>
WireResult<InspectUIRequest> fromJson<InspectUIRequest>(const Json& json);
template <>
WireResult<UISnapshotDTO> fromJson<UISnapshotDTO>(const Json& json);
template <>
WireResult<PerformUIActionRequest> fromJson<PerformUIActionRequest>(const Json& json);
template <>
WireResult<UIActionResultDTO> fromJson<UIActionResultDTO>(const Json& json);
template <>
WireResult<WaitForUIRequest> fromJson<WaitForUIRequest>(const Json& json);
template <>
WireResult<UIWaitResultDTO> fromJson<UIWaitResultDTO>(const Json& json);

}  // namespace vantora::ipc
