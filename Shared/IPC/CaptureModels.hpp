// Capture and artifact records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/IPC/WireCoding.hpp"
#include "Shared/IPC/WireEnum.hpp"

namespace vantora::ipc {

enum class IPCRedactionPolicy { none, suggest, required };
enum class IPCRedactionStyle { blur, pixelate, solid };
enum class IPCRedactionStatus { notRequested, clean, applied, needsReview, unavailable };
enum class ArtifactResourceKind { image, manifest, ocr };
enum class IPCApplicationWindowPolicy { frontmostWindow, allOnScreenWindows };

template <>
struct WireEnumTable<IPCRedactionPolicy> {
    using E = IPCRedactionPolicy;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::none, "none"}, {E::suggest, "suggest"}, {E::required, "required"}}};
};
template <>
struct WireEnumTable<IPCRedactionStyle> {
    using E = IPCRedactionStyle;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::blur, "blur"}, {E::pixelate, "pixelate"}, {E::solid, "solid"}}};
};
template <>
struct WireEnumTable<IPCRedactionStatus> {
    using E = IPCRedactionStatus;
    static constexpr std::array<std::pair<E, std::string_view>, 5> entries{{
        {E::notRequested, "notRequested"}, {E::clean, "clean"}, {E::applied, "applied"},
        {E::needsReview, "needsReview"}, {E::unavailable, "unavailable"}}};
};
template <>
struct WireEnumTable<ArtifactResourceKind> {
    using E = ArtifactResourceKind;
    static constexpr std::array<std::pair<E, std::string_view>, 3> entries{{
        {E::image, "image"}, {E::manifest, "manifest"}, {E::ocr, "ocr"}}};
};
template <>
struct WireEnumTable<IPCApplicationWindowPolicy> {
    using E = IPCApplicationWindowPolicy;
    static constexpr std::array<std::pair<E, std::string_view>, 2> entries{{
        {E::frontmostWindow, "frontmostWindow"}, {E::allOnScreenWindows, "allOnScreenWindows"}}};
};

struct CaptureWindowRequest {
    std::uint32_t windowID = 0;
    std::string expectedBundleIdentifier;
    IPCRedactionPolicy redactionPolicy{};
    IPCRedactionStyle redactionStyle{};
    bool ocr = false;
    std::int64_t previewMaxEdge = 0;
    bool operator==(const CaptureWindowRequest&) const = default;
};

struct CaptureManifestDTO {
    std::string captureID;
    std::string resourceURI;
    std::string manifestURI;
    std::optional<std::string> ocrURI;
    std::string bundleIdentifier;
    std::int32_t processID = 0;
    std::uint32_t windowID = 0;
    std::string windowTitle;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double pointPixelScale = 0;
    IPCRedactionStatus redactionStatus{};
    std::int64_t redactionRegionCount = 0;
    bool ocrAvailable = false;
    std::string sha256;
    std::string createdAt;
    std::vector<std::string> warnings;
    bool operator==(const CaptureManifestDTO&) const = default;
};

struct GetCaptureManifestRequest {
    std::string captureID;
    bool operator==(const GetCaptureManifestRequest&) const = default;
};

struct ResolveArtifactResourceRequest {
    std::string captureID;
    ArtifactResourceKind kind{};
    bool operator==(const ResolveArtifactResourceRequest&) const = default;
};

struct ArtifactResourceLocationDTO {
    std::string path;
    std::string mimeType;
    bool operator==(const ArtifactResourceLocationDTO&) const = default;
};

Json toJson(const CaptureWindowRequest&);
Json toJson(const CaptureManifestDTO&);
Json toJson(const GetCaptureManifestRequest&);
Json toJson(const ResolveArtifactResourceRequest&);
Json toJson(const ArtifactResourceLocationDTO&);

// Strict readers (rules in WireCoding.hpp).
template <>
WireResult<CaptureWindowRequest> fromJson<CaptureWindowRequest>(const Json& json);
template <>
WireResult<CaptureManifestDTO> fromJson<CaptureManifestDTO>(const Json& json);
template <>
WireResult<GetCaptureManifestRequest> fromJson<GetCaptureManifestRequest>(const Json& json);
template <>
WireResult<ResolveArtifactResourceRequest> fromJson<ResolveArtifactResourceRequest>(const Json& json);
template <>
WireResult<ArtifactResourceLocationDTO> fromJson<ArtifactResourceLocationDTO>(const Json& json);

}  // namespace vantora::ipc
