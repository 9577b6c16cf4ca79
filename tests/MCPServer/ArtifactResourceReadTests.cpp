/*
 * Tests how a resource read is answered: readResource takes a URI, asks the broker where the
 * artifact lies, reads that file and returns the result as JSON text. A fake broker supplies
 * scripted answers and records the requests, ArtifactHome holds the files, and CapturedLog shows
 * what was logged. Refused URIs and broker failures become errors without a log line, while file
 * failures give the client a general message and leave the cause in one log line. The later tests
 * cover files larger than one encoding piece, files too large to answer, and the peak memory of a
 * read that passes through a whole server.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <fstream>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <span>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "MCP/JsonRpc.hpp"
#include "MCPServer/ArtifactResources.hpp"
#include "MCPServer/ServerAssembly.hpp"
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

// The length is given because the bytes contain a NUL, at which construction from the pointer
// alone would stop.
const std::string kImageBytes("\x89PNG\r\n\x1a\n\0\xff\x10 image", 18);

class ResourceRead : public ::testing::Test {
protected:
    ResourceRead() : broker(home.base()) {}

    // Scripts the broker's answer for a read that follows. The path is passed as it stands, so it
    // may name a missing file or one outside the root.
    void resolveTo(const fs::path& path, std::string mimeType) {
        broker.replyResult(ipc::ArtifactResourceLocationDTO{path.string(), std::move(mimeType)});
    }

    mcp::HandlerResult read(std::string_view uri) { return readResource(uri, broker, log.logger()); }

    // The result's JSON text, which must be byte for byte what the library
    // writes for the expected contents.
    static void expectContents(const mcp::HandlerResult& result, const Json& content) {
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(result) << result.error().message;
        // The result must hold text that is already written; any other alternative of the variant
        // fails here.
        const auto* text = std::get_if<mcp::ResultText>(&*result);
        ASSERT_NE(text, nullptr);
        // Compared as strings, so key order and the choice of escapes count too, which a
        // comparison of parsed values would miss.
        EXPECT_EQ(text->text(), mcp::jsonrpc::serialize(Json{{"contents", Json::array({content})}}));
    }

    static void expectError(const mcp::HandlerResult& result, int code, const std::string& message) {
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().cancelled);
        EXPECT_EQ(result.error().code, code);
        EXPECT_EQ(result.error().message, message);
    }

    // Must stay ahead of broker, whose initialiser uses home.base(): members are built in the
    // order of their declaration.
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
    // Images are expected under "blob" as Base64, the other kinds under "text". The second row's
    // URI has an extra slash, a trailing slash, a query and a fragment: the answer must repeat it
    // unchanged, while the broker is still asked for plain "C1". In the last row 0xE9 stands
    // alone, which is not valid UTF-8.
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
        // A client for each row, so that exactly one recorded request can be demanded below.
        FakeBrokerClient client(home.base());
        client.replyResult(ipc::ArtifactResourceLocationDTO{row.file.string(), row.mimeType});
        auto result = readResource(row.uri, client, log.logger());
        Json content{{"uri", row.uri}, {"mimeType", row.mimeType}};
        // Adds the row's "blob" or "text" to the two keys every answer has.
        content.update(row.expectedContent);
        expectContents(result, content);

        auto sent = client.sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].operation, ipc::BrokerOperation(ipc::ResolveArtifactResourceRequest{"C1", row.kind}));
        // The broker gets at most 10 s to answer. Some time passes between setting the deadline
        // and recording the request, so the difference may fall short by up to 250 ms.
        EXPECT_LE(sent[0].deadline - sent[0].sentAt, 10s);
        EXPECT_GT(sent[0].deadline - sent[0].sentAt, 9750ms);
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ResourceRead, RefusesURIsThatAreNotArtifactsWithoutAskingTheBroker) {
    // The message repeats the URI as it was given, so the empty one leaves nothing after the
    // colon. That the broker recorded no request shows the refusal comes from the URI alone.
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
    // A broker error normally keeps its message behind its code, as in "resource_expired:
    // Expired". The unauthorized one does not: its "token" is replaced by a general text. A
    // request that cannot be encoded and a result of the wrong type, here a pong, count as
    // internal errors instead of invalid parameters.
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
    // The link itself lies inside the root and only its target is outside, so looking at the
    // path's text would not be enough to refuse it.
    fs::create_symlink(home.descriptor(), home.root() / "C1" / "escape.png");
    struct Row {
        std::string description;
        fs::path path;
        std::string loggedError;
    };
    // The cause differs from row to row and appears only in the log; the client gets the same
    // message for all three.
    const std::vector<Row> rows{
        {"a path that climbs out of the root", home.root() / ".." / "broker.json", "containmentViolation"},
        {"a link out of the root", home.root() / "C1" / "escape.png", "containmentViolation"},
        {"a missing file", home.root() / "C1" / "gone.png", "readFailed"},
    };
    const std::string uri = "vantora://captures/C1/image";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        // A log for each row, so that each read can be held to exactly one line.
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

namespace {

// A fixed seed gives the same bytes on every run, so a failure can be repeated. The cast keeps the
// low byte of each number.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

// The prefix shifts the units against the piece edges. The text is built from views, so NUL bytes
// in a unit survive.
std::string repeated(std::string_view unit, std::size_t times, std::string_view prefix = {}) {
    std::string text(prefix);
    for (std::size_t i = 0; i < times; ++i) text += unit;
    return text;
}

}  // namespace

// The file is encoded in pieces (of 192 KiB), so sizes and characters that
// straddle the pieces' edges matter; the text must still be what the library
// writes for the whole.
TEST_F(ResourceRead, ContentsOfEverySizeAndShapeAreWrittenAsTheLibraryWould) {
    // Must match the piece size of the encoder: with another value the rows would still pass but
    // no longer test its edges. Being a multiple of 3, it lets whole pieces be encoded without
    // Base64 padding in between.
    constexpr std::size_t kPiece = 3 * 64 * 1024;
    // All 32 control characters, NUL included, then the quote and backslash that JSON must escape,
    // and a slash and DEL that it need not.
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    controls += "\"\\/\x7F";
    struct Row {
        std::string description;
        std::string contents;
        std::optional<std::string> text;  // absent: an image
    };
    std::vector<Row> rows;
    // The sizes leave 0, 1 or 2 bytes after the last group of three, so each form of padding
    // occurs: kPiece + 1 leaves one byte and ends in "==", kPiece - 1 leaves two and ends in "=".
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, kPiece - 1, kPiece,
                             kPiece + 1, 2 * kPiece + 2}) {
        rows.push_back({"image of " + std::to_string(size) + " bytes", randomBytes(size, static_cast<unsigned>(size)),
                        std::nullopt});
    }
    const std::string mixed = "Save \xE2\x9C\x93 \xF0\x9F\x98\x80 caf\xC3\xA9 " + controls;
    // With "x" in front, two-byte characters start at odd offsets, so one starts at 196607 and
    // crosses the edge at 196608. With "xyz", a four-byte character starts at that same offset.
    // The mixed unit has 56 bytes, so the first edge falls at offset 48 of a unit, among the
    // control characters, and 7022 units reach 16 bytes past the second edge.
    const std::vector<std::pair<std::string, std::string>> validTexts{
        {"empty", ""},
        {"every escape", controls},
        {"mixed", mixed},
        {"two-byte characters across the edges", repeated("\xC3\xA9", kPiece, "x")},
        {"four-byte characters across the edges", repeated("\xF0\x9F\x98\x80", kPiece / 2, "xyz")},
        {"escapes across the edges", repeated(mixed, 2 * kPiece / mixed.size() + 1)},
    };
    for (const auto& [description, text] : validTexts) rows.push_back({description, text, text});
    // One bad sequence must empty the whole text, even when it comes after a first piece that is
    // valid by itself.
    const std::vector<std::pair<std::string, std::string>> invalidTexts{
        {"a stray byte after the first piece", repeated("a", kPiece + 10) + "\xFF" + "b"},
        {"a character cut off at the end", repeated("\xC3\xA9", kPiece) + "\xE2\x9C"},
        {"an encoded surrogate", "a\xED\xA0\x80"},
        {"an overlong form", "a\xC0\x80"},
    };
    // An empty string, not an absent one: absent would make the row an image.
    for (const auto& [description, text] : invalidTexts) rows.push_back({description, text, std::string()});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.description);
        const bool image = !row.text;
        const std::string uri = image ? "vantora://captures/C1/image" : "vantora://captures/C1/ocr";
        // Every row overwrites the same file, so the contents must be read back within this pass
        // of the loop.
        const fs::path file = home.put("C1/artifact", row.contents);
        FakeBrokerClient client(home.base());
        client.replyResult(ipc::ArtifactResourceLocationDTO{file.string(), image ? "image/png" : "text/plain"});
        Json content{{"uri", uri}, {"mimeType", image ? "image/png" : "text/plain"}};
        if (image) {
            content["blob"] = base64::encode(asBytes(row.contents));
        } else {
            content["text"] = *row.text;
        }
        expectContents(readResource(uri, client, log.logger()), content);
    }
    EXPECT_TRUE(log.lines().empty());
}

// Sparse files: their size costs no disk, and the refusal must come before
// the helper spends memory on them.
TEST_F(ResourceRead, RefusesArtifactsTooLargeToAnswerWithOneLogLine) {
    struct Row {
        std::string uri;
        std::uint64_t size;
    };
    const std::vector<Row> rows{
        {"vantora://captures/C1/image", 300ull << 20},  // 400 MiB of Base64
        {"vantora://captures/C1/ocr", 70ull << 20},     // NUL bytes: 420 MiB once escaped
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uri);
        const fs::path file = home.put("C1/huge", "");
        // Growing the file adds bytes that read as zero, which is what makes the second row a text
        // of NULs.
        fs::resize_file(file, row.size);
        CapturedLog captured;
        resolveTo(file, "application/octet-stream");
        expectError(readResource(row.uri, broker, captured.logger()), mcp::ErrorCode::internalError,
                    "Could not read the requested resource");
        auto lines = captured.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("error=tooLarge uri=" + row.uri + " [VantoraMCP] Artifact resource read failed"),
                  std::string::npos)
            << lines[0];
    }
}

namespace {

// Resident memory of the process, in bytes: now, or at its peak.
std::size_t residentBytes(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// The peak starts again from what is resident now.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

// Compares each written line with the one expected as it goes, so that
// checking costs no memory of its own.
class CheckingTransport final : public mcp::Transport {
public:
    explicit CheckingTransport(std::string expected) : expected_(std::move(expected)) {}
    void feed(std::string line) {
        std::lock_guard lock(mutex_);
        input_.push_back(std::move(line));
        changed_.notify_all();
    }
    std::optional<std::string> open() override { return std::nullopt; }
    mcp::ReadOutcome readLine() override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !input_.empty(); });
        // The empty line stays in the queue, so every later read reports the end too.
        if (input_.front().empty()) return mcp::EndOfInput{};
        std::string line = std::move(input_.front());
        input_.pop_front();
        return line;
    }
    bool writeLine(std::string_view line) override { return writeLine(std::span<const std::string_view>(&line, 1)); }
    bool writeLine(std::span<const std::string_view> pieces) override {
        std::size_t at = 0;
        bool same = true;
        for (std::string_view piece : pieces) {
            // Once a piece differs, the short circuit skips substr, which would throw for an
            // offset past the end. While all pieces match, the offset cannot pass it. With "abc"
            // expected and "ab", "cd" written, the second compares "c" with "cd" and fails.
            same = same && std::string_view(expected_).substr(at, piece.size()) == piece;
            at += piece.size();
        }
        std::lock_guard lock(mutex_);
        // The length check catches a line that matches as far as it goes but stops early.
        matched_ = same && at == expected_.size();
        written_ = true;
        changed_.notify_all();
        return true;
    }
    // Whether the line written was the one expected.
    bool waitForLine() {
        // Blocks until something has been written; the result is that of the latest line.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return written_; });
        return matched_;
    }

private:
    const std::string expected_;
    // Guards the queue and both flags, which the test and the server's reading and writing share.
    // expected_ never changes and is compared without the lock.
    std::mutex mutex_;
    // Serves both the wait for input and the wait for output, hence notify_all: waking a single
    // waiter could pick the wrong one.
    std::condition_variable changed_;
    std::deque<std::string> input_;  // an empty line ends the input
    bool written_ = false;
    bool matched_ = false;
};

}  // namespace

// The answer's text is built straight from the file, so that a read holds
// little besides it: not the file's bytes, a Base64 string and the answer's
// text at once. Measured as the peak of resident memory, with every large
// block mapped apart so that freeing it gives it back.
TEST_F(ResourceRead, AReadHoldsLittleMoreThanItsAnswer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps memory for itself";
#endif
    // Blocks of 128 KiB or more get their own mapping and go back to the system when freed.
    // Setting the value also stops glibc from raising it by itself, after which freed blocks could
    // stay resident and count as held.
    ASSERT_EQ(::mallopt(M_MMAP_THRESHOLD, 128 * 1024), 1);
    const std::string uri = "vantora://captures/C1/image";
    const std::string image = randomBytes(8 << 20, 1);
    const fs::path file = home.put("C1/image.png", image);
    broker.replyResult(ipc::ArtifactResourceLocationDTO{file.string(), "image/png"});
    const Json content{{"uri", uri}, {"mimeType", "image/png"}, {"blob", base64::encode(asBytes(image))}};
    // The expected line is built before the measurement, so its memory is part of the baseline.
    // Its id must be that of the request below.
    auto transport = std::make_shared<CheckingTransport>(
        mcp::jsonrpc::serialize(mcp::jsonrpc::result(1, Json{{"contents", Json::array({content})}})));
    auto server = makeServer(broker, log.logger());
    ASSERT_TRUE(server->start(transport));
    const std::string line =
        Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "resources/read"}, {"params", {{"uri", uri}}}}.dump();
    const double answerBytes = 4.0 / 3.0 * static_cast<double>(image.size());

    // Comes after all the setup, whose own peak would otherwise hide that of the read.
    if (!resetPeak()) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    const std::size_t before = residentBytes("VmRSS:");
    transport->feed(line);
    EXPECT_TRUE(transport->waitForLine());
    // Taken before the server is shut down, so that only the read is measured.
    const std::size_t peak = residentBytes("VmHWM:");
    // The empty line ends the input; without it the wait below would not return.
    transport->feed("");
    server->waitUntilCompleted();

    // Taking the smaller value keeps the unsigned subtraction from wrapping should the peak be
    // below the baseline; the result is then 0.
    const double held = static_cast<double>(peak - std::min(peak, before));
    // For 8 MiB the answer has about 10.7 MiB and the limit is about 13.3. Holding the file's
    // bytes beside the answer would need about 18.7 and fail.
    EXPECT_LT(held, 1.25 * answerBytes) << "held " << held << " bytes for an answer of " << answerBytes;
}
