// The tagged unions carried by the envelope: "type" plus an optional "payload".
#pragma once

#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "Shared/IPC/BrokerModels.hpp"
#include "Shared/IPC/CaptureModels.hpp"
#include "Shared/IPC/DocumentationSessionModels.hpp"
#include "Shared/IPC/UIAutomationModels.hpp"
#include "Support/UUID.hpp"

namespace vantora::ipc {

// Payload-less kinds and the cancel payload.
struct PingOperation { bool operator==(const PingOperation&) const = default; };
struct PermissionsStatusOperation { bool operator==(const PermissionsStatusOperation&) const = default; };
struct CancelOperation {
    UUID requestID;
    bool operator==(const CancelOperation&) const = default;
};
struct PongResult { bool operator==(const PongResult&) const = default; };
struct CancelAcknowledgedResult { bool operator==(const CancelAcknowledgedResult&) const = default; };

// Alternatives in the order of the kind table below.
using BrokerOperation = std::variant<
    PingOperation, PermissionsStatusOperation, ListApplicationsRequest, ListWindowsRequest,
    CaptureWindowRequest, GetCaptureManifestRequest, ResolveArtifactResourceRequest, CancelOperation,
    DocumentationSessionBeginRequest, DocumentationSessionStatusRequest, DocumentationSessionCaptureStepRequest,
    DocumentationSessionEndRequest, LaunchApplicationRequest, ActivateApplicationRequest, InspectUIRequest,
    PerformUIActionRequest, WaitForUIRequest>;

inline constexpr std::array<std::string_view, std::variant_size_v<BrokerOperation>> kBrokerOperationKinds{
    "ping", "permissionsStatus", "listApplications", "listWindows", "captureWindow", "getCaptureManifest",
    "resolveArtifactResource", "cancel", "documentationSessionBegin", "documentationSessionStatus",
    "documentationSessionCaptureStep", "documentationSessionEnd", "launchApplication", "activateApplication",
    "inspectUI", "performUIAction", "waitForUI"};

using BrokerResult = std::variant<
    PongResult, PermissionsStatusDTO, ListApplicationsResult, ListWindowsResult, CaptureManifestDTO,
    ArtifactResourceLocationDTO, CancelAcknowledgedResult, DocumentationSessionDTO, ApplicationLaunchResultDTO,
    UISnapshotDTO, UIActionResultDTO, UIWaitResultDTO>;

inline constexpr std::array<std::string_view, std::variant_size_v<BrokerResult>> kBrokerResultKinds{
    "pong", "permissionsStatus", "applications", "windows", "manifest", "artifactResource",
    "cancelAcknowledged", "documentationSession", "applicationLaunch", "uiSnapshot", "uiActionResult",
    "uiWaitResult"};

// The members of a union's object: its kind and, for kinds that carry one, the payload.
inline constexpr std::string_view kKindKey = "type";
inline constexpr std::string_view kPayloadKey = "payload";

namespace wire {

// The kinds without payload are exactly the empty alternatives; their readers
// never look at "payload".
template <class T>
inline constexpr bool kCarriesPayload = !std::is_empty_v<T>;

// What "payload" holds: the alternative itself, or for cancel the bare request id.
template <class T>
T& payloadOf(T& value) {
    return value;
}
template <class T>
const T& payloadOf(const T& value) {
    return value;
}
inline UUID& payloadOf(CancelOperation& value) { return value.requestID; }
inline const UUID& payloadOf(const CancelOperation& value) { return value.requestID; }

}  // namespace wire

inline std::string_view operationKind(const BrokerOperation& operation) { return kBrokerOperationKinds[operation.index()]; }
inline std::string_view resultKind(const BrokerResult& result) { return kBrokerResultKinds[result.index()]; }

Json toJson(const BrokerOperation&);
// The operation's text as toJson's compact text, without the tree where it
// carries no payload.
void appendJsonText(std::string& out, const BrokerOperation&);
Json toJson(const BrokerResult&);

// Strict readers (rules in WireCoding.hpp).
template <>
WireResult<BrokerOperation> fromJson<BrokerOperation>(const Json& json);
template <>
WireResult<BrokerResult> fromJson<BrokerResult>(const Json& json);

}  // namespace vantora::ipc
