#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "MCPServer/CaptureResults.hpp"
#include "Support/Base64.hpp"
#include "common/ArtifactHome.hpp"
#include "common/TestImages.hpp"
#include "common/ToolCallFakes.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::helper;
using namespace vantora::helper::MCPServerFactory;
using vantora::testsupport::ArtifactHome;
using vantora::testsupport::CapturedLog;
using vantora::testsupport::FakeBrokerClient;
namespace fs = std::filesystem;

namespace {

const std::string kPreviewFailed = "The capture succeeded, but its preview could not be prepared";

ipc::CaptureManifestDTO manifestFor(std::string id, bool withOCR) {
    std::string base = "vantora://captures/" + id + "/";
    return {id, base + "image", base + "manifest", withOCR ? std::optional(base + "ocr") : std::nullopt,
            "com.example.App", 42, 7, "Window", 64, 48, 2.0, ipc::IPCRedactionStatus::applied, 1, withOCR,
            std::string(64, 'a'), "2025-03-26T12:00:00Z", {"Redaction regions were applied"}};
}

Json errorRecord(const mcp::CallToolResult& result) {
    EXPECT_TRUE(result.isError);
    EXPECT_FALSE(result.structuredContent);
    EXPECT_EQ(result.content.size(), 1u);
    return Json::parse(result.content.at(0).at("text").get<std::string>());
}

Json errorJson(std::string_view code, std::string_view message) { return Json{{"code", code}, {"message", message}}; }

Json link(std::string uri, std::string name, std::string title, std::string mimeType) {
    return {{"type", "resource_link"}, {"uri", uri}, {"name", name}, {"title", title}, {"mimeType", mimeType}};
}

class CaptureResult : public ::testing::Test {
protected:
    CaptureResult() : broker(home.base()) {}

    // The broker names this file as the capture's image.
    void resolveTo(const fs::path& path, std::string mimeType = "image/png") {
        broker.replyResult(ipc::ArtifactResourceLocationDTO{path.string(), std::move(mimeType)});
    }

    mcp::CallToolResult build(const ipc::CaptureManifestDTO& manifest, std::int64_t maxEdge = 1024) {
        return buildCaptureWindowResult(manifest, maxEdge, broker, log.logger());
    }

    ArtifactHome home;
    FakeBrokerClient broker;
    CapturedLog log;
};

}  // namespace

