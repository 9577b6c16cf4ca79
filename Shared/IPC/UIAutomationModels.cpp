#include "Shared/IPC/UIAutomationModels.hpp"

namespace vantora::ipc {

AXFrameDTO AXFrameDTO::fromRectangle(double x, double y, double width, double height) {
    return {.x = x, .y = y, .width = width, .height = height};
}

Json toJson(const LaunchApplicationRequest& r) {
    return ObjectWriter().field("sessionID", r.sessionID).field("approve", r.approve).take();
}

template <>
WireResult<LaunchApplicationRequest> fromJson<LaunchApplicationRequest>(const Json& json) {
    LaunchApplicationRequest r;
    ObjectReader in(json);
    in.required("sessionID", r.sessionID).required("approve", r.approve);
    return in.finish(std::move(r));
}

Json toJson(const ActivateApplicationRequest& r) { return ObjectWriter().field("sessionID", r.sessionID).take(); }

template <>
WireResult<ActivateApplicationRequest> fromJson<ActivateApplicationRequest>(const Json& json) {
    ActivateApplicationRequest r;
    ObjectReader in(json);
    in.required("sessionID", r.sessionID);
    return in.finish(std::move(r));
}

Json toJson(const ApplicationLaunchResultDTO& r) {
    return ObjectWriter()
        .field("bundle_id", r.bundleIdentifier)
        .field("process_id", r.processID)
        .field("was_already_running", r.wasAlreadyRunning)
        .field("is_active", r.isActive)
        .take();
}

template <>
WireResult<ApplicationLaunchResultDTO> fromJson<ApplicationLaunchResultDTO>(const Json& json) {
    ApplicationLaunchResultDTO r;
    ObjectReader in(json);
    in.required("bundle_id", r.bundleIdentifier)
        .required("process_id", r.processID)
        .required("was_already_running", r.wasAlreadyRunning)
        .required("is_active", r.isActive);
    return in.finish(std::move(r));
}

Json toJson(const AXFrameDTO& r) {
    return ObjectWriter().field("x", r.x).field("y", r.y).field("width", r.width).field("height", r.height).take();
}

template <>
WireResult<AXFrameDTO> fromJson<AXFrameDTO>(const Json& json) {
    AXFrameDTO r;
    ObjectReader in(json);
    in.required("x", r.x).required("y", r.y).required("width", r.width).required("height", r.height);
    return in.finish(std::move(r));
}

Json toJson(const AXNodeDTO& r) {
    return ObjectWriter()
        .optional("ref", r.ref)
        .field("role", r.role)
        .optional("subrole", r.subrole)
        .optional("title", r.title)
        .optional("description", r.descriptionText)
        .field("enabled", r.enabledState)
        .field("focused", r.focused)
        .optional("frame", r.frame)
        .field("actions", r.actions)
        .field("child_count", r.childCount)
        .field("children", r.children)
        .take();
}

namespace {

// A hostile answer could nest nodes deeply enough to exhaust the stack of this
// recursive reader; real accessibility trees are far shallower.
constexpr int kMaxNodeDepth = 512;

bool readNode(const Json& json, AXNodeDTO& r, const WirePath& path, WireError& error, int depth) {
    if (depth > kMaxNodeDepth) {
        error = wire::failure(path, "nodes nested too deeply");
        return false;
    }
    auto readChildren = [depth](const Json& value, std::vector<AXNodeDTO>& children, const WirePath& at,
                                WireError& e) {
        return wire::readArray(value, children, at, e,
                               [depth](const Json& item, AXNodeDTO& child, const WirePath& p, WireError& ce) {
                                   return readNode(item, child, p, ce, depth + 1);
                               });
    };
    ObjectReader in(json, path);
    in.optional("ref", r.ref)
        .required("role", r.role)
        .optional("subrole", r.subrole)
        .optional("title", r.title)
        .optional("description", r.descriptionText)
        .required("enabled", r.enabledState)
        .required("focused", r.focused)
        .optional("frame", r.frame)
        .required("actions", r.actions)
        .required("child_count", r.childCount)
        .required("children", r.children, readChildren);
    if (!in.ok()) error = in.error();
    return in.ok();
}

}  // namespace

template <>
WireResult<AXNodeDTO> fromJson<AXNodeDTO>(const Json& json) {
    AXNodeDTO r;
    WireError error;
    if (!readNode(json, r, WirePath(), error, 1)) return std::unexpected(std::move(error));
    return r;
}

Json toJson(const InspectUIRequest& r) {
    return ObjectWriter()
        .field("sessionID", r.sessionID)
        .optional("elementRef", r.elementRef)
        .field("maxDepth", r.maxDepth)
        .field("maxNodes", r.maxNodes)
        .take();
}

template <>
WireResult<InspectUIRequest> fromJson<InspectUIRequest>(const Json& json) {
    InspectUIRequest r;
    ObjectReader in(json);
    in.required("sessionID", r.sessionID)
        .optional("elementRef", r.elementRef)
        .required("maxDepth", r.maxDepth)
        .required("maxNodes", r.maxNodes);
    return in.finish(std::move(r));
}

Json toJson(const UISnapshotDTO& r) {
    return ObjectWriter()
        .field("session_id", r.sessionID)
        .field("bundle_id", r.bundleIdentifier)
        .field("process_id", r.processID)
        .field("generation", r.generation)
        .field("window_title", r.windowTitle)
        .field("root", r.root)
        .field("truncated_by_depth", r.truncatedByDepth)
        .field("truncated_by_node_count", r.truncatedByNodeCount)
        .take();
}

template <>
WireResult<UISnapshotDTO> fromJson<UISnapshotDTO>(const Json& json) {
    UISnapshotDTO r;
    ObjectReader in(json);
    in.required("session_id", r.sessionID)
        .required("bundle_id", r.bundleIdentifier)
        .required("process_id", r.processID)
        .required("generation", r.generation)
        .required("window_title", r.windowTitle)
        .required("root", r.root)
        .required("truncated_by_depth", r.truncatedByDepth)
        .required("truncated_by_node_count", r.truncatedByNodeCount);
    return in.finish(std::move(r));
}

Json toJson(const PerformUIActionRequest& r) {
    return ObjectWriter()
        .field("sessionID", r.sessionID)
        .field("elementRef", r.elementRef)
        .field("action", r.action)
        .optional("value", r.value)
        .take();
}

template <>
WireResult<PerformUIActionRequest> fromJson<PerformUIActionRequest>(const Json& json) {
    PerformUIActionRequest r;
    ObjectReader in(json);
    in.required("sessionID", r.sessionID)
        .required("elementRef", r.elementRef)
        .required("action", r.action)
        .optional("value", r.value);
    return in.finish(std::move(r));
}

Json toJson(const UIActionResultDTO& r) {
    return ObjectWriter()
        .field("session_id", r.sessionID)
        .field("element_ref", r.elementRef)
        .field("action", r.action)
        .field("performed", r.performed)
        .field("role", r.role)
        .take();
}

template <>
WireResult<UIActionResultDTO> fromJson<UIActionResultDTO>(const Json& json) {
    UIActionResultDTO r;
    ObjectReader in(json);
    in.required("session_id", r.sessionID)
        .required("element_ref", r.elementRef)
        .required("action", r.action)
        .required("performed", r.performed)
        .required("role", r.role);
    return in.finish(std::move(r));
}

Json toJson(const WaitForUIRequest& r) {
    return ObjectWriter()
        .field("sessionID", r.sessionID)
        .field("predicate", r.predicate)
        .optional("roleQuery", r.roleQuery)
        .optional("titleQuery", r.titleQuery)
        .optional("elementRef", r.elementRef)
        .optional("expectedBool", r.expectedBool)
        .field("timeoutMilliseconds", r.timeoutMilliseconds)
        .take();
}

template <>
WireResult<WaitForUIRequest> fromJson<WaitForUIRequest>(const Json& json) {
    WaitForUIRequest r;
    ObjectReader in(json);
    in.required("sessionID", r.sessionID)
        .required("predicate", r.predicate)
        .optional("roleQuery", r.roleQuery)
        .optional("titleQuery", r.titleQuery)
        .optional("elementRef", r.elementRef)
        .optional("expectedBool", r.expectedBool)
        .required("timeoutMilliseconds", r.timeoutMilliseconds);
    return in.finish(std::move(r));
}

Json toJson(const UIWaitResultDTO& r) {
    return ObjectWriter()
        .field("session_id", r.sessionID)
        .field("satisfied", r.satisfied)
        .field("timed_out", r.timedOut)
        .field("elapsed_ms", r.elapsedMilliseconds)
        .take();
}

template <>
WireResult<UIWaitResultDTO> fromJson<UIWaitResultDTO>(const Json& json) {
    UIWaitResultDTO r;
    ObjectReader in(json);
    in.required("session_id", r.sessionID)
        .required("satisfied", r.satisfied)
        .required("timed_out", r.timedOut)
        .required("elapsed_ms", r.elapsedMilliseconds);
    return in.finish(std::move(r));
}

}  // namespace vantora::ipc
