#pragma once

#include <string>

#include "Shared/IPC/WireCoding.hpp"
#include "Shared/IPC/WireEnum.hpp"

namespace vantora::ipc {

enum class BrokerErrorCode {
    permissionDenied, restartRequired, vantoraUnavailable, brokerUnavailable, invalidArgument,
    applicationNotFound, windowNotAvailable, windowIdentityChanged, redactionUnavailable,
    redactionReviewRequired, deadlineExceeded, cancelled, resourceNotFound, resourceExpired,
    rateLimited, internalError, sessionNotFound, sessionExpired, sessionStopped, bundleNotAllowed,
    artifactLimitReached, elementStale, actionBlocked, launchNotApproved, applicationNotRunning,
    unauthorized, protocolVersionMismatch, malformedRequest,
};

template <>
struct WireEnumTable<BrokerErrorCode> {
    using E = BrokerErrorCode;
    static constexpr std::array<std::pair<E, std::string_view>, 28> entries{{
        {E::permissionDenied, "permission_denied"},
        {E::restartRequired, "restart_required"},
        {E::vantoraUnavailable, "vantora_unavailable"},
        {E::brokerUnavailable, "broker_unavailable"},
        {E::invalidArgument, "invalid_argument"},
        {E::applicationNotFound, "application_not_found"},
        {E::windowNotAvailable, "window_not_available"},
        {E::windowIdentityChanged, "window_identity_changed"},
        {E::redactionUnavailable, "redaction_unavailable"},
        {E::redactionReviewRequired, "redaction_review_required"},
        {E::deadlineExceeded, "deadline_exceeded"},
        {E::cancelled, "cancelled"},
        {E::resourceNotFound, "resource_not_found"},
        {E::resourceExpired, "resource_expired"},
        {E::rateLimited, "rate_limited"},
        {E::internalError, "internal_error"},
        {E::sessionNotFound, "session_not_found"},
        {E::sessionExpired, "session_expired"},
        {E::sessionStopped, "session_stopped"},
        {E::bundleNotAllowed, "bundle_not_allowed"},
        {E::artifactLimitReached, "artifact_limit_reached"},
        {E::elementStale, "element_stale"},
        {E::actionBlocked, "action_blocked"},
        {E::launchNotApproved, "launch_not_approved"},
        {E::applicationNotRunning, "application_not_running"},
        {E::unauthorized, "unauthorized"},
        {E::protocolVersionMismatch, "protocol_version_mismatch"},
        {E::malformedRequest, "malformed_request"},
    }};
};

struct BrokerErrorDTO {
    BrokerErrorCode code{};
    std::string message;
    bool operator==(const BrokerErrorDTO&) const = default;
};

template <>
struct WireFields<BrokerErrorDTO> {
    static constexpr auto list = std::tuple{
        wire::field("code", &BrokerErrorDTO::code),
        wire::field("message", &BrokerErrorDTO::message)};
};

}  // namespace vantora::ipc
