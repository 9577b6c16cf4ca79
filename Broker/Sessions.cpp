// Documentation sessions: one allow-listed application each, a lifetime, an
// artifact limit, recorded steps and feature coverage.
#include <algorithm>
#include <set>

#include "Broker/BrokerService.hpp"
#include "Broker/Crypto.hpp"

namespace vantora::broker {

using ipc::BrokerErrorCode;
using ipc::DocumentationSessionStatus;

namespace {

// 18 bytes are a multiple of three, so base64url turns them into 24 characters with no padding.
constexpr std::size_t kSessionIDBytes = 18;
constexpr std::int64_t kMaxSessionSeconds = 24 * 60 * 60;
constexpr std::int64_t kMaxSessionArtifacts = 1000;

// Returns a reference into the coverage passed in, so callers edit the list in place and the
// coverage must outlive the reference.
std::vector<std::string>& coverageList(ipc::DocumentationCoverageDTO& coverage, ipc::DocumentationCoverageState state) {
    switch (state) {
        case ipc::DocumentationCoverageState::verified: return coverage.verified;
        case ipc::DocumentationCoverageState::conditional: return coverage.conditional;
        case ipc::DocumentationCoverageState::blocked: return coverage.blocked;
        case ipc::DocumentationCoverageState::notAttempted: return coverage.notAttempted;
    }
    // Reached only by a value outside the four named states, which is then counted as not
    // attempted.
    return coverage.notAttempted;
}

// A feature is listed once, under the state it was last recorded with.
void recordCoverage(ipc::DocumentationCoverageDTO& coverage, const std::string& feature, ipc::DocumentationCoverageState state) {
    // Clears the feature from all lists, the target included, before adding it. A feature recorded
    // as blocked and later as verified moves over, and one recorded twice as verified still
    // appears once, now at the end.
    for (auto each : ipc::allCases<ipc::DocumentationCoverageState>()) std::erase(coverageList(coverage, each), feature);
    coverageList(coverage, state).push_back(feature);
}

// Both bounds are inclusive: a ttlSeconds of 86400 passes and 86401 is refused. beginSession
// relies on this before it adds the lifetime to the current time.
Outcome<void> checkBeginArguments(const ipc::DocumentationSessionBeginRequest& request) {
    if (request.displayName.empty()) return refuse(BrokerErrorCode::invalidArgument, "displayName must not be empty");
    if (request.ttlSeconds < 1 || request.ttlSeconds > kMaxSessionSeconds) {
        return refuse(BrokerErrorCode::invalidArgument, "ttlSeconds must be between 1 and " + std::to_string(kMaxSessionSeconds));
    }
    if (request.maxArtifacts < 1 || request.maxArtifacts > kMaxSessionArtifacts) {
        return refuse(BrokerErrorCode::invalidArgument, "maxArtifacts must be between 1 and " + std::to_string(kMaxSessionArtifacts));
    }
    return {};
}

}  // namespace

// Changes only the two last-action fields. expiresAt stays as it was, so activity does not
// lengthen a session.
void BrokerService::noteAction(Session& session, std::string description) {
    session.record.lastActionAt = formatInternetDateTime(clock_());
    session.record.lastActionDescription = std::move(description);
}

// Expiry is noticed here, when a session is next looked up, and a session counts as expired from
// the exact moment of expiresAt. Ended sessions are still returned, with their status. Call it
// with mutex_ held, and use the pointer only under that lock, since it points into sessions_.
Outcome<BrokerService::Session*> BrokerService::lookupSession(std::string_view sessionID) {
    auto it = sessions_.find(sessionID);
    if (it == sessions_.end()) return refuse(BrokerErrorCode::sessionNotFound, "No documentation session with this id");
    Session& session = it->second;
    if (session.record.status == DocumentationSessionStatus::active && clock_() >= session.expiresAt) {
        session.record.status = DocumentationSessionStatus::expired;
        session.references.clear();
        session.referencedNames.clear();
        // Wakes threads waiting on changed_, so that they can see the new status.
        changed_.notify_all();
    }
    return &session;
}

// The gate for work that needs a running session. It goes through lookupSession first, so a
// session whose time has just run out is refused as expired even if its stored status still said
// active.
Outcome<BrokerService::Session*> BrokerService::activeSession(std::string_view sessionID) {
    auto session = lookupSession(sessionID);
    if (!session) return session;
    switch ((*session)->record.status) {
        case DocumentationSessionStatus::active: return session;
        case DocumentationSessionStatus::expired:
            return refuse(BrokerErrorCode::sessionExpired, "The documentation session has expired");
        case DocumentationSessionStatus::stopped:
            return refuse(BrokerErrorCode::sessionStopped, "The documentation session was stopped");
    }
    return session;
}

Outcome<ipc::DocumentationSessionDTO> BrokerService::beginSession(const ipc::DocumentationSessionBeginRequest& request) {
    Lock lock = currentDesktop();
    // The allow list is asked first, so a bundle that is not on it gets the same refusal whether
    // or not the application is there.
    if (!desktop_.isAllowListed(request.bundleIdentifier)) {
        return refuse(BrokerErrorCode::bundleNotAllowed, request.bundleIdentifier + " is not allowed for documentation sessions");
    }
    if (!desktop_.application(request.bundleIdentifier)) {
        return refuse(BrokerErrorCode::applicationNotFound, "No application with bundle identifier " + request.bundleIdentifier);
    }
    if (auto checked = checkBeginArguments(request); !checked) return std::unexpected(checked.error());

    TimePoint now = clock_();
    Session session;
    // One clock reading serves both times, so startedAt and expiresAt differ by exactly
    // ttlSeconds.
    session.expiresAt = now + std::chrono::seconds(request.ttlSeconds);
    ipc::DocumentationSessionDTO& record = session.record;
    record.sessionID = crypto::base64url(crypto::randomBytes(kSessionIDBytes));
    record.bundleIdentifier = request.bundleIdentifier;
    record.displayName = request.displayName;
    record.mode = request.mode;
    record.status = DocumentationSessionStatus::active;
    record.startedAt = formatInternetDateTime(now);
    record.expiresAt = formatInternetDateTime(session.expiresAt);
    record.allowLaunch = request.allowLaunch;
    // Captures that leave through a session are always redacted, whatever was asked.
    record.redactionPolicy = ipc::IPCRedactionPolicy::required;
    record.redactionStyle = request.redactionStyle;
    record.maxArtifacts = request.maxArtifacts;
    record.coverage = ipc::DocumentationCoverageDTO::empty;
    noteAction(session, "Session started");
    auto [it, inserted] = sessions_.emplace(record.sessionID, std::move(session));
    // Reads from the map because record refers to the local session, whose contents were moved
    // away by emplace.
    return it->second.record;
}

Outcome<ipc::DocumentationSessionDTO> BrokerService::sessionStatus(const ipc::DocumentationSessionStatusRequest& request) {
    // The record stays readable after the session ends, so that its status can be seen.
    std::lock_guard lock(mutex_);
    // Even a status request can be the call that turns a session to expired.
    auto session = lookupSession(request.sessionID);
    if (!session) return std::unexpected(session.error());
    return (*session)->record;
}

Outcome<ipc::DocumentationSessionDTO> BrokerService::captureStep(const ipc::DocumentationSessionCaptureStepRequest& request,
                                                                 const RequestContext& context) {
    // Declared outside the block so that it outlives the lock. The capture runs in three stages:
    // check and reserve under the lock, draw without it, then record under it again.
    Outcome<CaptureOrder> order;
    {
        Lock lock = currentDesktop();
        auto session = activeSession(request.sessionID);
        if (!session) return std::unexpected(session.error());
        Session& s = **session;
        order = captureOrder(request.windowID, s.record.bundleIdentifier);
        if (!order) return std::unexpected(order.error());
        // Captures still being drawn count against the limit, or parallel requests could pass it
        // together. With a limit of 5, 3 artifacts and 2 in flight, the next request is refused.
        if (s.record.artifactCount + s.capturesInFlight >= s.record.maxArtifacts) {
            return refuse(BrokerErrorCode::artifactLimitReached,
                          "The session has reached its limit of " + std::to_string(s.record.maxArtifacts) + " artifacts");
        }
        // Comes after the last refusal in this block, so an early return leaves no reservation
        // behind.
        ++s.capturesInFlight;
        // The policy comes from the session record, which beginSession sets to required, and not
        // from the request.
        order->policy = s.record.redactionPolicy;
        order->style = s.record.redactionStyle;
        order->ocr = request.ocr;
    }

    // Runs without mutex_, so other requests can go on, or end this session, while the window is
    // drawn.
    auto manifest = performCapture(*order, *backend_, artifacts_, context);

    std::lock_guard lock(mutex_);
    // Looked up again because the earlier reference belongs to the first locked block. The result
    // is not checked, so a session must never be erased from sessions_ while a capture is in
    // flight.
    Session& s = sessions_.find(request.sessionID)->second;
    // Gives the reservation back before either return below; otherwise a failed capture would use
    // up a place in the limit for good.
    --s.capturesInFlight;
    if (!manifest) return std::unexpected(manifest.error());
    // The session may have ended while the window was drawn; then nothing is recorded.
    if (auto still = activeSession(request.sessionID); !still) return std::unexpected(still.error());

    ipc::DocumentationStepDTO step;
    step.stepID = UUID::random().uppercaseString();
    step.feature = request.feature;
    step.captureIDs = {manifest->captureID};
    step.navigationSummary = request.navigationSummary;
    step.redactionStatus = manifest->redactionStatus;
    step.verification = request.verification;
    step.notes = request.notes;
    step.recordedAt = formatInternetDateTime(clock_());
    s.record.steps.push_back(std::move(step));
    recordCoverage(s.record.coverage, request.feature, request.verification);
    // The reservation becomes a counted artifact under the same lock, so no other request can see
    // the place as free in between.
    ++s.record.artifactCount;
    noteAction(s, "Captured window " + std::to_string(request.windowID) + " for " + request.feature);
    return s.record;
}

// Captures listed in the steps of active sessions are kept however old they are. For the others
// the cutoff is the current time less the retention: at 12:00 with one hour, captures from before
// 11:00 are up for removal.
std::size_t BrokerService::removeExpiredArtifacts(Clock::duration retention) {
    std::set<std::string, std::less<>> owned;
    TimePoint now;
    {
        std::lock_guard lock(mutex_);
        now = clock_();
        for (auto& [id, session] : sessions_) {
            // Compares the time as well as the status, because a session that nobody has looked up
            // since it ran out is still marked active.
            if (session.record.status != DocumentationSessionStatus::active || now >= session.expiresAt) continue;
            for (const ipc::DocumentationStepDTO& step : session.record.steps) owned.insert(step.captureIDs.begin(), step.captureIDs.end());
        }
    }
    // A capture an active session takes from here on is newer than the cutoff.
    return artifacts_.removeCapturesBefore(now - retention, owned);
}

Outcome<ipc::DocumentationSessionDTO> BrokerService::endSession(const ipc::DocumentationSessionEndRequest& request) {
    std::lock_guard lock(mutex_);
    // Ending a session twice is refused with sessionStopped, and ending an expired one with
    // sessionExpired.
    auto session = activeSession(request.sessionID);
    if (!session) return std::unexpected(session.error());
    Session& s = **session;
    // The entry stays in sessions_, so sessionStatus can still report it, and a capture in flight
    // finds the session stopped and records no step.
    s.record.status = DocumentationSessionStatus::stopped;
    s.references.clear();
    s.referencedNames.clear();
    noteAction(s, "Session ended");
    changed_.notify_all();  // waits of this session end now
    return s.record;
}

}  // namespace vantora::broker
