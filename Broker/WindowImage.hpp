// Renders a window's drawing to PNG, with redaction painted over regions.
// The only file of the broker that uses libvips.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "Broker/Desktop.hpp"
#include "Shared/IPC/CaptureModels.hpp"
#include "Support/Bytes.hpp"

namespace vantora::broker {

struct RenderedImage {
    Bytes png;
    std::int64_t width = 0, height = 0;
};

struct RedactionPaint {
    ipc::IPCRedactionStyle style{};
    std::vector<PixelRect> regions;  // already clipped to the image
};

// Starts libvips once per process; false when it cannot start.
bool startImageLibrary();

std::expected<RenderedImage, std::string> renderWindowPNG(const Window& window, const RedactionPaint& redaction);

}  // namespace vantora::broker
