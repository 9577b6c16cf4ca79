// Documentation session records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/IPC/CaptureModels.hpp"
#include "Shared/IPC/WireCoding.hpp"
#include "Shared/IPC/WireEnum.hpp"

namespace vantora::ipc {

// The first enumerator is what a value-initialized field holds, so mode{} means readOnly;
// reordering would change that default.
enum class DocumentationSessionMode { readOnly, interactive };
enum class DocumentationSessionStatus { active, stopped, expired };
// The state of a single step. DocumentationCoverageDTO has one list named after each of these
// states, so a new state needs a matching list there.
enum class DocumentationCoverageState { verified, conditional, blocked, notAttempted };

// Wire text for each mode. The text is what peers exchange, so an enumerator can be renamed freely
// but its string can't.
template <>
struct WireEnumTable<DocumentationSessionMode> {
    using E = DocumentationSessionMode;
    // The size is written out and must match the entries. Too small fails to compile; too large,
    // such as 3 with two entries, compiles and adds a value-initialized pair of readOnly and an
    // empty text.
    static constexpr std::array<std::pair<E, std::string_view>, 2> entries{{
        {E::readOnly, "readOnly"}, {E::interactive, "interactive"}}};
};
template <>
struct WireEnumTable<DocumentationSessionStatus> {
    using E = DocumentationSessionStatus;
    // A fourth status needs both a new entry and the size raised to 4.
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::active, "active"}, {E::stopped, "stopped"}, {E::expired, "expired"}}};
};
template <>
struct WireEnumTable<DocumentationCoverageState> {
    using E = DocumentationCoverageState;
    // Only notAttempted has a text that differs from its enumerator; not_attempted is also the key
    // of the matching list in the coverage record.
    static constexpr std::array<std::pair<E, std::string_view>, 4> entries{{
        {E::verified, "verified"}, {E::conditional, "conditional"}, {E::blocked, "blocked"},
        {E::notAttempted, "not_attempted"}}};
};

// Parameters for opening a session. The type sets defaults but checks nothing: the strings may be
// empty and the numbers zero or negative.
struct DocumentationSessionBeginRequest {
    std::string bundleIdentifier;
    std::string displayName;
    DocumentationSessionMode mode{};
    // Absent means that the caller stated no policy, which is distinct from sending the enum's
    // first value.
    std::optional<IPCRedactionPolicy> redactionPolicy;
    IPCRedactionStyle redactionStyle{};
    std::int64_t ttlSeconds = 0;
    std::int64_t maxArtifacts = 0;
    // Defaults to false, so a request built in code has to ask for launching explicitly.
    bool allowLaunch = false;
    bool operator==(const DocumentationSessionBeginRequest&) const = default;
};

// Compile-time list pairing each wire key with its member, for generic code that walks a record's
// fields, as ResponseReader does. Keys must equal those in toJson and fromJson.
template <>
struct WireFields<DocumentationSessionBeginRequest> {
    static constexpr auto list = std::tuple{
        wire::field("bundleIdentifier", &DocumentationSessionBeginRequest::bundleIdentifier),
        wire::field("displayName", &DocumentationSessionBeginRequest::displayName),
        wire::field("mode", &DocumentationSessionBeginRequest::mode),
        wire::field("redactionPolicy", &DocumentationSessionBeginRequest::redactionPolicy),
        wire::field("redactionStyle", &DocumentationSessionBeginRequest::redactionStyle),
        wire::field("ttlSeconds", &DocumentationSessionBeginRequest::ttlSeconds),
        wire::field("maxArtifacts", &DocumentationSessionBeginRequest::maxArtifacts),
        wire::field("allowLaunch", &DocumentationSessionBeginRequest::allowLaunch)};
};

// Names the session by its ID alone; everything else about it comes back in a
// DocumentationSessionDTO.
struct DocumentationSessionStatusRequest {
    std::string sessionID;
    bool operator==(const DocumentationSessionStatusRequest&) const = default;
};

template <>
struct WireFields<DocumentationSessionStatusRequest> {
    static constexpr auto list = std::tuple{
        wire::field("sessionID", &DocumentationSessionStatusRequest::sessionID)};
};

// A separate type from the status request despite the equal member, so that overloads and fromJson
// specializations can tell the two apart.
struct DocumentationSessionEndRequest {
    std::string sessionID;
    bool operator==(const DocumentationSessionEndRequest&) const = default;
};

template <>
struct WireFields<DocumentationSessionEndRequest> {
    static constexpr auto list = std::tuple{
        wire::field("sessionID", &DocumentationSessionEndRequest::sessionID)};
};

// Describes one step to be captured within an existing session. Its feature, navigation summary,
// verification and notes have counterparts in DocumentationStepDTO.
struct DocumentationSessionCaptureStepRequest {
    std::string sessionID;
    // Unsigned 32-bit, unlike the signed 64-bit counts elsewhere in these records, so negative
    // values can't be represented.
    std::uint32_t windowID = 0;
    std::string feature;
    std::vector<std::string> navigationSummary;
    // Value-initialized to verified, the first enumerator, so code that builds a request should
    // set it deliberately.
    DocumentationCoverageState verification{};
    std::vector<std::string> notes;
    bool ocr = false;
    bool operator==(const DocumentationSessionCaptureStepRequest&) const = default;
};

