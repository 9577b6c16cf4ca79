#pragma once

#include <string>

#include "Shared/IPC/WireCoding.hpp"
#include "Shared/IPC/WireEnum.hpp"

namespace vantora::ipc {

// Why a request failed, as the broker answers it and as the agent reads it in
// a tool's error result. The broker picks the code that tells the caller what
// to do next; the message says what happened in words.
//
// "Retry" below says whether sending the same request again can succeed, and
// after what. That is the agent's decision, since only it can wait, look
// again or ask the user: the helper never sends a request again once the
// broker has answered it, whatever the code (it repeats only exchanges that
// brought no answer it could read). A request that changes something (a
// capture, a launch, an action) may have taken effect before a failure, so
// look before repeating one.
//
// Two codes are the helper's own and never come from the broker
// (vantoraUnavailable, brokerUnavailable); three never come from this broker
// but are passed on as sent (redactionReviewRequired, resourceExpired,
// rateLimited).
enum class BrokerErrorCode {
    // The broker lacks a desktop permission the operation needs: screen
    // recording for captures, accessibility for the UI; also no X display or
    // accessibility bus answering. Retry: once the user has granted it or the
    // display or bus is back; not in a loop before.
    permissionDenied,
    // Screen recording is granted but takes effect only after Vantora
    // restarts. Retry: after the restart.
    restartRequired,
    // The helper's own: no valid broker descriptor, so Vantora is not running
    // or its MCP integration is off. The helper has already tried again.
    // Retry: once Vantora runs with the integration on.
    vantoraUnavailable,
    // The helper's own: the broker could not be reached, which the helper
    // has already tried again, or refused the link itself (see isLinkFault).
    // Retry: later, once the broker is back or the helper is mended.
    brokerUnavailable,
    // An argument is out of range, malformed or does not fit the others
    // (limits, cursors, names, a value for the wrong action); nothing was
    // done. The helper answers its own argument checks with it too.
    // Retry: never as is; change the argument.
    invalidArgument,
    // No application with this bundle identifier is known, or none is
    // installed to launch. Retry: not with the same identifier; list the
    // applications.
    applicationNotFound,
    // The window cannot be captured or used: gone, minimised, off screen,
    // too large, changed while it was read, or the application has none.
    // Retry: after listing the windows again; a window caught changing may
    // be captured by a plain repeat.
    windowNotAvailable,
    // The window id now belongs to another application or process than the
    // request names: ids are reused. Retry: never with this id; list again.
    windowIdentityChanged,
    // A capture that had to be redacted could not be: its password fields
    // could not be found, or the window changed size while they were read.
    // Nothing unredacted is kept or shown. Retry: may succeed once the window
    // is still and the accessibility bus answers.
    redactionUnavailable,
    // Not sent by this broker: a capture held until a person has reviewed its
    // redaction. Retry: not before the review.
    redactionReviewRequired,
    // The request's deadline passed, before the broker began or while it
    // worked (a slow accessibility bus, an application that showed no window
    // in time); the helper uses it when the deadline passes while a call
    // waits for the connection or for the answer. Retry: with a later
    // deadline.
    deadlineExceeded,
    // The request was stopped: a cancel named it, or the broker is shutting
    // down. Retry: only if the caller still wants the result and did not
    // cancel it itself.
    cancelled,
    // No capture, or no artifact of that kind, with this id: never made, or
    // swept when its retention ended. Retry: never; capture again.
    resourceNotFound,
    // Not sent by this broker (a swept capture leaves nothing to tell it
    // from one never made): a resource whose time ran out. Retry: never.
    resourceExpired,
    // Not sent by this broker: too many requests in too short a time.
    // Retry: after a wait, waiting longer each time.
    rateLimited,
    // The broker could not do what was asked for a reason that is not the
    // caller's (a pixel format it cannot read, text recognition failing, a
    // window manager that does not comply, automation this desktop lacks);
    // the helper uses it for answers it cannot use and for its own
    // unexpected failures. Retry: a repeat may succeed when the cause was
    // passing, never when the desktop lacks it.
    internalError,
    // No documentation session with this id. Retry: never; begin a session.
    sessionNotFound,
    // The session's lifetime ran out. Retry: never in it; begin another.
    sessionExpired,
    // The session was ended. Retry: never in it; begin another.
    sessionStopped,
    // The user's configuration does not allow this application in
    // documentation sessions. Retry: never; only the user can allow it.
    bundleNotAllowed,
    // The session holds as many captures as it may, counting those still
    // being made. Retry: not in this session, unless a capture still being
    // made fails and frees its place.
    artifactLimitReached,
    // The element reference names no current element: the UI changed, or the
    // reference is from an earlier inspection. Retry: with a reference from a
    // fresh inspection.
    elementStale,
    // The action is not allowed there: a secure field, a destructive
    // control, an action the element does not offer, a value on anything but
    // a plain text field, a read-only session. Retry: never.
    actionBlocked,
    // Launching needs a session that allows it, an approved call, and an
    // application the user's configuration lets the broker launch.
    // Retry: not as is; only with the approval and the permission.
    launchNotApproved,
    // The application is not running, quit meanwhile, exited before it
    // showed a window, or is absent from the accessibility bus.
    // Retry: after launching or activating it.
    applicationNotRunning,
    // The request's session token is not the broker's: the descriptor the
    // sender read is not this broker's. Retry: not on this connection.
    unauthorized,
    // The request's protocol version is not the broker's. Retry: never; one
    // side must be updated.
    protocolVersionMismatch,
    // The request is not JSON, or not a readable request. Retry: never; the
    // sender is at fault.
    malformedRequest,
};

// Faults of the link between helper and broker (token, protocol version,
// request format), not of what the agent asked: the agent can do nothing
// about them, so the helper tells it only that the broker is unreachable.
constexpr bool isLinkFault(BrokerErrorCode code) {
    return code == BrokerErrorCode::unauthorized || code == BrokerErrorCode::protocolVersionMismatch ||
           code == BrokerErrorCode::malformedRequest;
}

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
