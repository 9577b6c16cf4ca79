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

enum class DocumentationSessionMode { readOnly, interactive };
enum class DocumentationSessionStatus { active, stopped, expired };
enum class DocumentationCoverageState { verified, conditional, blocked, notAttempted };

template <>
struct WireEnumTable<DocumentationSessionMode> {
    using E = DocumentationSessionMode;
    static constexpr std::array<std::pair<E, std::string_view>, 2> entries{{
        {E::readOnly, "readOnly"}, {E::interactive, "interactive"}}};
};
template <>
struct WireEnumTable<DocumentationSessionStatus> {
    using E = DocumentationSessionStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::active, "active"}, {E::stopped, "stopped"}, {E::expired, "expired"}}};
};
template <>
struct WireEnumTable<DocumentationCoverageState> {
    using E = DocumentationCoverageState;
    static constexpr std::array<std::pair<E, std::string_view>, 4> entries{{
        {E::verified, "verified"}, {E::conditional, "conditional"}, {E::blocked, "blocked"},
        {E::notAttempted, "not_attempted"}}};
};

struct DocumentationSessionBeginRequest {
    std::string bundleIdentifier;
    std::string displayName;
    DocumentationSessionMode mode{};
    std::optional<IPCRedactionPolicy> redactionPolicy;
    IPCRedactionStyle redactionStyle{};
    std::int64_t ttlSeconds = 0;
    std::int64_t maxArtifacts = 0;
    bool allowLaunch = false;
    bool operator==(const DocumentationSessionBeginRequest&) const = default;
};

struct DocumentationSessionStatusRequest {
    std::string sessionID;
    bool operator==(const DocumentationSessionStatusRequest&) const = default;
};

struct DocumentationSessionEndRequest {
    std::string sessionID;
    bool operator==(const DocumentationSessionEndRequest&) const = default;
};

struct DocumentationSessionCaptureStepRequest {
    std::string sessionID;
    std::uint32_t windowID = 0;
    std::string feature;
    std::vector<std::string> navigationSummary;
    DocumentationCoverageState verification{};
    std::vector<std::string> notes;
    bool ocr = false;
    bool operator==(const DocumentationSessionCaptureStepRequest&) const = default;
};

struct DocumentationStepDTO {
    std::string stepID;
    std::string feature;
    std::vector<std::string> captureIDs;
    std::vector<std::string> navigationSummary;
    IPCRedactionStatus redactionStatus{};
    DocumentationCoverageState verification{};
    std::vector<std::string> notes;
    std::string recordedAt;
    bool operator==(const DocumentationStepDTO&) const = default;
};

struct DocumentationCoverageDTO {
    std::vector<std::string> verified;
    std::vector<std::string> conditional;
    std::vector<std::string> blocked;
    std::vector<std::string> notAttempted;
    bool operator==(const DocumentationCoverageDTO&) const = default;

    static const DocumentationCoverageDTO empty;
};

inline const DocumentationCoverageDTO DocumentationCoverageDTO::empty{};

struct DocumentationSessionDTO {
    std::string sessionID;
    std::string bundleIdentifier;
    std::string displayName;
    DocumentationSessionMode mode{};
    DocumentationSessionStatus status{};
    std::string startedAt;
    std::string expiresAt;
    bool allowLaunch = false;
    IPCRedactionPolicy redactionPolicy{};
    IPCRedactionStyle redactionStyle{};
    std::int64_t maxArtifacts = 0;
    std::int64_t artifactCount = 0;
    std::string lastActionAt;
    std::string lastActionDescription;
    std::vector<DocumentationStepDTO> steps;
    DocumentationCoverageDTO coverage;
    bool operator==(const DocumentationSessionDTO&) const = default;
};

Json toJson(const DocumentationSessionBeginRequest&);
Json toJson(const DocumentationSessionStatusRequest&);
Json toJson(const DocumentationSessionEndRequest&);
Json toJson(const DocumentationSessionCaptureStepRequest&);
Json toJson(const DocumentationStepDTO&);
Json toJson(const DocumentationCoverageDTO&);
Json toJson(const DocumentationSessionDTO&);

// Strict readers (rules in WireCoding.hpp).
template <>
WireResult<DocumentationSessionBeginRequest> fromJson<DocumentationSessionBeginRequest>(const Json& json);
template <>
WireResult<DocumentationSessionStatusRequest> fromJson<DocumentationSessionStatusRequest>(const Json& json);
template <>
WireResult<DocumentationSessionEndRequest> fromJson<DocumentationSessionEndRequest>(const Json& json);
template <>
WireResult<DocumentationSessionCaptureStepRequest> fromJson<DocumentationSessionCaptureStepRequest>(const Json& json);
template <>
WireResult<DocumentationStepDTO> fromJson<DocumentationStepDTO>(const Json& json);
template <>
WireResult<DocumentationCoverageDTO> fromJson<DocumentationCoverageDTO>(const Json& json);
template <>
WireResult<DocumentationSessionDTO> fromJson<DocumentationSessionDTO>(const Json& json);

}  // namespace vantora::ipc
