// Capture and artifact records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Shared/IPC/WireCoding.hpp"
#include "Shared/IPC/WireEnum.hpp"

namespace vantora::ipc {

// For this enum and those below, {} gives the first enumerator: a fresh capture request holds
// policy none and style blur, a fresh manifest status notRequested. Putting another enumerator
// first changes those defaults without a compile error.
enum class IPCRedactionPolicy { none, suggest, required };
enum class IPCRedactionStyle { blur, pixelate, solid };
enum class IPCRedactionStatus { notRequested, clean, applied, needsReview, unavailable };
enum class ArtifactResourceKind { image, manifest, ocr };
enum class IPCApplicationWindowPolicy { frontmostWindow, allOnScreenWindows };

template <>
struct WireEnumTable<IPCRedactionPolicy> {
    using E = IPCRedactionPolicy;
    // The count has to match the enumerators. A row too many does not compile, but a forgotten row
    // is not refused by this declaration.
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
    // Spelled like the enumerators, whereas the permission states in BrokerModels.hpp use
    // snake_case such as not_required. Peers compare the text, so the two styles cannot be evened
    // out on one side.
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
    // Goes with the window id because ids are reused: a window that now belongs to another
    // application can then be told from the one meant.
    std::string expectedBundleIdentifier;
    IPCRedactionPolicy redactionPolicy{};
    IPCRedactionStyle redactionStyle{};
    bool ocr = false;
    // Signed and 0 in a fresh request; the record sets no limits, so the code that receives it has
    // to check the range.
    std::int64_t previewMaxEdge = 0;
    bool operator==(const CaptureWindowRequest&) const = default;
};

template <>
struct WireFields<CaptureWindowRequest> {
    static constexpr auto list = std::tuple{
        wire::field("windowID", &CaptureWindowRequest::windowID),
        wire::field("expectedBundleIdentifier", &CaptureWindowRequest::expectedBundleIdentifier),
        wire::field("redactionPolicy", &CaptureWindowRequest::redactionPolicy),
        wire::field("redactionStyle", &CaptureWindowRequest::redactionStyle),
        wire::field("ocr", &CaptureWindowRequest::ocr),
        wire::field("previewMaxEdge", &CaptureWindowRequest::previewMaxEdge)};
};

struct CaptureManifestDTO {
    std::string captureID;
    std::string resourceURI;
    std::string manifestURI;
    // Nothing in the record ties this to ocrAvailable, so the code that fills a manifest must keep
    // the two in step.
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
    // Held as text, so equality compares spelling: one moment written in two ways makes unequal
    // manifests.
    std::string createdAt;
    std::vector<std::string> warnings;
    // Exact for the double pointPixelScale too, so a NaN scale would make a manifest unequal to
    // itself; warnings are compared in order.
    bool operator==(const CaptureManifestDTO&) const = default;
};

template <>
struct WireFields<CaptureManifestDTO> {
    // ocr_uri is listed like the others: that it may be empty shows only in its std::optional
    // type, while the functions in CaptureModels.cpp mark it by calling optional.
    static constexpr auto list = std::tuple{
        wire::field("capture_id", &CaptureManifestDTO::captureID),
        wire::field("resource_uri", &CaptureManifestDTO::resourceURI),
        wire::field("manifest_uri", &CaptureManifestDTO::manifestURI),
        wire::field("ocr_uri", &CaptureManifestDTO::ocrURI),
        wire::field("bundle_id", &CaptureManifestDTO::bundleIdentifier),
        wire::field("process_id", &CaptureManifestDTO::processID),
        wire::field("window_id", &CaptureManifestDTO::windowID),
        wire::field("window_title", &CaptureManifestDTO::windowTitle),
        wire::field("pixel_width", &CaptureManifestDTO::pixelWidth),
        wire::field("pixel_height", &CaptureManifestDTO::pixelHeight),
        wire::field("point_pixel_scale", &CaptureManifestDTO::pointPixelScale),
        wire::field("redaction_status", &CaptureManifestDTO::redactionStatus),
        wire::field("redaction_region_count", &CaptureManifestDTO::redactionRegionCount),
        wire::field("ocr_available", &CaptureManifestDTO::ocrAvailable),
        wire::field("sha256", &CaptureManifestDTO::sha256),
        wire::field("created_at", &CaptureManifestDTO::createdAt),
        wire::field("warnings", &CaptureManifestDTO::warnings)};
};

struct GetCaptureManifestRequest {
    std::string captureID;
    bool operator==(const GetCaptureManifestRequest&) const = default;
};

template <>
struct WireFields<GetCaptureManifestRequest> {
    // The key is captureID in requests but capture_id in the manifest, so an id taken from a
    // manifest is sent back under the other name.
    static constexpr auto list = std::tuple{
        wire::field("captureID", &GetCaptureManifestRequest::captureID)};
};

struct ResolveArtifactResourceRequest {
    std::string captureID;
    ArtifactResourceKind kind{};
    bool operator==(const ResolveArtifactResourceRequest&) const = default;
};

template <>
struct WireFields<ResolveArtifactResourceRequest> {
    static constexpr auto list = std::tuple{
        wire::field("captureID", &ResolveArtifactResourceRequest::captureID),
        wire::field("kind", &ResolveArtifactResourceRequest::kind)};
};

// Result alternative of kind artifactResource. Its mimeType key is camelCase, unlike the
// snake_case keys of the manifest, which is a result as well.
struct ArtifactResourceLocationDTO {
    std::string path;
    std::string mimeType;
    bool operator==(const ArtifactResourceLocationDTO&) const = default;
};

template <>
struct WireFields<ArtifactResourceLocationDTO> {
    static constexpr auto list = std::tuple{
        wire::field("path", &ArtifactResourceLocationDTO::path),
        wire::field("mimeType", &ArtifactResourceLocationDTO::mimeType)};
};

}  // namespace vantora::ipc
