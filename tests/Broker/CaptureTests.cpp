// Window captures: redaction policies and styles, OCR, artifacts, manifests.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <vips/vips.h>

#include "Broker/Crypto.hpp"
#include "Broker/Files.hpp"
#include "Broker/WindowImage.hpp"
#include "Shared/IPC/ArtifactPathContainment.hpp"
#include "tests/common/BrokerHarness.hpp"

namespace vantora::testsupport {
namespace {

using ipc::BrokerErrorCode;
using ipc::IPCRedactionPolicy;
using ipc::IPCRedactionStatus;
using ipc::IPCRedactionStyle;

constexpr std::uint32_t kAccountsWindow = 101;  // 2880x1800, two sensitive regions
constexpr std::uint32_t kTransferWindow = 102;  // reaches past the display
constexpr std::uint32_t kBuildWindow = 301;     // 300x200, nothing sensitive
constexpr std::uint32_t kLogsWindow = 302;      // 1280x720, one sensitive region

// Samples lie row by row with the bands of a pixel side by side, one byte each. Nothing checks
// bounds, so callers keep x and y inside the image. With width 300 and 3 bands, pixel (2, 1)
// starts at byte (1 * 300 + 2) * 3 = 906.
struct Pixels {
    int width = 0, height = 0, bands = 0;
    std::vector<std::uint8_t> data;
    const std::uint8_t* at(int x, int y) const { return &data[(std::size_t(y) * width + x) * bands]; }
};

// An image that cannot be loaded comes back as an empty Pixels of size 0x0, so a test notices it
// through its size or data, not through an error.
Pixels decode(const fs::path& png) {
    broker::startImageLibrary();
    Pixels out;
    VipsImage* image = vips_image_new_from_file(png.c_str(), nullptr);
    if (!image) return out;
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image, &size);
    out.width = image->Xsize;
    out.height = image->Ysize;
    out.bands = image->Bands;
    // The vector takes its own copy, because the buffer libvips hands over belongs to the caller
    // and is given back with g_free just below.
    out.data.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    g_object_unref(image);
    return out;
}

// Works from the number alone: 300 and up belong to the console, anything lower to the ledger.
// Requests that need another owner, such as window 201 or a deliberate mismatch, spell out their
// bundle instead.
std::string ledgerBundle(std::uint32_t window) {
    return window >= 300 ? "com.example.console" : "com.example.ledger";
}

ipc::CaptureWindowRequest capture(std::uint32_t window, IPCRedactionPolicy policy, IPCRedactionStyle style = IPCRedactionStyle::solid,
                                  bool ocr = false) {
    return {window, ledgerBundle(window), policy, style, ocr, 960};
}

// GoogleTest constructs the fixture anew for each test, so every test here starts with its own
// harness.
class Captures : public ::testing::Test {
protected:
    // For captures that are expected to succeed; expected refusals go through harness.failure,
    // which yields the error code.
    ipc::CaptureManifestDTO take(const ipc::CaptureWindowRequest& request) {
        return harness.success<ipc::CaptureManifestDTO>(request);
    }
    // Only builds the path, with the capture ID as the directory name. The file need not exist,
    // which lets a test ask whether it is absent.
    fs::path file(const ipc::CaptureManifestDTO& manifest, std::string_view name) {
        return harness.artifactRoot() / manifest.captureID / name;
    }
    Pixels image(const ipc::CaptureManifestDTO& manifest) { return decode(file(manifest, "image.png")); }
    // The placeholder keeps an unreadable file from passing as an empty one: comparisons with
    // expected content then fail and show why.
    std::string text(const fs::path& path) {
        auto bytes = broker::files::readWholeFile(path);
        return bytes ? std::string(asText(*bytes)) : "<unreadable>";
    }

