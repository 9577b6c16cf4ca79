#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Support/Base64.hpp"
#include "Support/Dates.hpp"
#include "Support/Logging.hpp"
#include "Support/TextLength.hpp"
#include "Support/UUID.hpp"

using namespace vantora;

TEST(Base64, EncodesRfc4648VectorsAndDecodesThemBack) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\x00\xfe", 3), "/wD+"}};
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64::encode(asBytes(plain)), encoded) << plain;
        auto decoded = base64::decode(encoded);
        ASSERT_TRUE(decoded) << encoded;
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
    EXPECT_FALSE(base64::decode("Zm9"));
    EXPECT_FALSE(base64::decode("Zm9*"));
}

TEST(Dates, ReferenceDateSecondsRoundTrip) {
    auto t = timeFromReferenceDate(60.5);
    EXPECT_EQ(secondsSinceReferenceDate(t), 60.5);
    EXPECT_EQ(secondsSinceReferenceDate(*parseInternetDateTime("2001-01-02T00:00:00Z")), 86400.0);
}

TEST(Dates, InternetDateTimeAcceptsOnlyTheStrictForm) {
    auto utc = parseInternetDateTime("2025-03-26T12:00:00Z");
    ASSERT_TRUE(utc);
    EXPECT_EQ(*parseInternetDateTime("2025-03-26T13:30:00+01:30"), *utc);
    EXPECT_EQ(*parseInternetDateTime("2025-03-26T10:30:00-01:30"), *utc);
    EXPECT_EQ(formatInternetDateTime(*utc), "2025-03-26T12:00:00Z");
    for (const char* bad : {"2025-03-26T12:00:00", "2025-03-26T12:00:00.5Z", "2025-03-26 12:00:00Z",
                            "2025-02-30T12:00:00Z", "2025-03-26T12:00:00+0100", "", "garbage"}) {
        EXPECT_FALSE(parseInternetDateTime(bad)) << bad;
    }
}

TEST(TextLength, CountsGraphemeClustersNotBytes) {
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount("abc"), 3u);
    EXPECT_EQ(graphemeCount("\xC3\xA9"), 1u);                     // é precomposed
    EXPECT_EQ(graphemeCount("e\xCC\x81"), 1u);                    // e + combining acute
    EXPECT_EQ(graphemeCount("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), 1u);  // thumbs up + skin tone
    EXPECT_EQ(graphemeCount("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"), 1u);  // flag DE
    EXPECT_FALSE(graphemeCountExceeds(std::string(255 * 2, 'a').substr(0, 255), 255));
    std::string accented;
    for (int i = 0; i < 255; ++i) accented += "\xC3\xA9";
    EXPECT_FALSE(graphemeCountExceeds(accented, 255));
    EXPECT_TRUE(graphemeCountExceeds(accented + "x", 255));
}

TEST(TextLength, ValidUTF8RejectsMalformedSequences) {
    using namespace std::string_view_literals;
    const std::vector<std::string_view> good{""sv, "abc"sv, "\xC3\xA9"sv, "\xF0\x9F\x91\x8D"sv, "\xEF\xBF\xBF"sv, "a\0b"sv};
    for (auto text : good) EXPECT_TRUE(isValidUTF8(text)) << text;
    // lone byte, truncated, overlong, overlong 3-byte, surrogate, past U+10FFFF, stray continuation
    const std::vector<std::string_view> bad{"\xFF"sv, "\xC3"sv, "\xC0\xAF"sv, "\xE0\x80\xAF"sv, "\xED\xA0\x80"sv,
                                            "\xF4\x90\x80\x80"sv, "ok\x80"sv};
    for (auto text : bad) EXPECT_FALSE(isValidUTF8(text)) << testing::PrintToString(std::string(text));
}

TEST(UUIDText, WritesUpperCaseAndParsesEitherCase) {
    auto id = UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uppercaseString(), "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E"), id);
    for (const char* bad : {"", "{0f8fad5b-d9cb-469f-a165-70867728950e}", "0f8fad5bd9cb469fa16570867728950e",
                            "0f8fad5b-d9cb-469f-a165-70867728950g", "0f8fad5-bd9cb-469f-a165-70867728950e",
                            "0f8fad5b-d9cb-469f-a165-70867728950e ", " f8fad5b-d9cb-469f-a165-70867728950e",
                            "+f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165+70867728950e"}) {
        EXPECT_FALSE(UUID::parse(bad)) << bad;
    }
    // Every byte value goes to text and back.
    for (unsigned first = 0; first < 256; first += 16) {
        UUID run;
        for (std::size_t i = 0; i < run.bytes.size(); ++i) run.bytes[i] = static_cast<std::uint8_t>(first + i);
        EXPECT_EQ(UUID::parse(run.uppercaseString()), run) << run.uppercaseString();
    }
    UUID top;
    for (std::size_t i = 0; i < top.bytes.size(); ++i) top.bytes[i] = static_cast<std::uint8_t>(0xF0 + i);
    EXPECT_EQ(top.uppercaseString(), "F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF");
    EXPECT_EQ(UUID::parse("f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff"), top);
    EXPECT_NE(UUID::random(), UUID::random());
    // Random UUIDs are version 4 of the RFC 4122 variant.
    const std::string text = UUID::random().uppercaseString();
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
}

