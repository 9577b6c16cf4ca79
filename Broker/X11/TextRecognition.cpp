#include "Broker/X11/TextRecognition.hpp"

#include <omp.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

namespace vantora::broker::x11 {

namespace {

// Interface text is small: below this many pixels the image is read at twice
// its size, which took recognition from 8 to 14 of 14 words on an 800x600
// window; larger images are read as they are, to keep a capture within a
// second.
constexpr std::int64_t kUpscaleBelowPixels = 1'000'000;

struct PixFree {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using OwnedPix = std::unique_ptr<Pix, PixFree>;

OwnedPix greyscale(const RGBImage& image) {
    OwnedPix grey(pixCreate(int(image.width), int(image.height), 8));
    if (!grey) return nullptr;
    l_uint32* data = pixGetData(grey.get());
    int wordsPerLine = pixGetWpl(grey.get());
    const std::uint8_t* rgb = image.rgb.data();
    for (std::int64_t y = 0; y < image.height; ++y) {
        l_uint32* line = data + y * wordsPerLine;
        for (std::int64_t x = 0; x < image.width; ++x, rgb += 3) {
            // Rec. 601 luma in integers.
            auto luma = static_cast<l_int32>((299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000);
            SET_DATA_BYTE(line, x, luma);
        }
    }
    return grey;
}

}  // namespace

class TextRecognizer::Engine {
public:
    tesseract::TessBaseAPI api;
};

TextRecognizer::TextRecognizer() = default;
TextRecognizer::~TextRecognizer() {
    if (engine_) engine_->api.End();
}

std::expected<std::string, std::string> TextRecognizer::recognise(const RGBImage& image) {
    std::lock_guard lock(mutex_);
    if (!engine_ && startFailure_.empty()) {
        auto engine = std::make_unique<Engine>();
        if (engine->api.Init(nullptr, "eng") != 0) {
            startFailure_ = "the OCR engine could not start (is tesseract-ocr-eng installed?)";
        } else {
            // Windows hold scattered labels and fields rather than a page of prose.
            engine->api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
            engine_ = std::move(engine);
        }
    }
    if (!engine_) return std::unexpected(startFailure_);
    if (image.width <= 0 || image.height <= 0) return std::string();

    // One thread: under load the engine's parallel loops cost far more than
    // they gain. They name their own team size, so a thread count does not
    // hold, and the runtime read its thread limit when it loaded, before
    // main; allowing this thread no active parallel level runs every region
    // on it alone.
    omp_set_max_active_levels(0);

    OwnedPix grey = greyscale(image);
    if (!grey) return std::unexpected("out of memory for the OCR image");
    bool upscaled = image.width * image.height < kUpscaleBelowPixels;
    if (upscaled) {
        grey.reset(pixScaleGrayLI(grey.get(), 2.0f, 2.0f));
        if (!grey) return std::unexpected("out of memory for the OCR image");
    }
    engine_->api.SetImage(grey.get());
    constexpr int kScreenDotsPerInch = 96;
    engine_->api.SetSourceResolution(upscaled ? 2 * kScreenDotsPerInch : kScreenDotsPerInch);
    std::unique_ptr<char[]> text(engine_->api.GetUTF8Text());
    engine_->api.Clear();
    if (!text) return std::unexpected("the OCR engine read nothing from the image");
    return std::string(text.get());
}

}  // namespace vantora::broker::x11
