#include "Broker/WindowImage.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <vips/vips.h>

namespace vantora::broker {

namespace {

struct ImageUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

std::string vipsError() {
    std::string message = vips_error_buffer();
    vips_error_clear();
    while (!message.empty() && message.back() == '\n') message.pop_back();
    return message.empty() ? "image operation failed" : message;
}

// Wraps a vips call that produces one image.
template <class Operation>
std::expected<Image, std::string> make(Operation&& operation) {
    VipsImage* out = nullptr;
    if (operation(&out) != 0) {
        if (out) g_object_unref(out);
        return std::unexpected(vipsError());
    }
    return Image(out);
}

std::expected<Image, std::string> inMemory(VipsImage* image) {
    VipsImage* copy = vips_image_copy_memory(image);
    if (!copy) return std::unexpected(vipsError());
    return Image(copy);
}

std::array<double, 3> ink(Colour colour) { return {double(colour.red), double(colour.green), double(colour.blue)}; }

bool fillRect(VipsImage* canvas, Colour colour, const PixelRect& rect) {
    auto values = ink(colour);
    return vips_draw_rect(canvas, values.data(), 3, int(rect.x), int(rect.y), int(rect.width), int(rect.height), "fill",
                          TRUE, nullptr) == 0;
}

// Averages blocks of the region and blows them up again.
std::expected<Image, std::string> pixelated(VipsImage* region) {
    constexpr int kBlock = 16;
    int width = region->Xsize, height = region->Ysize;
    int factorX = std::min(kBlock, width), factorY = std::min(kBlock, height);
    auto small = make([&](VipsImage** out) { return vips_shrink(region, out, double(factorX), double(factorY), nullptr); });
    if (!small) return small;
    auto big = make([&](VipsImage** out) { return vips_zoom(small->get(), out, factorX, factorY, nullptr); });
    if (!big) return big;
    // Shrinking rounds, so the blown-up blocks may fall short of or pass the region's edge.
    return make([&](VipsImage** out) {
        return vips_embed(big->get(), out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
    });
}

std::expected<Image, std::string> blurred(VipsImage* region) {
    constexpr double kMinimumSigma = 8;
    double sigma = std::max(kMinimumSigma, std::min(region->Xsize, region->Ysize) / 3.0);
    auto blur = make([&](VipsImage** out) { return vips_gaussblur(region, out, sigma, nullptr); });
    if (!blur) return blur;
    return make([&](VipsImage** out) { return vips_cast_uchar(blur->get(), out, nullptr); });
}

std::expected<void, std::string> paintRegion(VipsImage* canvas, ipc::IPCRedactionStyle style, const PixelRect& rect) {
    if (style == ipc::IPCRedactionStyle::solid) {
        if (!fillRect(canvas, Colour{0, 0, 0}, rect)) return std::unexpected(vipsError());
        return {};
    }
    auto region = make([&](VipsImage** out) {
        return vips_extract_area(canvas, out, int(rect.x), int(rect.y), int(rect.width), int(rect.height), nullptr);
    });
    if (!region) return std::unexpected(region.error());
    auto painted = style == ipc::IPCRedactionStyle::blur ? blurred(region->get()) : pixelated(region->get());
    if (!painted) return std::unexpected(painted.error());
    // Computed in full before drawing, since it reads the canvas it is drawn on.
    auto ready = inMemory(painted->get());
    if (!ready) return std::unexpected(ready.error());
    if (vips_draw_image(canvas, ready->get(), int(rect.x), int(rect.y), nullptr) != 0) return std::unexpected(vipsError());
    return {};
}

// The image's own bytes as a vips image; drawing on it changes them.
std::expected<Image, std::string> wrap(RGBImage& image) {
    VipsImage* wrapped = vips_image_new_from_memory(image.rgb.data(), image.rgb.size(), int(image.width), int(image.height), 3,
                                                    VIPS_FORMAT_UCHAR);
    if (!wrapped) return std::unexpected(vipsError());
    return Image(wrapped);
}

}  // namespace

bool startImageLibrary() {
    static const bool started = [] {
        if (VIPS_INIT("vantora-broker") != 0) return false;
        vips_cache_set_max(0);  // every capture is drawn afresh; nothing to reuse
        return true;
    }();
    return started;
}

std::expected<RGBImage, std::string> blankImage(std::int64_t width, std::int64_t height, Colour background) {
    if (!startImageLibrary()) return std::unexpected("image library unavailable");
    auto black = make([&](VipsImage** out) { return vips_black(out, int(width), int(height), "bands", 3, nullptr); });
    if (!black) return std::unexpected(black.error());
    auto typed = make([&](VipsImage** out) { return vips_cast_uchar(black->get(), out, nullptr); });
    if (!typed) return std::unexpected(typed.error());
    auto canvas = inMemory(typed->get());
    if (!canvas) return std::unexpected(canvas.error());
    if (!fillRect(canvas->get(), background, {0, 0, width, height})) return std::unexpected(vipsError());
    RGBImage image{canvas->get()->Xsize, canvas->get()->Ysize, {}};
    std::size_t size = 0;
    std::unique_ptr<void, decltype(&g_free)> memory(vips_image_write_to_memory(canvas->get(), &size), &g_free);
    if (!memory) return std::unexpected(vipsError());
    const auto* bytes = static_cast<const std::uint8_t*>(memory.get());
    image.rgb.assign(bytes, bytes + size);
    return image;
}

std::expected<void, std::string> fillRect(RGBImage& image, Colour colour, const PixelRect& rect) {
    auto canvas = wrap(image);
    if (!canvas) return std::unexpected(canvas.error());
    if (!fillRect(canvas->get(), colour, rect)) return std::unexpected(vipsError());
    return {};
}

std::expected<void, std::string> drawText(RGBImage& image, std::int64_t x, std::int64_t y, std::int64_t pixelSize, Colour colour,
                                          const std::string& text) {
    if (text.empty()) return {};  // vips_text refuses to draw nothing
    auto canvas = wrap(image);
    if (!canvas) return std::unexpected(canvas.error());
    // vips_text reads Pango markup; the text is plain.
    std::unique_ptr<char, decltype(&g_free)> escaped(g_markup_escape_text(text.c_str(), -1), &g_free);
    std::string font = "DejaVu Sans " + std::to_string(pixelSize);
    constexpr int kPixelsPerPoint = 72;  // sizes are pixels
    auto mask = make([&](VipsImage** out) {
        return vips_text(out, escaped.get(), "font", font.c_str(), "dpi", kPixelsPerPoint, nullptr);
    });
    if (!mask) return std::unexpected(mask.error());
    auto values = ink(colour);
    if (vips_draw_mask(canvas->get(), values.data(), 3, mask->get(), int(x), int(y), nullptr) != 0) return std::unexpected(vipsError());
    return {};
}

std::expected<void, std::string> paintRedaction(RGBImage& image, const RedactionPaint& redaction) {
    if (redaction.regions.empty()) return {};
    if (!startImageLibrary()) return std::unexpected("image library unavailable");
    auto canvas = wrap(image);
    if (!canvas) return std::unexpected(canvas.error());
    for (const PixelRect& rect : redaction.regions) {
        if (auto painted = paintRegion(canvas->get(), redaction.style, rect); !painted) return painted;
    }
    return {};
}

std::expected<RenderedImage, std::string> encodePNG(const RGBImage& image) {
    if (!startImageLibrary()) return std::unexpected("image library unavailable");
    // vips only reads the bytes here.
    auto canvas = wrap(const_cast<RGBImage&>(image));
    if (!canvas) return std::unexpected(canvas.error());
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_pngsave_buffer(canvas->get(), &buffer, &length, nullptr) != 0) return std::unexpected(vipsError());
    std::unique_ptr<void, decltype(&g_free)> owned(buffer, &g_free);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return RenderedImage{Bytes(bytes, bytes + length), image.width, image.height};
}

}  // namespace vantora::broker
