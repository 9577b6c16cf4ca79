// One window capture: grab the pixels, redact by policy, recognise text,
// store the artifacts and describe them in a manifest.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Broker/ArtifactStore.hpp"
#include "Broker/Desktop.hpp"
#include "Broker/DesktopBackend.hpp"
#include "Broker/OperationResult.hpp"
#include "Shared/IPC/CaptureModels.hpp"

namespace vantora::broker {

// Everything a capture needs, copied out of the desktop model so that the
// grab runs without holding the model's lock.
struct CaptureOrder {
    Window window;
    std::int32_t processID = 0;
    bool partiallyOffscreen = false;
    ipc::IPCRedactionPolicy policy{};
    ipc::IPCRedactionStyle style{};
    bool ocr = false;
};

Outcome<ipc::CaptureManifestDTO> performCapture(const CaptureOrder& order, DesktopBackend& desktop, ArtifactStore& store,
                                                const RequestContext& context);

// The sensitive regions inside the image, clipped to it; empty ones dropped.
std::vector<SensitiveRegion> visibleRegions(const std::vector<SensitiveRegion>& regions, std::int64_t width, std::int64_t height);
std::vector<SensitiveRegion> visibleRegions(const Window& window);

// OCR text with the text of every region cut out.
std::string redactedText(std::string text, const std::vector<SensitiveRegion>& regions);

inline constexpr std::string_view kRedactedTextMarker = "[REDACTED]";
inline constexpr std::string_view kArtifactURIPrefix = "vantora://captures/";

}  // namespace vantora::broker
