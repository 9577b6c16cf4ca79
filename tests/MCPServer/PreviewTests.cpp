/*
 * Checks boundedPreviewPNG from the outside: the tests build small synthetic images, encode them,
 * pass the bytes in with a limit for the longer edge, then decode the answer to compare size,
 * colour and metadata. Input that already fits is expected back unchanged, and larger input comes
 * back as a PNG. Failure arrives as an error value inside the result, so the result is tested
 * before it is dereferenced. The last two tests cover behaviour that concerns the whole process:
 * calls from several threads at once, and silence on standard output.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <cstdint>
#include <latch>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "MCPServer/CapturePreviewRenderer.hpp"
#include "tests/common/TestImages.hpp"

// Still exported by libvips, though its header needs the old vips7 types.
extern "C" void vips_info_set(gboolean info);

using namespace vantora;
using namespace vantora::testing;
using vantora::helper::CapturePreviewRenderer::boundedPreviewPNG;
using vantora::helper::CapturePreviewRenderer::PreviewError;

namespace {

// The size test runs first because std::equal would read past the end of a shorter buffer. It is
// strict, so the eight signature bytes with nothing after them do not count as a PNG.
bool isPNG(const Bytes& bytes) {
    static const Bytes signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() > signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

// Returns one value per band. vips_getpoint allocates the array and leaves it to the caller, so
// the values are copied out before g_free.
std::vector<double> pixel(VipsImage* image, int x, int y) {
    double* values = nullptr;
    int count = 0;
    check(vips_getpoint(image, &values, &count, x, y, nullptr));
    std::vector<double> out(values, values + count);
    g_free(values);
    return out;
}

// Compares only the bands that the expected colour lists, so an extra band such as alpha in the
// actual pixel is ignored. A failed ASSERT leaves this helper but not the test that called it.
void expectColourNear(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                      const std::string& what) {
    ASSERT_GE(actual.size(), expected.size()) << what;
    for (std::size_t band = 0; band < expected.size(); ++band) {
        EXPECT_NEAR(actual[band], expected[band], tolerance) << what << ", band " << band;
    }
}

bool hasMetadata(VipsImage* image, const char* name) { return vips_image_get_typeof(image, name) != 0; }

const std::vector<double> grey{128, 128, 128};
const std::vector<double> red{220, 20, 20};
const std::vector<double> blue{20, 20, 220};

}  // namespace

TEST(PreviewRenderer, ShrinksEachFormatToAPNGWhoseLongerEdgeIsMaxEdge) {
    struct Case {
        std::string format;
        int width, height;
        std::int64_t maxEdge;
        int expectedWidth, expectedHeight;
    };
    // The shorter edge is rounded to the nearest pixel: 1001 * 1000 / 1999 is 500.75 and gives
    // 501, while 600 * 800 / 801 is 599.25 and gives 599. It also has a floor of one pixel, since
    // 10 * 100 / 3000 would round to 0.
    const std::vector<Case> cases{
        {".png", 2000, 1000, 1024, 1024, 512},  {".png", 1000, 2000, 1024, 512, 1024},
        {".jpg", 4000, 3000, 1024, 1024, 768},  {".webp", 1200, 800, 300, 300, 200},
        {".tif", 900, 1200, 400, 300, 400},     {".gif", 640, 480, 320, 320, 240},
        {".png", 1999, 1001, 1000, 1000, 501},  {".png", 3000, 10, 100, 100, 1},
        {".png", 801, 600, 800, 800, 599},
    };
    for (const auto& c : cases) {
        const std::string what = c.format + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                                 std::to_string(c.maxEdge);
        auto input = encoded(splitImage(c.width, c.height, red, blue).get(), c.format);
        auto preview = boundedPreviewPNG(input, c.maxEdge);
        ASSERT_TRUE(preview) << what;
        EXPECT_TRUE(isPNG(*preview)) << what;
        auto image = decoded(*preview);
        EXPECT_EQ(image->Xsize, c.expectedWidth) << what;
        EXPECT_EQ(image->Ysize, c.expectedHeight) << what;
    }
}

TEST(PreviewRenderer, ReturnsInputThatFitsByteForByteWhateverItsFormat) {
    struct Case {
        std::string what;
        Bytes input;
        std::int64_t maxEdge;
    };
    const std::vector<Case> cases{
        {"PNG whose longer edge equals maxEdge", encoded(solidImage(800, 600, grey).get(), ".png"), 800},
        {"JPEG smaller than maxEdge", encoded(solidImage(640, 480, grey).get(), ".jpg"), 1024},
        {"GIF with the largest maxEdge", encoded(solidImage(16, 16, grey).get(), ".gif"),
         std::numeric_limits<std::int64_t>::max()},
    };
    // Comparing the bytes, not the pixels, shows that nothing was encoded again: a JPEG that fits
    // stays a JPEG. The largest 64-bit limit would turn negative if it were narrowed to an int on
    // the way.
    for (const auto& c : cases) {
        auto preview = boundedPreviewPNG(c.input, c.maxEdge);
        ASSERT_TRUE(preview) << c.what;
        EXPECT_EQ(*preview, c.input) << c.what;
    }
}

TEST(PreviewRenderer, AppliesOrientationAndStripsMetadata) {
    // Stored 400x200 with red on the left; tag 6 means turn a quarter clockwise to show it.
    auto canvas = splitImage(400, 200, red, blue);
    vips_image_set_int(canvas.get(), VIPS_META_ORIENTATION, 6);
    auto input = encoded(canvas.get(), ".jpg");
    // Proves that the input carries EXIF data, without which the absence checked at the end would
    // mean nothing.
    ASSERT_TRUE(hasMetadata(decoded(input).get(), VIPS_META_EXIF_NAME));

    auto preview = boundedPreviewPNG(input, 100);
    ASSERT_TRUE(preview);
    auto image = decoded(*preview);
    // Turned upright, the 400x200 image is 200x400, and a limit of 100 makes it 50x100. The
    // quarter turn clockwise moves the left half, red, to the top. The tolerance of 24 leaves room
    // for the losses of JPEG.
    EXPECT_EQ(image->Xsize, 50);
    EXPECT_EQ(image->Ysize, 100);
    expectColourNear(pixel(image.get(), 25, 10), red, 24, "top after turning");
    expectColourNear(pixel(image.get(), 25, 90), blue, 24, "bottom after turning");
    EXPECT_FALSE(hasMetadata(image.get(), VIPS_META_EXIF_NAME));
    EXPECT_FALSE(hasMetadata(image.get(), VIPS_META_ORIENTATION));
}

TEST(PreviewRenderer, BringsTaggedColoursToSRGBAndLeavesUntaggedOnesAlone) {
    const std::vector<double> colour{200, 100, 50};
    auto untagged = solidImage(300, 200, colour);
    // The same colour as a wide-gamut image would store it, with that profile attached.
    auto tagged = make([&](VipsImage** out) {
        return vips_icc_transform(untagged.get(), out, "p3", "input_profile", "srgb", nullptr);
    });
    ASSERT_TRUE(hasMetadata(tagged.get(), VIPS_META_ICC_NAME));
    // Both sources must end at the same sRGB numbers. Dropping the profile without converting
    // would leave the tagged image with its P3 numbers, which differ from the expected colour.
    for (auto* source : {untagged.get(), tagged.get()}) {
        const std::string what = source == tagged.get() ? "tagged" : "untagged";
        auto preview = boundedPreviewPNG(encoded(source, ".png"), 150);
        ASSERT_TRUE(preview) << what;
        auto image = decoded(*preview);
        expectColourNear(pixel(image.get(), 75, 50), colour, 2, what);
        EXPECT_FALSE(hasMetadata(image.get(), VIPS_META_ICC_NAME)) << what;
    }
}

TEST(PreviewRenderer, RefusesWhatIsNotAnImageOrAnEdgeBelowOne) {
    const std::string json = R"({"capture_id": "C1", "width": 2000})";
    // The first 20 bytes hold the signature, the chunk length and type, and the width, so the cut
    // below falls before the height. The whole image is valid, which leaves the edge as the only
    // reason for refusal in the last two cases.
    auto png = encoded(solidImage(200, 100, grey).get(), ".png");
    struct Case {
        std::string what;
        Bytes input;
        std::int64_t maxEdge;
    };
    const std::vector<Case> cases{
        {"JSON document", Bytes(json.begin(), json.end()), 1024},
        {"empty input", Bytes{}, 1024},
        {"PNG cut inside its header", Bytes(png.begin(), png.begin() + 20), 1024},
        {"maxEdge zero", png, 0},
        {"negative maxEdge", png, -5},
    };
    for (const auto& c : cases) {
        auto preview = boundedPreviewPNG(c.input, c.maxEdge);
        ASSERT_FALSE(preview) << c.what;
        EXPECT_EQ(preview.error(), PreviewError::decodeFailed) << c.what;
    }
}

TEST(PreviewRenderer, ServesSeveralThreadsAtOnce) {
    constexpr int threads = 4;
    constexpr int rounds = 3;
    std::vector<Bytes> inputs;
    for (int i = 0; i < threads; ++i) inputs.push_back(encoded(splitImage(1000 + 100 * i, 500, red, blue).get(), ".png"));
    // Holds the workers until all of them have started, so that their calls overlap.
    std::latch start(threads);
    // Sized before the threads start and written by each thread only in its own slot, so no lock
    // is needed. Each thread also has its own limit, 200 to 230, which would expose a result
    // handed to the wrong caller.
    std::vector<std::vector<int>> widths(threads);
    std::vector<std::jthread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            start.arrive_and_wait();
            for (int round = 0; round < rounds; ++round) {
                auto preview = boundedPreviewPNG(inputs[i], 200 + 10 * i);
                widths[i].push_back(preview ? decoded(*preview)->Xsize : -1);
            }
        });
    }
    // Destroying a jthread joins it, so the widths are complete before they are read.
    workers.clear();
    for (int i = 0; i < threads; ++i) EXPECT_EQ(widths[i], std::vector<int>(rounds, 200 + 10 * i)) << "thread " << i;
}

TEST(PreviewRenderer, KeepsLibraryChatterOffStandardOutput) {
    auto input = encoded(solidImage(2000, 1000, grey).get(), ".png");
    ASSERT_TRUE(boundedPreviewPNG(input, 100));
    // Text still buffered from earlier would otherwise be flushed into the capture file and
    // counted as chatter.
    std::fflush(stdout);
    FILE* capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    const int savedStdout = dup(STDOUT_FILENO);
    dup2(fileno(capture), STDOUT_FILENO);
    // Ask GLib and libvips for every info and debug line, as a user's environment
    // could; GLib itself logs one when libvips sets a variable with threads running.
    setenv("G_MESSAGES_DEBUG", "all", 1);
    vips_info_set(TRUE);
    auto preview = boundedPreviewPNG(input, 100);
    // Must come before standard output is restored, or buffered chatter would go to the real
    // output and leave the capture empty.
    std::fflush(stdout);
    dup2(savedStdout, STDOUT_FILENO);
    close(savedStdout);
    vips_info_set(FALSE);
    unsetenv("G_MESSAGES_DEBUG");

    // Checked only after the restore, so that a failure message does not land in the capture file.
    EXPECT_TRUE(preview);
    std::fseek(capture, 0, SEEK_END);
    EXPECT_EQ(std::ftell(capture), 0L);
    std::fclose(capture);
}
