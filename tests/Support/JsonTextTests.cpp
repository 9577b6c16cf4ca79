#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Support/JsonText.hpp"

using namespace vantora;
using Json = nlohmann::json;

namespace {

std::optional<std::string> libraryText(const Json& value, Json::error_handler_t handler) {
    try {
        return value.dump(-1, ' ', false, handler);
    } catch (const Json::type_error&) {
        return std::nullopt;
    }
}

}  // namespace

// What is written here rather than by the library must not change a single
// byte of what the library would have written, nor what it refuses.
TEST(CompactJsonText, IsTheLibrarysCompactTextByteForByte) {
    using namespace std::string_literals;
    std::vector<Json> values{
        nullptr, true, false, 0, -7, 42u, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 1.5, -0.0, 1e300,
        // Not the shortest digits, exponents both ways, and what the library writes as null.
        911105841.5160201, 1e-7, 1.2345678901234568e+21, std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::infinity(),
        Json::object(), Json::array(), Json::array({Json::object(), Json::array()}),
        "", "plain text", "ABCDEFGHabcdefgh0123456789+/=", std::string(1 << 20, 'Q'),
        "tab\there", "quote\"", "back\\slash", "\x01\x1f", "del\x7f", "caf\xC3\xA9", "\xE2\x9C\x93",
        "bad \xFF utf-8", "cut \xC3", "nul\0inside"s,
        {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"contents", {{{"uri", "vantora://captures/C1/image"}, {"blob", "AAAA"}}}}}}},
        {{"k\"ey", 1}, {"\xC3\xA9", {1, 2.25, "x", nullptr, false}}, {"", nullptr}, {"bad\xFF", -3}},
    };
    std::string everyASCII;
    for (int c = 0; c < 0x80; ++c) everyASCII += static_cast<char>(c);
    values.emplace_back(everyASCII);
    values.push_back({{"text", R"({"a":"b\"c","d":[1,2]})"}});
    // A character that needs escaping at every position of the first two words and the tail.
    for (char special : {'"', '\\', '\n', '\x80'}) {
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = special;
            values.emplace_back(text);
        }
    }
    for (const auto handler : {Json::error_handler_t::replace, Json::error_handler_t::strict}) {
        for (const Json& value : values) {
            const auto expected = libraryText(value, handler);
            const auto shown = libraryText(value, Json::error_handler_t::replace)->substr(0, 80);
            if (expected) {
                EXPECT_EQ(compactJsonText(value, handler), *expected) << shown;
            } else {
                EXPECT_THROW(compactJsonText(value, handler), Json::type_error) << shown;
            }
        }
    }
}

// Valid UTF-8 written piece by piece must read as the library's string, and
// the measured length must be what was written, short text or long, with the
// character to escape at every offset of a word.
TEST(EscapedJsonString, IsTheLibrarysStringContentsAndItsMeasuredLength) {
    std::vector<std::string> texts{"", "plain", R"({"accessibility":"granted","vantora_running":true})",
                                   "caf\xC3\xA9 \"\xE2\x9C\x93\"\n", std::string(3000, 'x') + "\x01" + "\xC3\xA9\\"};
    for (const char* special : {"\"", "\\", "\n", "\x01", "\x1f", "\xC3\xA9"}) {
        for (std::size_t length : {7u, 8u, 9u, 17u, 1500u}) {
            for (std::size_t at = 0; at < std::min<std::size_t>(length, 19); ++at) {
                std::string text(length, 'a');
                text.replace(at, 1, special);
                texts.push_back(std::move(text));
            }
        }
    }
    for (const std::string& text : texts) {
        // Written behind what is there already.
        std::string written = "\"";
        appendEscapedJsonString(written, text);
        EXPECT_EQ(escapedJsonStringLength(text), written.size() - 1) << text.substr(0, 40);
        EXPECT_GE(escapedJsonStringRoom(text), written.size() - 1) << text.substr(0, 40);
        EXPECT_EQ(written + "\"", Json(text).dump()) << text.substr(0, 40);
    }
}
