// Images made with libvips for preview tests and benchmarks.
#pragma once

#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantora::testing {

struct VipsObjectUnref {
    void operator()(VipsImage* image) const {
        if (image) g_object_unref(image);
    }
};
using VipsImageRef = std::unique_ptr<VipsImage, VipsObjectUnref>;

inline void initVips() {
    static const bool ready = VIPS_INIT("vantora-tests") == 0;
    if (!ready) throw std::runtime_error("libvips did not start");
}

[[noreturn]] inline void throwVipsError() {
    std::string message = vips_error_buffer();
    vips_error_clear();
    throw std::runtime_error("libvips: " + message);
}

inline void check(int status) {
    if (status != 0) throwVipsError();
}

// Runs one libvips operation that writes its result to *out.
template <class Operation>
VipsImageRef make(Operation operation) {
    initVips();
    VipsImage* out = nullptr;
    if (operation(&out) != 0 || out == nullptr) throwVipsError();
    return VipsImageRef(out);
}

// A copy that may be drawn on without touching the original.
inline VipsImageRef drawable(VipsImage* image) {
    return make([&](VipsImage** out) { return vips_copy(image, out, nullptr); });
}

// Uniform colour, one value per band; three bands are sRGB.
inline VipsImageRef solidImage(int width, int height, std::vector<double> colour) {
    const int bands = static_cast<int>(colour.size());
    auto black = make([&](VipsImage** out) { return vips_black(out, width, height, "bands", bands, nullptr); });
    std::vector<double> ones(colour.size(), 1.0);
    auto painted = make([&](VipsImage** out) {
        return vips_linear(black.get(), out, ones.data(), colour.data(), bands, "uchar", TRUE, nullptr);
    });
    auto interpretation = bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
    return make([&](VipsImage** out) {
        return vips_copy(painted.get(), out, "interpretation", interpretation, nullptr);
    });
}

inline void fillRect(VipsImage* canvas, std::vector<double> ink, int x, int y, int width, int height) {
    check(vips_draw_rect(canvas, ink.data(), static_cast<int>(ink.size()), x, y, width, height, "fill", TRUE,
                         nullptr));
}

// Left half one colour, right half another: shows where pixels moved.
inline VipsImageRef splitImage(int width, int height, std::vector<double> left, std::vector<double> right) {
    auto canvas = drawable(solidImage(width, height, std::move(left)).get());
    fillRect(canvas.get(), std::move(right), width / 2, 0, width - width / 2, height);
    return canvas;
}

// Window-like content: flat panels, bars, buttons and many lines of small text.
inline VipsImageRef screenshotLikeImage(int width, int height) {
    auto canvas = drawable(solidImage(width, height, {246, 246, 248}).get());
    const int sidebar = width / 5;
    const int toolbar = height / 20;
    fillRect(canvas.get(), {225, 228, 232}, 0, 0, sidebar, height);
    fillRect(canvas.get(), {52, 120, 246}, 0, 0, width, toolbar);
    for (int i = 0; i < 12; ++i) {
        fillRect(canvas.get(), {200, 205, 212}, 16, toolbar + 24 + i * (height / 16), sidebar - 32, height / 24);
    }
    for (int i = 0; i < 6; ++i) fillRect(canvas.get(), {52, 120, 246}, sidebar + 40 + i * 180, toolbar + 20, 150, 44);

    std::string paragraph;
    const int sentences = width * height / 20000;
    for (int i = 0; i < sentences; ++i) paragraph += "The quick brown fox jumps over the lazy dog; 0123456789. ";
    const int column = (width - sidebar - 120) / 2;
    auto text = make([&](VipsImage** out) {
        return vips_text(out, paragraph.c_str(), "width", column, "dpi", 96, "font", "sans 14", nullptr);
    });
    std::vector<double> ink{30, 30, 30};
    for (int c = 0; c < 2; ++c) {
        check(vips_draw_mask(canvas.get(), ink.data(), 3, text.get(), sidebar + 40 + c * (column + 40),
                             toolbar + 100, nullptr));
    }
    return canvas;
}

// Photo-like content: smooth fractal shapes, a different one per band, with
// sensor-like grain. The surfaces are made small and enlarged: full size is slow.
inline VipsImageRef photoLikeImage(int width, int height) {
    constexpr int detail = 8;
    std::vector<VipsImageRef> owned;
    VipsImage* bands[3] = {};
    double dimension = 2.1;  // differs per band, which also keeps libvips from reusing a cached surface
    for (auto& band : bands) {
        dimension += 0.1;
        auto surface = make([&](VipsImage** out) {
            return vips_fractsurf(out, width / detail + 1, height / detail + 1, dimension, nullptr);
        });
        auto smooth = make([&](VipsImage** out) {
            return vips_resize(surface.get(), out, detail, "kernel", VIPS_KERNEL_CUBIC, nullptr);
        });
        auto grain = make([&](VipsImage** out) {
            return vips_gaussnoise(out, smooth.get()->Xsize, smooth.get()->Ysize, "mean", 0.0, "sigma", 3.0, nullptr);
        });
        auto grainySum = make([&](VipsImage** out) {
            VipsImage* parts[] = {smooth.get(), grain.get()};
            return vips_sum(parts, out, 2, nullptr);
        });
        auto grainy = make([&](VipsImage** out) {
            *out = vips_image_copy_memory(grainySum.get());
            return 0;
        });
        double low = 0, high = 0;
        check(vips_min(grainy.get(), &low, nullptr));
        check(vips_max(grainy.get(), &high, nullptr));
        const double scale = 230.0 / std::max(high - low, 1e-9);
        owned.push_back(make([&](VipsImage** out) {
            return vips_linear1(grainy.get(), out, scale, 12.0 - low * scale, "uchar", TRUE, nullptr);
        }));
        band = owned.back().get();
    }
    auto rgb = make([&](VipsImage** out) { return vips_bandjoin(bands, out, 3, nullptr); });
    auto cropped = make([&](VipsImage** out) { return vips_crop(rgb.get(), out, 0, 0, width, height, nullptr); });
    return make([&](VipsImage** out) {
        return vips_copy(cropped.get(), out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    });
}

// Encodes with the saver that the suffix names, e.g. ".png", ".jpg[Q=90]".
inline std::vector<std::uint8_t> encoded(VipsImage* image, const std::string& suffix) {
    void* buffer = nullptr;
    std::size_t length = 0;
    check(vips_image_write_to_buffer(image, suffix.c_str(), &buffer, &length, nullptr));
    std::vector<std::uint8_t> bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return bytes;
}

// Decoded into memory, so the image does not depend on the bytes afterwards.
inline VipsImageRef decoded(const std::vector<std::uint8_t>& bytes) {
    auto lazy = make([&](VipsImage** out) {
        *out = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
        return 0;
    });
    return make([&](VipsImage** out) {
        *out = vips_image_copy_memory(lazy.get());
        return 0;
    });
}

}  // namespace vantora::testing