    ServiceHarness harness;
};

TEST_F(Captures, RedactionFollowsThePolicy) {
    // Suggest counts the regions and warns but leaves the pixels alone; only required changes
    // them. A window with nothing sensitive ends as clean under either policy, with no warning.
    struct Case {
        std::uint32_t window;
        IPCRedactionPolicy policy;
        IPCRedactionStatus status;
        std::int64_t regions;
        bool redactedPixels;
        std::vector<std::string> warnings;
    } cases[] = {
        {kAccountsWindow, IPCRedactionPolicy::none, IPCRedactionStatus::notRequested, 0, false, {}},
        {kAccountsWindow, IPCRedactionPolicy::suggest, IPCRedactionStatus::needsReview, 2, false, {"redaction_suggested"}},
        {kAccountsWindow, IPCRedactionPolicy::required, IPCRedactionStatus::applied, 2, true, {}},
        {kBuildWindow, IPCRedactionPolicy::suggest, IPCRedactionStatus::clean, 0, false, {}},
        {kBuildWindow, IPCRedactionPolicy::required, IPCRedactionStatus::clean, 0, false, {}},
    };
    std::map<std::uint32_t, Pixels> unredacted;
    // One baseline per window, taken before the cases run. The first case captures the accounts
    // window under none again, so it also proves that two captures of the same window decode to
    // equal pixels, which the other comparisons depend on.
    for (std::uint32_t window : {kAccountsWindow, kBuildWindow}) unredacted[window] = image(take(capture(window, IPCRedactionPolicy::none)));

    for (const Case& c : cases) {
        std::string name = std::to_string(c.window) + "/" + std::string(ipc::rawValue(c.policy));
        ipc::CaptureManifestDTO manifest = take(capture(c.window, c.policy));
        EXPECT_EQ(manifest.redactionStatus, c.status) << name;
        EXPECT_EQ(manifest.redactionRegionCount, c.regions) << name;
        EXPECT_EQ(manifest.warnings, c.warnings) << name;
        // Compares decoded samples, not PNG bytes, so a difference means the picture itself
        // changed.
        EXPECT_EQ(image(manifest).data != unredacted[c.window].data, c.redactedPixels) << name;
    }
}

TEST_F(Captures, EachStyleChangesTheRegionAndNothingElse) {
    // Read from the fixture, so the expected area follows the sample data if the region is moved.
    const broker::PixelRect region = sampleFixture().looks.at(kLogsWindow).sensitiveRegions.at(0).rect;
    // The right and bottom edges are exclusive: a region at x = 10 with width 5 covers columns 10
    // to 14.
    auto inside = [&](int x, int y) {
        return x >= region.x && x < region.x + region.width && y >= region.y && y < region.y + region.height;
    };
    Pixels original = image(take(capture(kLogsWindow, IPCRedactionPolicy::none)));

    // Goes through allCases, so a style added to that list is tested here without an edit.
    for (IPCRedactionStyle style : ipc::allCases<IPCRedactionStyle>()) {
        std::string name(ipc::rawValue(style));
        ipc::CaptureManifestDTO manifest = take(capture(kLogsWindow, IPCRedactionPolicy::required, style));
        EXPECT_EQ(manifest.redactionRegionCount, 1) << name;
        Pixels redacted = image(manifest);
        // The loop below reads both images at the same coordinates, so a different width or band
        // count would compare unrelated samples. The test stops here instead.
        ASSERT_EQ(redacted.width, original.width) << name;
        ASSERT_EQ(redacted.bands, original.bands) << name;
        std::int64_t changedInside = 0, changedOutside = 0, blackInside = 0, textPixelsInside = 0;
        for (int y = 0; y < original.height; ++y) {
            for (int x = 0; x < original.width; ++x) {
                // A pixel differs if any one of its bands does. The bool then adds 0 or 1 to the
                // counters.
                bool differs = !std::equal(original.at(x, y), original.at(x, y) + original.bands, redacted.at(x, y));
                if (!inside(x, y)) {
                    changedOutside += differs;
                    continue;
                }
                changedInside += differs;
                blackInside += redacted.at(x, y)[0] == 0 && redacted.at(x, y)[1] == 0 && redacted.at(x, y)[2] == 0;
                // Counted in the original, so the figure is the same for every style and does not
                // depend on how the region was redacted.
                textPixelsInside += original.at(x, y)[0] > 100;  // light text on the dark console
            }
        }
        // Not one pixel may change outside, so a blur must not bleed over the region's edge.
        EXPECT_EQ(changedOutside, 0) << name;
        // Gives the next check its weight: with no text in the region, a single changed pixel
        // would satisfy it. With 400 text pixels, at least 201 must change.
        ASSERT_GT(textPixelsInside, 100) << "the region must cover the secret's text";
        EXPECT_GT(changedInside, textPixelsInside / 2) << name;
        if (style == IPCRedactionStyle::solid) {
            // Solid has to blacken the background as well as the text. The product matches only
            // while the region lies wholly within the image, since the loop counts nothing beyond
            // it.
            EXPECT_EQ(blackInside, region.width * region.height) << name;
        }
    }
}

TEST_F(Captures, OCRTextIsWrittenOnlyWhenAskedAndRedactedWithTheImage) {
    // Without OCR the manifest, the disk and the resolve request must all agree that there is no
    // text.
    ipc::CaptureManifestDTO without = take(capture(kLogsWindow, IPCRedactionPolicy::required));
    EXPECT_FALSE(without.ocrAvailable);
    EXPECT_FALSE(without.ocrURI);
    EXPECT_FALSE(fs::exists(file(without, "ocr.txt")));
    EXPECT_EQ(harness.failure(ipc::ResolveArtifactResourceRequest{without.captureID, ipc::ArtifactResourceKind::ocr}),
              BrokerErrorCode::resourceNotFound);

    // Has to match the text the sample console shows, because the none and suggest cases expect to
    // find it.
    const std::string secret = "API_TOKEN=sk-live-7f3a9c21e8b04d55";
    struct Case {
        IPCRedactionPolicy policy;
        bool secretShown;
    } cases[] = {{IPCRedactionPolicy::none, true}, {IPCRedactionPolicy::suggest, true}, {IPCRedactionPolicy::required, false}};
    for (const Case& c : cases) {
        ipc::CaptureManifestDTO manifest = take(capture(kLogsWindow, c.policy, IPCRedactionStyle::blur, true));
        std::string name(ipc::rawValue(c.policy));
        EXPECT_TRUE(manifest.ocrAvailable) << name;
        EXPECT_EQ(manifest.ocrURI, "vantora://captures/" + manifest.captureID + "/ocr") << name;
        std::string ocr = text(file(manifest, "ocr.txt"));
        // An ordinary line must survive every policy, so redaction may not simply drop the text.
        // It also stops a missing or empty file from passing the check that the secret is absent.
        EXPECT_NE(ocr.find("listening on port 8080"), std::string::npos) << name;
        EXPECT_EQ(ocr.find(secret) != std::string::npos, c.secretShown) << name;
        // Secret and marker exclude each other: suggest reports the region but still writes the
        // secret in full, without a marker.
        EXPECT_EQ(ocr.find("[REDACTED]") != std::string::npos, !c.secretShown) << name;
    }
}

TEST_F(Captures, ArtifactsArePrivateFilesThatTheManifestDescribes) {
    struct Case {
        std::uint32_t window;
        std::int64_t width, height;
        double scale;
    } cases[] = {{kAccountsWindow, 2880, 1800, 2.0}, {kBuildWindow, 300, 200, 1.0}};
    for (const Case& c : cases) {
        ipc::CaptureManifestDTO manifest = take(capture(c.window, IPCRedactionPolicy::required, IPCRedactionStyle::solid, true));
        std::string name = std::to_string(c.window);
        // The ID becomes a directory name and part of each URI, so it must pass the same
        // validation that incoming IDs face.
        EXPECT_TRUE(ipc::ArtifactPathContainment::validatedArtifactID(manifest.captureID)) << name;
        EXPECT_EQ(manifest.resourceURI, "vantora://captures/" + manifest.captureID + "/image") << name;
        EXPECT_EQ(manifest.manifestURI, "vantora://captures/" + manifest.captureID + "/manifest") << name;
        EXPECT_EQ(manifest.windowID, c.window);
        EXPECT_EQ(manifest.bundleIdentifier, ledgerBundle(c.window));
        EXPECT_EQ(manifest.pointPixelScale, c.scale) << name;
        EXPECT_EQ(manifest.pixelWidth, c.width) << name;
        EXPECT_EQ(manifest.pixelHeight, c.height) << name;
        EXPECT_TRUE(parseInternetDateTime(manifest.createdAt)) << manifest.createdAt;

        Pixels pixels = image(manifest);
        EXPECT_EQ(pixels.width, c.width) << name;
        EXPECT_EQ(pixels.height, c.height) << name;
        auto png = broker::files::readWholeFile(file(manifest, "image.png"));
        ASSERT_TRUE(png);
        // The hash covers the PNG file as stored, not the decoded pixels, so encoding the same
        // picture differently would change it.
        EXPECT_EQ(manifest.sha256, broker::crypto::sha256Hex(*png)) << name;
        // Compared as text, so key order and spacing count too: the file must be exactly the
        // serialised form of the manifest that was returned.
        EXPECT_EQ(text(file(manifest, "manifest.json")), toJson(manifest).dump()) << name;

        struct stat status {};
        for (const fs::path& directory : {harness.artifactRoot(), harness.artifactRoot() / manifest.captureID}) {
            ASSERT_EQ(::stat(directory.c_str(), &status), 0);
            // The mask keeps the setuid, setgid and sticky bits along with the permissions, so
            // those must be clear as well.
            EXPECT_EQ(status.st_mode & 07777, 0700u) << directory;
        }
        for (const char* artifact : {"image.png", "manifest.json", "ocr.txt"}) {
            ASSERT_EQ(::stat(file(manifest, artifact).c_str(), &status), 0) << artifact;
            EXPECT_EQ(status.st_mode & 07777, 0600u) << artifact;
        }
    }
    // The loop's hash check is only as good as this helper, so the helper is held to the
    // well-known SHA-256 of "abc".
    EXPECT_EQ(broker::crypto::sha256Hex(asBytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Captures, ManifestsAndArtifactPathsAreFoundByCaptureID) {
    // OCR is requested so that all three kinds of artifact exist to be resolved below.
    ipc::CaptureManifestDTO manifest = take(capture(kBuildWindow, IPCRedactionPolicy::none, IPCRedactionStyle::solid, true));
    EXPECT_EQ(harness.success<ipc::CaptureManifestDTO>(ipc::GetCaptureManifestRequest{manifest.captureID}), manifest);

    std::pair<ipc::ArtifactResourceKind, std::string> kinds[] = {{ipc::ArtifactResourceKind::image, "image/png"},
                                                                {ipc::ArtifactResourceKind::manifest, "application/json"},
                                                                {ipc::ArtifactResourceKind::ocr, "text/plain"}};
    for (auto& [kind, mimeType] : kinds) {
        auto location = harness.success<ipc::ArtifactResourceLocationDTO>(ipc::ResolveArtifactResourceRequest{manifest.captureID, kind});
        EXPECT_EQ(location.mimeType, mimeType);
        EXPECT_TRUE(fs::path(location.path).is_absolute());
        // Equality with the canonical path shows that the location lies inside the root even after
        // symlinks are resolved. fs::canonical throws if the file is missing, so existence is
        // tested too.
        EXPECT_EQ(ipc::ArtifactPathContainment::canonicalContainedPath(location.path, harness.artifactRoot().string()),
                  fs::canonical(location.path).string());
    }

    // A broker started later finds the capture on disk.
    broker::ArtifactStore later(harness.artifactRoot());
    // This store is given nothing but the root path, so a match means the manifest was read back
    // from disk.
    EXPECT_EQ(later.manifest(manifest.captureID), manifest);
    EXPECT_TRUE(later.file(manifest.captureID, ipc::ArtifactResourceKind::ocr));

    std::string lowerCase = manifest.captureID;
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::ranges::transform(lowerCase, lowerCase.begin(), [](unsigned char c) { return std::tolower(c); });
    // Plain text, a well-formed ID never issued, the right ID in the wrong case, and two paths
    // that climb out of the directory. All get resourceNotFound, so the answer does not reveal
    // which kind of mismatch it was.
    for (std::string unknown : {std::string("no-such-capture"), UUID::random().uppercaseString(), lowerCase,
                                std::string("../") + manifest.captureID, std::string("..")}) {
        EXPECT_FALSE(later.manifest(unknown)) << unknown;
        EXPECT_EQ(harness.failure(ipc::GetCaptureManifestRequest{unknown}), BrokerErrorCode::resourceNotFound) << unknown;
        EXPECT_EQ(harness.failure(ipc::ResolveArtifactResourceRequest{unknown, ipc::ArtifactResourceKind::image}),
                  BrokerErrorCode::resourceNotFound)
            << unknown;
    }
}

TEST_F(Captures, WarnsOfAWindowReachingPastTheDisplay) {
    EXPECT_EQ(take(capture(kTransferWindow, IPCRedactionPolicy::none)).warnings,
              std::vector<std::string>{"window_partially_offscreen"});
    // The vectors are compared in order, so the redaction warning must come before the off-screen
    // one.
    EXPECT_EQ(take(capture(kTransferWindow, IPCRedactionPolicy::suggest)).warnings,
              (std::vector<std::string>{"redaction_suggested", "window_partially_offscreen"}));
}

TEST(CaptureRefusals, WindowsThatCannotBeCapturedAndMissingPermission) {
    using Status = ipc::PermissionsStatusDTO::ScreenCaptureStatus;
    // A window that exists but belongs to another application gets its own code, unlike one that
    // is absent. An unknown permission is refused just as a denied one is.
    struct Case {
        std::string name;
        ipc::CaptureWindowRequest request;
        Status permission;
        BrokerErrorCode code;
    } cases[] = {
        {"unknown window", capture(999, IPCRedactionPolicy::none), Status::granted, BrokerErrorCode::windowNotAvailable},
        {"window off screen", {103, "com.example.ledger", IPCRedactionPolicy::none, {}, false, 960}, Status::granted,
         BrokerErrorCode::windowNotAvailable},
        {"application not running", {201, "com.example.sketchpad", IPCRedactionPolicy::none, {}, false, 960}, Status::granted,
         BrokerErrorCode::windowNotAvailable},
        {"another application's window", {kAccountsWindow, "com.example.console", IPCRedactionPolicy::none, {}, false, 960},
         Status::granted, BrokerErrorCode::windowIdentityChanged},
        {"permission denied", capture(kBuildWindow, IPCRedactionPolicy::none), Status::denied, BrokerErrorCode::permissionDenied},
        {"permission unknown", capture(kBuildWindow, IPCRedactionPolicy::none), Status::unknown, BrokerErrorCode::permissionDenied},
        {"restart required", capture(kBuildWindow, IPCRedactionPolicy::none), Status::restartRequired,
         BrokerErrorCode::restartRequired},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, so a changed permission does not carry over to the next.
        broker::Fixture fixture = sampleFixture();
        fixture.desktop.screenCapture = c.permission;
        ServiceHarness harness(fixture);
        EXPECT_EQ(harness.failure(c.request), c.code) << c.name;
        // The root may be absent or present but empty. The existence test comes first because
        // fs::is_empty throws on a missing path.
        EXPECT_FALSE(fs::exists(harness.artifactRoot()) && !fs::is_empty(harness.artifactRoot())) << c.name;
    }
}

// Runs on the real clock. The 20 ms have to run out during the work, hence the blur on the
// 2880x1800 window, about 5.2 million pixels.
TEST(CaptureRefusals, ADeadlinePassedWhileDrawingLeavesNoArtifacts) {
    TemporaryDirectory directory;
    broker::BrokerService service(simulatedDesktop(), {sampleDesktop(), directory.path(), "token", [] { return Clock::now(); }});
    auto response = service.handle(makeRequest(capture(kAccountsWindow, IPCRedactionPolicy::required, IPCRedactionStyle::blur),
                                               "token", Clock::now() + 20ms));
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code, BrokerErrorCode::deadlineExceeded);
    // The artifact root is the temporary directory itself, which already exists, so even an empty
    // capture directory left behind would fail this.
    EXPECT_TRUE(fs::is_empty(directory.path()));
}

}  // namespace
}  // namespace vantora::testsupport
