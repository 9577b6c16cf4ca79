#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "MCPServer/ArtifactResources.hpp"
#include "Support/Base64.hpp"
#include "common/ArtifactHome.hpp"
#include "common/ToolCallFakes.hpp"

using namespace std::chrono_literals;
using namespace vantora;
using namespace vantora::helper;
using namespace vantora::helper::MCPServerFactory;
using vantora::testsupport::ArtifactHome;
using vantora::testsupport::CapturedLog;
using vantora::testsupport::FakeBrokerClient;
using Kind = ipc::ArtifactResourceKind;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const std::string kImageBytes("\x89PNG\r\n\x1a\n\0\xff\x10 image", 18);

class ResourceRead : public ::testing::Test {
protected:
    ResourceRead() : broker(home.base()) {}

    void resolveTo(const fs::path& path, std::string mimeType) {
        broker.replyResult(ipc::ArtifactResourceLocationDTO{path.string(), std::move(mimeType)});
    }

    mcp::HandlerResult read(std::string_view uri) { return readResource(uri, broker, log.logger()); }

    static void expectError(const mcp::HandlerResult& result, int code, const std::string& message) {
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().cancelled);
        EXPECT_EQ(result.error().code, code);
        EXPECT_EQ(result.error().message, message);
    }

    ArtifactHome home;
    FakeBrokerClient broker;
    CapturedLog log;
};

}  // namespace

TEST_F(ResourceRead, AnswersEachKindAsTheBrokerNamedIt) {
    const std::string manifestText = R"({"capture_id":"C1","window_title":"Caf\u00e9"})";
    struct Row {
        std::string uri;
        Kind kind;
        fs::path file;
        std::string mimeType;
        Json expectedContent;
    };
    const std::vector<Row> rows{
        {"vantora://captures/C1/image", Kind::image, home.put("C1/image.png", kImageBytes), "image/png",
         {{"blob", base64::encode(asBytes(kImageBytes))}}},
        // The broker's media type is passed on, whatever it is.
        {"vantora://captures//C1/image/?x=1#y", Kind::image, home.put("C1/image.png", kImageBytes), "image/x-test",
         {{"blob", base64::encode(asBytes(kImageBytes))}}},
        {"vantora://captures/C1/manifest", Kind::manifest, home.put("C1/manifest.json", manifestText),
         "application/json", {{"text", manifestText}}},
        {"vantora://captures/C1/ocr", Kind::ocr, home.put("C1/ocr.txt", "Save \xE2\x9C\x93\nCancel"), "text/plain",
         {{"text", "Save \xE2\x9C\x93\nCancel"}}},
        {"vantora://captures/C1/ocr", Kind::ocr, home.put("C1/latin1.txt", "caf\xE9"), "text/plain",
         {{"text", ""}}},  // not UTF-8: answered empty
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri + " " + row.file.string());
        FakeBrokerClient client(home.base());
        client.replyResult(ipc::ArtifactResourceLocationDTO{row.file.string(), row.mimeType});
        auto result = readResource(row.uri, client, log.logger());
        ASSERT_TRUE(result) << result.error().message;

        Json content{{"uri", row.uri}, {"mimeType", row.mimeType}};
        content.update(row.expectedContent);
        EXPECT_EQ(*result, (Json{{"contents", Json::array({content})}}));

        auto sent = client.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].operation, ipc::BrokerOperation(ipc::ResolveArtifactResourceRequest{"C1", row.kind}));
        EXPECT_LE(sent[0].deadline - sent[0].sentAt, 10s);
        EXPECT_GT(sent[0].deadline - sent[0].sentAt, 9750ms);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ResourceRead, RefusesURIsThatAreNotArtifactsWithoutAskingTheBroker) {
    for (std::string uri : {"vantora://captures/C1/thumbnail", "vantora://captures/C1", "vantora://captures/C1/image/extra",
                            "vantora://other/C1/image", "file:///tmp/a.png", "vantora://captures/a%2Fb/image", ""}) {
        expectError(read(uri), mcp::ErrorCode::invalidParams, "Unknown resource URI: " + uri);
    }
    EXPECT_TRUE(broker.sent().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ResourceRead, BrokerFailuresBecomeProtocolErrorsWithoutALogLine) {
    struct Row {
        std::string description;
        helper::SendResult answer;
        int code;
        std::string message;
    };
    const std::vector<Row> rows{
        {"no descriptor", std::unexpected(SendError(IPCClientError::of(IPCClientError::Case::descriptorUnavailable))),
         mcp::ErrorCode::invalidParams, "vantora_unavailable: Vantora is not running or MCP integration is not enabled"},
        {"broker error",
         std::unexpected(SendError(IPCClientError::broker({ipc::BrokerErrorCode::resourceExpired, "Expired"}))),
         mcp::ErrorCode::invalidParams, "resource_expired: Expired"},
        {"bad token", std::unexpected(SendError(IPCClientError::broker({ipc::BrokerErrorCode::unauthorized, "token"}))),
         mcp::ErrorCode::invalidParams, "broker_unavailable: Could not reach the Vantora broker"},
        {"request not encodable", std::unexpected(SendError(RequestEncodingError{"invalid UTF-8"})),
         mcp::ErrorCode::internalError, "requestEncodingFailed(invalid UTF-8)"},
        {"answer of another kind", ipc::BrokerResult(ipc::PongResult{}), mcp::ErrorCode::internalError,
         "Unexpected broker result shape"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        broker.reply(row.answer);
        expectError(read("vantora://captures/C1/manifest"), row.code, row.message);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ResourceRead, RefusedOrFailedFileReadsAreLoggedOnceAndHidden) {
    home.put("C1/image.png", kImageBytes);
    fs::create_symlink(home.descriptor(), home.root() / "C1" / "escape.png");
    struct Row {
        std::string description;
        fs::path path;
        std::string loggedError;
    };
    const std::vector<Row> rows{
        {"a path that climbs out of the root", home.root() / ".." / "broker.json", "containmentViolation"},
        {"a link out of the root", home.root() / "C1" / "escape.png", "containmentViolation"},
        {"a missing file", home.root() / "C1" / "gone.png", "readFailed"},
    };
    const std::string uri = "vantora://captures/C1/image";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        CapturedLog captured;
        resolveTo(row.path, "image/png");
        expectError(readResource(uri, broker, captured.logger()), mcp::ErrorCode::internalError,
                    "Could not read the requested resource");
        auto lines = captured.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(" error com.orrin.vantora.mcp: error=" + row.loggedError + " uri=" + uri +
                                " [VantoraMCP] Artifact resource read failed\n"),
                  std::string::npos)
            << lines[0];
    }
}
