/*
 * Converts the documentation session records to and from their JSON objects, with one toJson and
 * one fromJson for each record. Writers chain the fields into an ObjectWriter and take the
 * finished object. Readers fill a default record through an ObjectReader, and finish turns the
 * outcome into a WireResult. Both directions must name the same keys, and the WireFields lists in
 * the header repeat them a third time, so a renamed key has to change in all three places.
 * Requests use camelCase keys, while the DTO records use snake_case.
 */
#include "Shared/IPC/DocumentationSessionModels.hpp"

namespace vantora::ipc {

// The optional policy goes through optional() on both sides, so a request without one can still be
// read back; the other seven members are required by the reader.
Json toJson(const DocumentationSessionBeginRequest& r) {
    return ObjectWriter()
        .field("bundleIdentifier", r.bundleIdentifier)
        .field("displayName", r.displayName)
        .field("mode", r.mode)
        .optional("redactionPolicy", r.redactionPolicy)
        .field("redactionStyle", r.redactionStyle)
        .field("ttlSeconds", r.ttlSeconds)
        .field("maxArtifacts", r.maxArtifacts)
        .field("allowLaunch", r.allowLaunch)
        .take();
}

// A missing or null redactionPolicy leaves the field absent, whereas any other member that is
// missing or null makes the read fail.
template <>
WireResult<DocumentationSessionBeginRequest> fromJson<DocumentationSessionBeginRequest>(const Json& json) {
    // Starts from the member defaults, so an absent policy stays nullopt.
    DocumentationSessionBeginRequest r;
    ObjectReader in(json);
    in.required("bundleIdentifier", r.bundleIdentifier)
        .required("displayName", r.displayName)
        .required("mode", r.mode)
        .optional("redactionPolicy", r.redactionPolicy)
        .required("redactionStyle", r.redactionStyle)
        .required("ttlSeconds", r.ttlSeconds)
        .required("maxArtifacts", r.maxArtifacts)
        .required("allowLaunch", r.allowLaunch);
    // The chained calls hand back the reader, not a verdict, so success or failure is known only
    // here. The record is moved into the result and must not be used afterwards.
    return in.finish(std::move(r));
}

// Has the same JSON shape as the end request: the two can't be told apart by their content, only
// by the type the caller asks for.
Json toJson(const DocumentationSessionStatusRequest& r) { return ObjectWriter().field("sessionID", r.sessionID).take(); }

template <>
WireResult<DocumentationSessionStatusRequest> fromJson<DocumentationSessionStatusRequest>(const Json& json) {
    DocumentationSessionStatusRequest r;
    ObjectReader in(json);
    in.required("sessionID", r.sessionID);
    return in.finish(std::move(r));
}

Json toJson(const DocumentationSessionEndRequest& r) { return ObjectWriter().field("sessionID", r.sessionID).take(); }

// Kept apart from the status reader although the bodies match, because the template argument
// selects the record type.
template <>
WireResult<DocumentationSessionEndRequest> fromJson<DocumentationSessionEndRequest>(const Json& json) {
    DocumentationSessionEndRequest r;
    ObjectReader in(json);
    in.required("sessionID", r.sessionID);
    return in.finish(std::move(r));
}

// Every member is written, even empty lists and a false ocr, because the reader requires all seven
// keys.
Json toJson(const DocumentationSessionCaptureStepRequest& r) {
    return ObjectWriter()
        .field("sessionID", r.sessionID)
        .field("windowID", r.windowID)
        .field("feature", r.feature)
        .field("navigationSummary", r.navigationSummary)
        .field("verification", r.verification)
        .field("notes", r.notes)
        .field("ocr", r.ocr)
        .take();
}

// An empty navigationSummary or notes must arrive as an empty array; leaving the key out fails the
// read.
template <>
WireResult<DocumentationSessionCaptureStepRequest> fromJson<DocumentationSessionCaptureStepRequest>(const Json& json) {
    DocumentationSessionCaptureStepRequest r;
    ObjectReader in(json);
    in.required("sessionID", r.sessionID)
        .required("windowID", r.windowID)
        .required("feature", r.feature)
        .required("navigationSummary", r.navigationSummary)
        .required("verification", r.verification)
        .required("notes", r.notes)
        .required("ocr", r.ocr);
    return in.finish(std::move(r));
}

// Keys differ from the capture request for the same data: navigationSummary there is
// navigation_summary here, so the two objects are not interchangeable.
Json toJson(const DocumentationStepDTO& r) {
    return ObjectWriter()
        .field("step_id", r.stepID)
        .field("feature", r.feature)
        .field("capture_ids", r.captureIDs)
        .field("navigation_summary", r.navigationSummary)
        .field("redaction_status", r.redactionStatus)
        .field("verification", r.verification)
        .field("notes", r.notes)
        .field("recorded_at", r.recordedAt)
        .take();
}

template <>
WireResult<DocumentationStepDTO> fromJson<DocumentationStepDTO>(const Json& json) {
    DocumentationStepDTO r;
    ObjectReader in(json);
    in.required("step_id", r.stepID)
        .required("feature", r.feature)
        .required("capture_ids", r.captureIDs)
        .required("navigation_summary", r.navigationSummary)
        .required("redaction_status", r.redactionStatus)
        .required("verification", r.verification)
        .required("notes", r.notes)
        .required("recorded_at", r.recordedAt);
    return in.finish(std::move(r));
}

// Writes all four lists, including empty ones, since the reader has no optional member.
Json toJson(const DocumentationCoverageDTO& r) {
    return ObjectWriter()
        .field("verified", r.verified)
        .field("conditional", r.conditional)
        .field("blocked", r.blocked)
        .field("not_attempted", r.notAttempted)
        .take();
}

template <>
WireResult<DocumentationCoverageDTO> fromJson<DocumentationCoverageDTO>(const Json& json) {
    DocumentationCoverageDTO r;
    ObjectReader in(json);
    in.required("verified", r.verified)
        .required("conditional", r.conditional)
        .required("blocked", r.blocked)
        .required("not_attempted", r.notAttempted);
    return in.finish(std::move(r));
}

// The identifier is written as bundle_id here but as bundleIdentifier in the begin request. Steps
// and coverage are nested records, so a change to their keys changes this object too.
Json toJson(const DocumentationSessionDTO& r) {
    return ObjectWriter()
        .field("session_id", r.sessionID)
        .field("bundle_id", r.bundleIdentifier)
        .field("display_name", r.displayName)
        .field("mode", r.mode)
        .field("status", r.status)
        .field("started_at", r.startedAt)
        .field("expires_at", r.expiresAt)
        .field("allow_launch", r.allowLaunch)
        .field("redaction_policy", r.redactionPolicy)
        .field("redaction_style", r.redactionStyle)
        .field("max_artifacts", r.maxArtifacts)
        .field("artifact_count", r.artifactCount)
        .field("last_action_at", r.lastActionAt)
        .field("last_action_description", r.lastActionDescription)
        .field("steps", r.steps)
        .field("coverage", r.coverage)
        .take();
}

// All sixteen members are required, so a peer that omits a single one, even an empty
// last_action_description, has the whole session refused. Adding a required member therefore
// breaks reading from peers that don't send it yet.
template <>
WireResult<DocumentationSessionDTO> fromJson<DocumentationSessionDTO>(const Json& json) {
    DocumentationSessionDTO r;
    ObjectReader in(json);
    in.required("session_id", r.sessionID)
        .required("bundle_id", r.bundleIdentifier)
        .required("display_name", r.displayName)
        .required("mode", r.mode)
        .required("status", r.status)
        .required("started_at", r.startedAt)
        .required("expires_at", r.expiresAt)
        .required("allow_launch", r.allowLaunch)
        .required("redaction_policy", r.redactionPolicy)
        .required("redaction_style", r.redactionStyle)
        .required("max_artifacts", r.maxArtifacts)
        .required("artifact_count", r.artifactCount)
        .required("last_action_at", r.lastActionAt)
        .required("last_action_description", r.lastActionDescription)
        .required("steps", r.steps)
        .required("coverage", r.coverage);
    return in.finish(std::move(r));
}

}  // namespace vantora::ipc
