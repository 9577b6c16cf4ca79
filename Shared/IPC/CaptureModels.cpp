/*
 * Turns the capture and artifact records into JSON objects and back. Each writer has a reader that
 * names the same keys, and the WireFields lists in CaptureModels.hpp name them again, so a member
 * added or renamed has to be changed in all three. Readers fill a fresh record and pass it to
 * finish, which gives either the record or the error.
 */
#include "Shared/IPC/CaptureModels.hpp"

namespace vantora::ipc {

Json toJson(const CaptureWindowRequest& r) {
    return ObjectWriter()
        .field("windowID", r.windowID)
        .field("expectedBundleIdentifier", r.expectedBundleIdentifier)
        .field("redactionPolicy", r.redactionPolicy)
        .field("redactionStyle", r.redactionStyle)
        .field("ocr", r.ocr)
        .field("previewMaxEdge", r.previewMaxEdge)
        .take();
}

template <>
WireResult<CaptureWindowRequest> fromJson<CaptureWindowRequest>(const Json& json) {
    CaptureWindowRequest r;
    ObjectReader in(json);
    // All six are required, so the defaults in the struct do not stand in for missing members: a
    // request without "ocr" is an error, not one with ocr false.
    in.required("windowID", r.windowID)
        .required("expectedBundleIdentifier", r.expectedBundleIdentifier)
        .required("redactionPolicy", r.redactionPolicy)
        .required("redactionStyle", r.redactionStyle)
        .required("ocr", r.ocr)
        .required("previewMaxEdge", r.previewMaxEdge);
    return in.finish(std::move(r));
}

Json toJson(const CaptureManifestDTO& r) {
    return ObjectWriter()
        .field("capture_id", r.captureID)
        .field("resource_uri", r.resourceURI)
        .field("manifest_uri", r.manifestURI)
        .optional("ocr_uri", r.ocrURI)
        .field("bundle_id", r.bundleIdentifier)
        .field("process_id", r.processID)
        .field("window_id", r.windowID)
        .field("window_title", r.windowTitle)
        .field("pixel_width", r.pixelWidth)
        .field("pixel_height", r.pixelHeight)
        .field("point_pixel_scale", r.pointPixelScale)
        .field("redaction_status", r.redactionStatus)
        .field("redaction_region_count", r.redactionRegionCount)
        .field("ocr_available", r.ocrAvailable)
        .field("sha256", r.sha256)
        .field("created_at", r.createdAt)
        .field("warnings", r.warnings)
        .take();
}

template <>
WireResult<CaptureManifestDTO> fromJson<CaptureManifestDTO>(const Json& json) {
    CaptureManifestDTO r;
    ObjectReader in(json);
    // Only ocr_uri may be absent. warnings is required too, so a capture without warnings still
    // has to send the member, as an empty list.
    in.required("capture_id", r.captureID)
        .required("resource_uri", r.resourceURI)
        .required("manifest_uri", r.manifestURI)
        .optional("ocr_uri", r.ocrURI)
        .required("bundle_id", r.bundleIdentifier)
        .required("process_id", r.processID)
        .required("window_id", r.windowID)
        .required("window_title", r.windowTitle)
        .required("pixel_width", r.pixelWidth)
        .required("pixel_height", r.pixelHeight)
        .required("point_pixel_scale", r.pointPixelScale)
        .required("redaction_status", r.redactionStatus)
        .required("redaction_region_count", r.redactionRegionCount)
        .required("ocr_available", r.ocrAvailable)
        .required("sha256", r.sha256)
        .required("created_at", r.createdAt)
        .required("warnings", r.warnings);
    // The move gives the record's strings and warnings to the result without copying them; r must
    // not be used afterwards.
    return in.finish(std::move(r));
}

Json toJson(const GetCaptureManifestRequest& r) { return ObjectWriter().field("captureID", r.captureID).take(); }

template <>
WireResult<GetCaptureManifestRequest> fromJson<GetCaptureManifestRequest>(const Json& json) {
    GetCaptureManifestRequest r;
    ObjectReader in(json);
    // Read as plain text: whether a capture with this id exists is not decided here.
    in.required("captureID", r.captureID);
    return in.finish(std::move(r));
}

Json toJson(const ResolveArtifactResourceRequest& r) {
    // The enum goes out as its table text: asking for the ocr artifact of capture "c1" gives
    // {"captureID":"c1","kind":"ocr"}.
    return ObjectWriter().field("captureID", r.captureID).field("kind", r.kind).take();
}

template <>
WireResult<ResolveArtifactResourceRequest> fromJson<ResolveArtifactResourceRequest>(const Json& json) {
    ResolveArtifactResourceRequest r;
    ObjectReader in(json);
    // A fresh record holds kind image, but that is no fallback, since a request must name its
    // kind.
    in.required("captureID", r.captureID).required("kind", r.kind);
    return in.finish(std::move(r));
}

Json toJson(const ArtifactResourceLocationDTO& r) {
    return ObjectWriter().field("path", r.path).field("mimeType", r.mimeType).take();
}

template <>
WireResult<ArtifactResourceLocationDTO> fromJson<ArtifactResourceLocationDTO>(const Json& json) {
    ArtifactResourceLocationDTO r;
    ObjectReader in(json);
    in.required("path", r.path).required("mimeType", r.mimeType);
    return in.finish(std::move(r));
}

}  // namespace vantora::ipc
