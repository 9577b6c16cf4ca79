#include "Broker/Capture.hpp"

#include <algorithm>

#include "Broker/Crypto.hpp"
#include "Broker/WindowImage.hpp"
#include "Shared/IPC/IPCProtocol.hpp"
#include "Support/UUID.hpp"

namespace vantora::broker {

namespace {

using ipc::IPCRedactionPolicy;
using ipc::IPCRedactionStatus;

std::optional<PixelRect> clip(const PixelRect& rect, std::int64_t width, std::int64_t height) {
    std::int64_t left = std::max<std::int64_t>(rect.x, 0), top = std::max<std::int64_t>(rect.y, 0);
    std::int64_t right = std::min(rect.x + rect.width, width), bottom = std::min(rect.y + rect.height, height);
    if (right <= left || bottom <= top) return std::nullopt;
    return PixelRect{left, top, right - left, bottom - top};
}

std::string artifactURI(const std::string& captureID, ipc::ArtifactResourceKind kind) {
    return std::string(ipc::IPCProtocol::artifactURIPrefix) + captureID + "/" + std::string(ipc::rawValue(kind));
}

struct RedactionPlan {
    IPCRedactionStatus status{};
    std::int64_t regionCount = 0;
    bool paint = false;
};

RedactionPlan planRedaction(IPCRedactionPolicy policy, std::size_t regions) {
    auto count = static_cast<std::int64_t>(regions);
    switch (policy) {
        case IPCRedactionPolicy::none: return {IPCRedactionStatus::notRequested, 0, false};
        case IPCRedactionPolicy::suggest:
            return regions ? RedactionPlan{IPCRedactionStatus::needsReview, count, false} : RedactionPlan{IPCRedactionStatus::clean, 0, false};
        case IPCRedactionPolicy::required:
            return regions ? RedactionPlan{IPCRedactionStatus::applied, count, true} : RedactionPlan{IPCRedactionStatus::clean, 0, false};
    }
    return {};
}

}  // namespace

Outcome<void> checkCaptureSize(std::uint32_t windowID, std::int64_t width, std::int64_t height) {
    // An empty window holds nothing; the grab answers for it.
    if (width <= 0 || height <= 0 || width <= kMaxCapturePixels / height) return {};
    return refuse(ipc::BrokerErrorCode::windowNotAvailable, "Window " + std::to_string(windowID) + " is too large to capture (" +
                                                                std::to_string(width) + "x" + std::to_string(height) +
                                                                " pixels; at most 8192x8192 pixels in all)");
}

void CaptureSlots::Slot::release() {
    if (!owner_) return;
    {
        std::lock_guard lock(owner_->mutex_);
        ++owner_->free_;
    }
    owner_->freed_.notify_one();
    owner_ = nullptr;
}

Outcome<CaptureSlots::Slot> CaptureSlots::acquire(const RequestContext& context) {
    // The deadline is on the request's clock: look again now and then.
    constexpr auto kRecheck = std::chrono::milliseconds(50);
    std::unique_lock lock(mutex_);
    ++waiting_;
    for (;;) {
        if (auto stop = context.interruption()) {
            --waiting_;
            return std::unexpected(*stop);
        }
        if (freed_.wait_for(lock, context.stop, std::min<std::chrono::steady_clock::duration>(context.remaining(), kRecheck),
                            [&] { return free_ > 0; })) {
            break;
        }
    }
    --waiting_;
    --free_;
    return Slot(this);
}

std::size_t CaptureSlots::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

CaptureSlots& captureSlots() {
    static CaptureSlots slots(kConcurrentCaptures);
    return slots;
}

std::vector<SensitiveRegion> visibleRegions(const std::vector<SensitiveRegion>& regions, std::int64_t width, std::int64_t height) {
    std::vector<SensitiveRegion> out;
    for (const SensitiveRegion& region : regions) {
        if (auto rect = clip(region.rect, width, height)) out.push_back({*rect, region.text});
    }
    return out;
}

std::string redactedText(std::string text, const std::vector<SensitiveRegion>& regions) {
    for (const SensitiveRegion& region : regions) {
        if (region.text.empty()) continue;
        for (std::size_t at = text.find(region.text); at != std::string::npos;
             at = text.find(region.text, at + kRedactedTextMarker.size())) {
            text.replace(at, region.text.size(), kRedactedTextMarker);
        }
    }
    return text;
}

Outcome<ipc::CaptureManifestDTO> performCapture(const CaptureOrder& order, DesktopBackend& desktop, ArtifactStore& store,
                                                const RequestContext& context) {
    if (auto stop = context.interruption()) return std::unexpected(*stop);
    if (auto fits = checkCaptureSize(order.window.id, order.window.pixelWidth, order.window.pixelHeight); !fits) {
        return std::unexpected(fits.error());
    }
    auto slot = captureSlots().acquire(context);
    if (!slot) return std::unexpected(slot.error());
    auto grabbed = desktop.grab(order, context);
    if (!grabbed) return std::unexpected(grabbed.error());
    // A late grab is dropped before the work (and memory) of encoding it.
    if (auto stop = context.interruption()) return std::unexpected(*stop);
    RGBImage& pixels = grabbed->pixels;
    std::vector<SensitiveRegion> regions = visibleRegions(grabbed->sensitiveRegions, pixels.width, pixels.height);
    RedactionPlan plan = planRedaction(order.policy, regions.size());

    RedactionPaint paint{order.style, {}};
    if (plan.paint) std::ranges::transform(regions, std::back_inserter(paint.regions), &SensitiveRegion::rect);
    if (auto painted = paintRedaction(pixels, paint); !painted) {
        return refuse(ipc::BrokerErrorCode::internalError, "The redaction could not be painted: " + painted.error());
    }
    auto image = encodePNG(pixels);
    if (!image) return refuse(ipc::BrokerErrorCode::internalError, "The window could not be drawn: " + image.error());
    // Encoding is the slow part; a result after the deadline would be lost anyway.
    if (auto stop = context.interruption()) return std::unexpected(*stop);

    ipc::CaptureManifestDTO manifest;
    manifest.captureID = UUID::random().uppercaseString();
    manifest.resourceURI = artifactURI(manifest.captureID, ipc::ArtifactResourceKind::image);
    manifest.manifestURI = artifactURI(manifest.captureID, ipc::ArtifactResourceKind::manifest);
    manifest.bundleIdentifier = order.window.bundleIdentifier;
    manifest.processID = order.processID;
    manifest.windowID = order.window.id;
    manifest.windowTitle = order.window.title;
    manifest.pixelWidth = image->width;
    manifest.pixelHeight = image->height;
    manifest.pointPixelScale = grabbed->pointPixelScale.value_or(order.window.pointPixelScale);
    manifest.redactionStatus = plan.status;
    manifest.redactionRegionCount = plan.regionCount;
    manifest.sha256 = crypto::sha256Hex(image->png);
    if (manifest.sha256.empty()) return refuse(ipc::BrokerErrorCode::internalError, "The image digest could not be computed");
    manifest.createdAt = formatInternetDateTime(context.clock());
    if (plan.status == IPCRedactionStatus::needsReview) manifest.warnings.emplace_back("redaction_suggested");
    if (order.partiallyOffscreen) manifest.warnings.emplace_back("window_partially_offscreen");

    ArtifactFiles files{std::move(image->png), std::nullopt};
    if (order.ocr) {
        static const std::vector<SensitiveRegion> kNothingPainted;
        auto text = desktop.recognise(order, pixels, plan.paint ? regions : kNothingPainted, context);
        if (!text) return std::unexpected(text.error());
        files.ocrText = std::move(*text);
        if (auto stop = context.interruption()) return std::unexpected(*stop);
        manifest.ocrAvailable = true;
        manifest.ocrURI = artifactURI(manifest.captureID, ipc::ArtifactResourceKind::ocr);
    }
    // The pixels are done with: the next capture may take its turn.
    *grabbed = {};
    slot->release();
    if (auto stored = store.store(manifest, files); !stored) {
        return refuse(ipc::BrokerErrorCode::internalError, "The capture could not be stored: " + stored.error());
    }
    return manifest;
}

}  // namespace vantora::broker
