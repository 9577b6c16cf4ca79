// Window images: drawing on them, painting redaction over regions and
// encoding PNG. The only file of the broker that uses libvips.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "Broker/Desktop.hpp"
#include "Shared/IPC/CaptureModels.hpp"
#include "Support/Bytes.hpp"

namespace vantora::broker {

// Packed 8-bit RGB rows, as every backend hands its pixels over.
struct RGBImage {
    std::int64_t width = 0, height = 0;
    Bytes rgb;  // width * height * 3
};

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

// Drawing on an image, for a desktop that draws its own windows: a blank
// image, then rectangles and lines of text on it, in place.
std::expected<RGBImage, std::string> blankImage(std::int64_t width, std::int64_t height, Colour background);
std::expected<void, std::string> fillRect(RGBImage& image, Colour colour, const PixelRect& rect);
std::expected<void, std::string> drawText(RGBImage& image, std::int64_t x, std::int64_t y, std::int64_t pixelSize, Colour colour,
                                          const std::string& text);

// Paints the regions over the image in place, in the requested style.
std::expected<void, std::string> paintRedaction(RGBImage& image, const RedactionPaint& redaction);

std::expected<RenderedImage, std::string> encodePNG(const RGBImage& image);

}  // namespace vantora::broker
