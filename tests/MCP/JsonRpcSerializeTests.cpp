#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MCP/JsonRpc.hpp"

using namespace vantora;
using mcp::Json;

namespace {

std::string libraryText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// The bulk copy of plain strings must not change a single byte of what the
// library would have written.
TEST(Serialize, WritesExactlyTheLibrarysCompactText) {
    using namespace std::string_literals;
    std::vector<Json> values{
        nullptr, true, 0, -7, 18446744073709551615ull, 1.5, -0.0, 1e300,
        Json::object(), Json::array(), Json::array({Json::object(), Json::array()}),
        "", "plain text", "ABCDEFGHabcdefgh0123456789+/=", std::string(1 << 20, 'Q'),
        "tab\there", "quote\"", "back\\slash", "\x01\x1f", "del\x7f", "caf\xC3\xA9", "\xE2\x9C\x93",
        "bad \xFF utf-8", "cut \xC3", "nul\0inside"s,
        {{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"contents", {{{"uri", "vantora://captures/C1/image"}, {"blob", "AAAA"}}}}}}},
        {{"k\"ey", 1}, {"\xC3\xA9", {1, 2.25, "x"}}, {"", nullptr}},
    };
    // A character that needs escaping at every position of the first two words and the tail.
    for (char special : {'"', '\\', '\n', '\x80'}) {
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'a');
            text[at] = special;
            values.emplace_back(text);
        }
    }
    for (const Json& value : values) {
        EXPECT_EQ(mcp::jsonrpc::serialize(value), libraryText(value)) << libraryText(value).substr(0, 80);
    }
}
