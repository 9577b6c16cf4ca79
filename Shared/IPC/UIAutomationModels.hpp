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

template <>
struct WireFields<LaunchApplicationRequest> {
    static constexpr auto list = std::tuple{
        wire::field("sessionID", &LaunchApplicationRequest::sessionID),
        wire::field("approve", &LaunchApplicationRequest::approve)};
};

struct ActivateApplicationRequest {
    std::string sessionID;
    bool operator==(const ActivateApplicationRequest&) const = default;
};

template <>
struct WireFields<ActivateApplicationRequest> {
    static constexpr auto list = std::tuple{
        wire::field("sessionID", &ActivateApplicationRequest::sessionID)};
};

struct ApplicationLaunchResultDTO {
    std::string bundleIdentifier;
    std::int32_t processID = 0;
    bool wasAlreadyRunning = false;
    bool isActive = false;
    bool operator==(const ApplicationLaunchResultDTO&) const = default;
};

template <>
struct WireFields<ApplicationLaunchResultDTO> {
    static constexpr auto list = std::tuple{
        wire::field("bundle_id", &ApplicationLaunchResultDTO::bundleIdentifier),
        wire::field("process_id", &ApplicationLaunchResultDTO::processID),
        wire::field("was_already_running", &ApplicationLaunchResultDTO::wasAlreadyRunning),
        wire::field("is_active", &ApplicationLaunchResultDTO::isActive)};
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

template <>
struct WireFields<AXFrameDTO> {
    static constexpr auto list = std::tuple{
        wire::field("x", &AXFrameDTO::x),
        wire::field("y", &AXFrameDTO::y),
        wire::field("width", &AXFrameDTO::width),
        wire::field("height", &AXFrameDTO::height)};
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

// A node's children, read with a bound on how deeply nodes nest: a hostile
// answer could otherwise exhaust the stack of the recursive reader. Real
// accessibility trees are far shallower.
struct AXNodeChildrenForm {
    static Json write(const std::vector<AXNodeDTO>& children);
    static bool read(const Json& json, std::vector<AXNodeDTO>& children, const WirePath& path, WireError& error);
};

template <>
struct WireFields<AXNodeDTO> {
    static constexpr auto list = std::tuple{
        wire::field("ref", &AXNodeDTO::ref),
        wire::field("role", &AXNodeDTO::role),
        wire::field("subrole", &AXNodeDTO::subrole),
        wire::field("title", &AXNodeDTO::title),
        wire::field("description", &AXNodeDTO::descriptionText),
        wire::field("enabled", &AXNodeDTO::enabledState),
        wire::field("focused", &AXNodeDTO::focused),
        wire::field("frame", &AXNodeDTO::frame),
        wire::field("actions", &AXNodeDTO::actions),
        wire::field("child_count", &AXNodeDTO::childCount),
        wire::field<AXNodeChildrenForm>("children", &AXNodeDTO::children)};
};

struct InspectUIRequest {
    std::string sessionID;
    std::optional<std::string> elementRef;
    std::int64_t maxDepth = 0;
    std::int64_t maxNodes = 0;
    bool operator==(const InspectUIRequest&) const = default;
};

template <>
struct WireFields<InspectUIRequest> {
    static constexpr auto list = std::tuple{
        wire::field("sessionID", &InspectUIRequest::sessionID),
        wire::field("elementRef", &InspectUIRequest::elementRef),
        wire::field("maxDepth", &InspectUIRequest::maxDepth),
        wire::field("maxNodes", &InspectUIRequest::maxNodes)};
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

template <>
struct WireFields<UISnapshotDTO> {
    static constexpr auto list = std::tuple{
        wire::field("session_id", &UISnapshotDTO::sessionID),
        wire::field("bundle_id", &UISnapshotDTO::bundleIdentifier),
        wire::field("process_id", &UISnapshotDTO::processID),
        wire::field("generation", &UISnapshotDTO::generation),
        wire::field("window_title", &UISnapshotDTO::windowTitle),
        wire::field("root", &UISnapshotDTO::root),
        wire::field("truncated_by_depth", &UISnapshotDTO::truncatedByDepth),
        wire::field("truncated_by_node_count", &UISnapshotDTO::truncatedByNodeCount)};
};

struct PerformUIActionRequest {
    std::string sessionID;
    std::string elementRef;
    UIActionKind action{};
    std::optional<std::string> value;
    bool operator==(const PerformUIActionRequest&) const = default;
};

template <>
struct WireFields<PerformUIActionRequest> {
    static constexpr auto list = std::tuple{
        wire::field("sessionID", &PerformUIActionRequest::sessionID),
        wire::field("elementRef", &PerformUIActionRequest::elementRef),
        wire::field("action", &PerformUIActionRequest::action),
        wire::field("value", &PerformUIActionRequest::value)};
};

struct UIActionResultDTO {
    std::string sessionID;
    std::string elementRef;
    UIActionKind action{};
    bool performed = false;
    std::string role;
    bool operator==(const UIActionResultDTO&) const = default;
};

template <>
struct WireFields<UIActionResultDTO> {
    static constexpr auto list = std::tuple{
        wire::field("session_id", &UIActionResultDTO::sessionID),
        wire::field("element_ref", &UIActionResultDTO::elementRef),
        wire::field("action", &UIActionResultDTO::action),
        wire::field("performed", &UIActionResultDTO::performed),
        wire::field("role", &UIActionResultDTO::role)};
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

template <>
struct WireFields<WaitForUIRequest> {
    static constexpr auto list = std::tuple{
        wire::field("sessionID", &WaitForUIRequest::sessionID),
        wire::field("predicate", &WaitForUIRequest::predicate),
        wire::field("roleQuery", &WaitForUIRequest::roleQuery),
        wire::field("titleQuery", &WaitForUIRequest::titleQuery),
        wire::field("elementRef", &WaitForUIRequest::elementRef),
        wire::field("expectedBool", &WaitForUIRequest::expectedBool),
        wire::field("timeoutMilliseconds", &WaitForUIRequest::timeoutMilliseconds)};
};

struct UIWaitResultDTO {
    std::string sessionID;
    bool satisfied = false;
    bool timedOut = false;
    std::int64_t elapsedMilliseconds = 0;
    bool operator==(const UIWaitResultDTO&) const = default;
};

template <>
struct WireFields<UIWaitResultDTO> {
    static constexpr auto list = std::tuple{
        wire::field("session_id", &UIWaitResultDTO::sessionID),
        wire::field("satisfied", &UIWaitResultDTO::satisfied),
        wire::field("timed_out", &UIWaitResultDTO::timedOut),
        wire::field("elapsed_ms", &UIWaitResultDTO::elapsedMilliseconds)};
};

}  // namespace vantora::ipc
