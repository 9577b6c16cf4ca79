/*
 * Turns the manifest of a finished window capture into the tool result sent to the client. The
 * broker is first asked where the captured image lies; the file is then read below the artifact
 * root, scaled to a bounded PNG and packed with the manifest and its resource links. Problems with
 * the preview travel as text to one log line and one general error answer. Client errors and
 * replies of the wrong shape leave earlier, without that log line.
 */
#include <exception>
#include <string>
#include <utility>

#include "MCPServer/ArtifactResourceAccess.hpp"
#include "MCPServer/ArtifactResources.hpp"
#include "MCPServer/CapturePreviewRenderer.hpp"
#include "MCPServer/CaptureResults.hpp"
#include "Support/Base64.hpp"

namespace vantora::helper::MCPServerFactory {

namespace {

// Why the preview could not be prepared, as text for the log line.
using PreviewFailure = std::string;

Json captureLinks(const ipc::CaptureManifestDTO& manifest) {
    constexpr std::string_view kPNG = "image/png";
    const std::string& id = manifest.captureID;
    Json links = Json::array();
    links.push_back(mcp::resourceLinkContent(manifest.resourceURI, "capture-image-" + id, "Captured window image", kPNG));
    links.push_back(mcp::resourceLinkContent(manifest.manifestURI, "capture-manifest-" + id, "Capture manifest",
                                             "application/json"));
    // A capture without OCR text has no such URI, so the result then carries two links instead of
    // three.
    if (manifest.ocrURI) {
        links.push_back(mcp::resourceLinkContent(*manifest.ocrURI, "capture-ocr-" + id, "Capture OCR text", "text/plain"));
    }
    return links;
}

mcp::CallToolResult assembleResult(const ipc::CaptureManifestDTO& manifest, const Bytes& preview) {
    // Text content and structured content come from this one record, so the two cannot disagree.
    Json record = ipc::toJson(manifest);
    mcp::CallToolResult result;
    result.content.push_back(mcp::textContent(compactJsonText(record)));
    result.content.push_back(mcp::imageContent(base64::encode(preview), "image/png"));
    for (Json& link : captureLinks(manifest)) result.content.push_back(std::move(link));
    // Moved only now, since the text content above had to read it first.
    result.structuredContent = std::move(record);
    result.isError = false;
    return result;
}

// Reads the image the broker named (inside the artifact root only), bounds it
// and builds the result.
std::expected<mcp::CallToolResult, PreviewFailure> renderCapture(const ipc::CaptureManifestDTO& manifest,
                                                                 const ipc::ArtifactResourceLocationDTO& location,
                                                                 std::int64_t previewMaxEdge,
                                                                 const std::filesystem::path& root) {
    auto image = ArtifactResourceAccess::readData(location, root);
    if (!image) return std::unexpected("artifactReadFailed(" + std::string(describe(image.error())) + ")");
    auto preview = CapturePreviewRenderer::boundedPreviewPNG(*image, previewMaxEdge);
    if (!preview) {
        return std::unexpected("previewFailed(" + std::string(CapturePreviewRenderer::describe(preview.error())) + ")");
    }
    // Reading and scaling report failures through their return values; building the result may
    // throw, and this turns the exception into the same kind of failure text.
    try {
        return assembleResult(manifest, *preview);
    } catch (const std::exception& exception) {
        return std::unexpected("resultNotBuilt(" + std::string(exception.what()) + ")");
    }
}

}  // namespace

mcp::CallToolResult buildCaptureWindowResult(const ipc::CaptureManifestDTO& manifest, std::int64_t previewMaxEdge,
                                             BrokerClient& client, logging::Logger log, std::stop_token stop) {
    SendResult resolved = resolveArtifactResource(client, manifest.captureID, ipc::ArtifactResourceKind::image,
                                                  std::move(stop));

    // Starts out holding an empty, successful result, so a branch that neither returns nor assigns
    // it would answer with that.
    std::expected<mcp::CallToolResult, PreviewFailure> built;
    if (!resolved) {
        // Answered as any broker failure is, but not logged here.
        if (const auto* clientError = std::get_if<IPCClientError>(&resolved.error())) {
            auto [code, message] = mapIPCError(*clientError);
            return errorResult(code, message);
        }
        // Other failures to resolve the image join the preview failures and are logged below.
        built = std::unexpected(describe(resolved.error()));
    } else if (const auto* location = std::get_if<ipc::ArtifactResourceLocationDTO>(&*resolved)) {
        built = renderCapture(manifest, *location, previewMaxEdge, artifactRoot(client));
    } else {
        return errorResult(ipc::BrokerErrorCode::internalError, kUnexpectedResultShape);
    }

    if (built) return std::move(*built);
    // The detail goes to the log with the capture ID; the client gets only the fixed sentence.
    log.error("Failed to build capture preview", {{"capture_id", manifest.captureID}, {"error", built.error()}});
    return errorResult(ipc::BrokerErrorCode::internalError,
                       "The capture succeeded, but its preview could not be prepared");
}

}  // namespace vantora::helper::MCPServerFactory