template <>
struct WireFields<DocumentationSessionCaptureStepRequest> {
    static constexpr auto list = std::tuple{
        wire::field("sessionID", &DocumentationSessionCaptureStepRequest::sessionID),
        wire::field("windowID", &DocumentationSessionCaptureStepRequest::windowID),
        wire::field("feature", &DocumentationSessionCaptureStepRequest::feature),
        wire::field("navigationSummary", &DocumentationSessionCaptureStepRequest::navigationSummary),
        wire::field("verification", &DocumentationSessionCaptureStepRequest::verification),
        wire::field("notes", &DocumentationSessionCaptureStepRequest::notes),
        wire::field("ocr", &DocumentationSessionCaptureStepRequest::ocr)};
};

// One recorded step. It refers to captures by ID, in a list that may hold none, one or several.
struct DocumentationStepDTO {
    std::string stepID;
    std::string feature;
    std::vector<std::string> captureIDs;
    std::vector<std::string> navigationSummary;
    IPCRedactionStatus redactionStatus{};
    DocumentationCoverageState verification{};
    std::vector<std::string> notes;
    // Time kept as text, so equality compares the spelling: one instant written in two ways counts
    // as different.
    std::string recordedAt;
    bool operator==(const DocumentationStepDTO&) const = default;
};

template <>
struct WireFields<DocumentationStepDTO> {
    static constexpr auto list = std::tuple{
        wire::field("step_id", &DocumentationStepDTO::stepID),
        wire::field("feature", &DocumentationStepDTO::feature),
        wire::field("capture_ids", &DocumentationStepDTO::captureIDs),
        wire::field("navigation_summary", &DocumentationStepDTO::navigationSummary),
        wire::field("redaction_status", &DocumentationStepDTO::redactionStatus),
        wire::field("verification", &DocumentationStepDTO::verification),
        wire::field("notes", &DocumentationStepDTO::notes),
        wire::field("recorded_at", &DocumentationStepDTO::recordedAt)};
};

// Coverage grouped by state, as four lists of strings. Nothing in the type stops a string from
// standing in two lists, and equality depends on the order within each list.
struct DocumentationCoverageDTO {
    std::vector<std::string> verified;
    std::vector<std::string> conditional;
    std::vector<std::string> blocked;
    std::vector<std::string> notAttempted;
    bool operator==(const DocumentationCoverageDTO&) const = default;

    // Only declared here, because the class is still incomplete inside its own body. Being static,
    // it takes no part in equality or in the field list.
    static const DocumentationCoverageDTO empty;
};

template <>
struct WireFields<DocumentationCoverageDTO> {
    static constexpr auto list = std::tuple{
        wire::field("verified", &DocumentationCoverageDTO::verified),
        wire::field("conditional", &DocumentationCoverageDTO::conditional),
        wire::field("blocked", &DocumentationCoverageDTO::blocked),
        wire::field("not_attempted", &DocumentationCoverageDTO::notAttempted)};
};

// Defined once the type is complete; inline lets every source file that includes this header share
// the one object.
inline const DocumentationCoverageDTO DocumentationCoverageDTO::empty{};

// The full state of a session as sent to a peer, with its steps and coverage nested inside.
struct DocumentationSessionDTO {
    std::string sessionID;
    std::string bundleIdentifier;
    std::string displayName;
    DocumentationSessionMode mode{};
    DocumentationSessionStatus status{};
    std::string startedAt;
    std::string expiresAt;
    bool allowLaunch = false;
    // Not optional, unlike in the begin request, so an absent choice must have been settled before
    // this record is filled.
    IPCRedactionPolicy redactionPolicy{};
    IPCRedactionStyle redactionStyle{};
    std::int64_t maxArtifacts = 0;
    // Carried next to maxArtifacts, but nothing in this type holds it to that limit.
    std::int64_t artifactCount = 0;
    // Required on the wire, so a session without any action yet needs an empty string here, not a
    // missing key.
    std::string lastActionAt;
    std::string lastActionDescription;
    std::vector<DocumentationStepDTO> steps;
    DocumentationCoverageDTO coverage;
    bool operator==(const DocumentationSessionDTO&) const = default;
};

// Steps and coverage are not scalars, so this record fails the FlatRecord test in ResponseReader,
// which reads flat records only.
template <>
struct WireFields<DocumentationSessionDTO> {
    static constexpr auto list = std::tuple{
        wire::field("session_id", &DocumentationSessionDTO::sessionID),
        wire::field("bundle_id", &DocumentationSessionDTO::bundleIdentifier),
        wire::field("display_name", &DocumentationSessionDTO::displayName),
        wire::field("mode", &DocumentationSessionDTO::mode),
        wire::field("status", &DocumentationSessionDTO::status),
        wire::field("started_at", &DocumentationSessionDTO::startedAt),
        wire::field("expires_at", &DocumentationSessionDTO::expiresAt),
        wire::field("allow_launch", &DocumentationSessionDTO::allowLaunch),
        wire::field("redaction_policy", &DocumentationSessionDTO::redactionPolicy),
        wire::field("redaction_style", &DocumentationSessionDTO::redactionStyle),
        wire::field("max_artifacts", &DocumentationSessionDTO::maxArtifacts),
        wire::field("artifact_count", &DocumentationSessionDTO::artifactCount),
        wire::field("last_action_at", &DocumentationSessionDTO::lastActionAt),
        wire::field("last_action_description", &DocumentationSessionDTO::lastActionDescription),
        wire::field("steps", &DocumentationSessionDTO::steps),
        wire::field("coverage", &DocumentationSessionDTO::coverage)};
};

}  // namespace vantora::ipc