// Per-request ids come from a generator per thread: they must stay version 4,
// never repeat between threads, and never repeat in a forked child, which
// starts with a copy of its parent's generator.
TEST(UUIDText, SeededIdsAreVersion4AndRepeatNeitherAcrossThreadsNorForks) {
    std::set<UUID> seen;
    for (int i = 0; i < 1000; ++i) {
        const UUID id = UUID::seededRandom();
        const std::string text = id.uppercaseString();
        ASSERT_EQ(text[14], '4') << text;
        ASSERT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_TRUE(seen.insert(id).second) << text;
    }
    std::vector<UUID> fromThreads(4);
    {
        std::vector<std::jthread> threads;
        for (auto& slot : fromThreads) threads.emplace_back([&slot] { slot = UUID::seededRandom(); });
    }
    for (const UUID& id : fromThreads) EXPECT_TRUE(seen.insert(id).second) << id.uppercaseString();

    int pipeFDs[2];
    ASSERT_EQ(::pipe(pipeFDs), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const UUID id = UUID::seededRandom();
        ::_exit(::write(pipeFDs[1], id.bytes.data(), id.bytes.size()) == static_cast<ssize_t>(id.bytes.size()) ? 0 : 1);
    }
    const UUID parentNext = UUID::seededRandom();
    UUID childNext;
    EXPECT_EQ(::read(pipeFDs[0], childNext.bytes.data(), childNext.bytes.size()),
              static_cast<ssize_t>(childNext.bytes.size()));
    ::waitpid(child, nullptr, 0);
    ::close(pipeFDs[0]);
    ::close(pipeFDs[1]);
    EXPECT_NE(childNext, parentNext);
    EXPECT_FALSE(seen.contains(childNext));
}

TEST(LogLine, SortsMetadataAndKeepsOneLine) {
    std::string line = logging::formatLogLine("T", logging::Level::error, "com.orrin.vantora.mcp",
                                              {{"tool", "capture_window"}, {"error", "bad\nthing"}},
                                              "VantoraMCP", "IPC request failed");
    EXPECT_EQ(line, "T error com.orrin.vantora.mcp: error=bad\\nthing tool=capture_window [VantoraMCP] IPC request failed\n");
    EXPECT_EQ(logging::formatLogLine("T", logging::Level::info, "l", {}, "", "m"), "T info l: [n/a] m\n");
}

// The broker's lines, which scripts and the GUI application read as they are.
TEST(LogLine, BareLinesHoldOnlyTheLabelAndTheMessage) {
    logging::Logger log("vantora-broker", std::make_shared<logging::BareLineLogHandler>(logging::Level::trace));
    ::testing::internal::CaptureStderr();
    log.debug("request 1 connection 2 waiting 0", {{"k", "v"}});
    log.error("serving /tmp/base");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "vantora-broker: request 1 connection 2 waiting 0\nvantora-broker: serving /tmp/base\n");
}

TEST(LogLine, HandlerDropsMessagesBelowItsThreshold) {
    std::vector<std::string> lines;
    auto handler = std::make_shared<logging::StreamLogHandler>(logging::Level::info,
                                                               [&](std::string_view l) { lines.emplace_back(l); });
    logging::Logger log("com.orrin.vantora.mcp", handler);
    log.debug("hidden");
    log.info("shown", {{"k", "v"}});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" info com.orrin.vantora.mcp: k=v [VantoraMCP] shown\n"), std::string::npos);
}