TEST_F(CaptureResult, AnswersManifestPreviewAndLinksInOrder) {
    const Bytes png = vantora::testing::encoded(vantora::testing::solidImage(64, 48, {10, 20, 30}).get(), ".png");
    const fs::path image = home.put("C1/image.png", asText(png));

    for (bool withOCR : {false, true}) {
        SCOPED_TRACE(withOCR ? "with OCR" : "without OCR");
        const auto manifest = manifestFor("C1", withOCR);
        resolveTo(image);
        auto result = build(manifest);

        EXPECT_FALSE(result.isError);  // even with warnings in the manifest
        const Json record = ipc::toJson(manifest);
        EXPECT_EQ(result.structuredContent, record);

        std::vector<Json> expected{
            {{"type", "text"}, {"text", record.dump()}},
            // The image fits, so the preview is the file itself.
            {{"type", "image"}, {"data", base64::encode(png)}, {"mimeType", "image/png"}},
            link("vantora://captures/C1/image", "capture-image-C1", "Captured window image", "image/png"),
            link("vantora://captures/C1/manifest", "capture-manifest-C1", "Capture manifest", "application/json"),
        };
        if (withOCR) expected.push_back(link("vantora://captures/C1/ocr", "capture-ocr-C1", "Capture OCR text", "text/plain"));
        EXPECT_EQ(result.content, Json(expected));
    }

    // Each build asked once where the image is, with its own 10 s deadline.
    auto sent = broker.sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& request : sent) {
        EXPECT_EQ(request.operation, ipc::BrokerOperation(ipc::ResolveArtifactResourceRequest{"C1", ipc::ArtifactResourceKind::image}));
        EXPECT_LE(request.deadline - request.sentAt, 10s);
        EXPECT_GT(request.deadline - request.sentAt, 9750ms);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(CaptureResult, InlinesABoundedPreviewOfALargeImage) {
    const Bytes png = vantora::testing::encoded(vantora::testing::solidImage(900, 300, {200, 40, 40}).get(), ".png");
    resolveTo(home.put("C2/image.png", asText(png)));

    auto result = build(manifestFor("C2", false), 300);
    ASSERT_FALSE(result.isError);
    auto preview = base64::decode(result.content.at(1).at("data").get<std::string>());
    ASSERT_TRUE(preview);
    auto decoded = vantora::testing::decoded(*preview);
    EXPECT_EQ(vips_image_get_width(decoded.get()), 300);
    EXPECT_EQ(vips_image_get_height(decoded.get()), 100);
}

TEST_F(CaptureResult, BrokerFailuresOfTheResolutionAreMappedAndNotLogged) {
    struct Row {
        std::string description;
        std::function<void(FakeBrokerClient&)> answer;
        Json expected;
    };
    const std::vector<Row> rows{
        {"the broker stopped after the capture", [](FakeBrokerClient&) {},  // no scripted answer: unreachable
         errorJson("broker_unavailable", "Could not reach the Vantora broker")},
        {"the capture is gone",
         [](FakeBrokerClient& b) {
             b.replyError(IPCClientError::broker({ipc::BrokerErrorCode::resourceNotFound, "No such capture"}));
         },
         errorJson("resource_not_found", "No such capture")},
        {"an answer of another kind",
         [](FakeBrokerClient& b) { b.replyResult(ipc::ListWindowsResult{}); },
         errorJson("internal_error", "Unexpected broker result shape")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        FakeBrokerClient client(home.base());
        CapturedLog captured;
        row.answer(client);
        auto result = buildCaptureWindowResult(manifestFor("C1", true), 1024, client, captured.logger());
        EXPECT_EQ(errorRecord(result), row.expected);
        EXPECT_TRUE(captured.lines().empty());
    }
}

TEST_F(CaptureResult, PreviewFailuresAreLoggedOnceAndAnsweredWithoutDetail) {
    fs::create_symlink(home.descriptor(), home.root() / "escape.png");
    const fs::path notAnImage = home.put("C1/image.png", R"({"not": "an image"})");
    auto location = [](const fs::path& path) {
        return helper::SendResult(ipc::ArtifactResourceLocationDTO{path.string(), "image/png"});
    };
    struct Row {
        std::string description;
        helper::SendResult answer;
        std::string loggedError;
    };
    const std::vector<Row> rows{
        {"a path that climbs out of the root", location(home.root() / ".." / "broker.json"),
         "artifactReadFailed(containmentViolation)"},
        {"a link out of the root", location(home.root() / "escape.png"), "artifactReadFailed(containmentViolation)"},
        {"a missing file", location(home.root() / "C1" / "gone.png"), "artifactReadFailed(readFailed)"},
        {"a file that is not an image", location(notAnImage), "previewFailed(decodeFailed)"},
        {"a request that could not be encoded", std::unexpected(SendError(RequestEncodingError{"invalid UTF-8"})),
         "requestEncodingFailed(invalid UTF-8)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        CapturedLog captured;
        broker.reply(row.answer);
        auto result = buildCaptureWindowResult(manifestFor("C1", false), 1024, broker, captured.logger());
        EXPECT_EQ(errorRecord(result), errorJson("internal_error", kPreviewFailed));
        auto lines = captured.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" error com.orrin.vantora.mcp: capture_id=C1 error=" + row.loggedError +
                                " [VantoraMCP] Failed to build capture preview\n"),
                  std::string::npos)
            << lines[0];
    }
}

TEST_F(CaptureResult, CaptureWindowCallCapturesThenResolvesItsImage) {
    const Bytes png = vantora::testing::encoded(vantora::testing::solidImage(32, 32, {0, 0, 0}).get(), ".png");
    broker.replyResult(manifestFor("C9", false));
    resolveTo(home.put("C9/image.png", asText(png)));
    testsupport::FakeRequestContext context;

    auto result = callTool(Json{{"name", "capture_window"},
                                {"arguments", {{"window_id", 7}, {"expected_bundle_id", "com.example.App"}}}},
                           broker, context, log.logger());
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->isError);
    EXPECT_EQ(result->content.size(), 4u);
    auto sent = broker.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ipc::CaptureWindowRequest>(sent[0].operation));
    EXPECT_EQ(sent[1].operation,
              ipc::BrokerOperation(ipc::ResolveArtifactResourceRequest{"C9", ipc::ArtifactResourceKind::image}));
}
