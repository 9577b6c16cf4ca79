// The reader of per-call responses that builds no tree: whenever it reads a
// response, it reads what the tree reader does; everything else it leaves.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "Shared/IPC/ResponseReader.hpp"
#include "Support/JsonText.hpp"
#include "common/WireSamples.hpp"

using namespace vantora;
using namespace vantora::ipc;

namespace {

// The text stops after a comma inside an open object, so what follows has to bring at least one
// more member and the closing brace.
constexpr std::string_view kHead = R"({"protocolVersion":1,"requestID":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)";

std::string response(std::string_view rest) { return std::string(kHead) + std::string(rest); }

// The payload is the inside of an object, without its braces. The closing text ends the payload,
// the result and the whole response, so callers add no braces. The type comes after the payload
// here, so a reader going front to back meets the fields before it knows the kind.
std::string permissions(std::string_view payload) {
    return response(R"("result":{"payload":{)" + std::string(payload) + R"(},"type":"permissionsStatus"}})");
}

// An empty optional stands both for text that is no JSON and for JSON that is no response. Tests
// that need the tree to succeed therefore have to check for a value or compare with one.
std::optional<BrokerResponse> treeRead(std::string_view text) {
    const Json json = parseJsonText(text);
    if (json.is_discarded()) return std::nullopt;
    auto read = fromJson<BrokerResponse>(json);
    if (!read) return std::nullopt;
    return *read;
}

// Being a std::string, it can be extended with + to form a payload with further members, as the
// nested case below does.
const std::string kGranted =
    R"("accessibility":"granted","broker_protocol_version":1,"screen_capture":"granted","vantora_running":true)";

}  // namespace

TEST(ResponseReader, ReadsThePerCallResponsesAsTheTreeDoes) {
    const std::string cases[] = {
        permissions(kGranted),
        // Members in any order, repeated ones counting last, unknown ones ignored.
        response(R"("result":{"type":"permissionsStatus","payload":{"vantora_running":false,"vantora_running":true,)"
                 R"("screen_capture":"restart_required","accessibility":"not_required","broker_protocol_version":2.0,)"
                 R"("extra":null}},"extra":[1,{"a":"b"}]})"),
        response(R"("result":{"type":"pong"}})"),
        response(R"("result":{"type":7,"type":"cancelAcknowledged"},"error":null})"),
        response(R"("result":null,"error":{"code":"invalid_argument","message":"caf\u00e9 \"x\""}})"),
        R"({"requestID":"6f9619ff-8b86-d011-b42d-00c04fc964ff","protocolVersion":1,"result":{"type":"pong"},"result":null})",
    };
    // One reader takes all the texts in turn, so anything left over from an earlier response would
    // show as a difference in a later one.
    ResponseReader reader;
    for (const std::string& text : cases) {
        const auto read = reader.read(text);
        // ASSERT rather than EXPECT, since dereferencing an empty optional below would be
        // undefined.
        ASSERT_TRUE(read.has_value()) << text;
        const auto expected = treeRead(text);
        // The tree has to read the text too, otherwise there would be nothing to compare the
        // reader's answer with.
        ASSERT_TRUE(expected.has_value()) << text;
        EXPECT_EQ(*read, *expected) << text;
    }
}

TEST(ResponseReader, LeavesEverythingElseToTheTree) {
    // An empty answer does not tell unreadable text from text that is merely left to the tree, so
    // the groups can share one check. The case with the zero byte passes its length, because a
    // string_view made from the pointer alone would end before that byte.
    const std::string cases[] = {
        // Unreadable by the rules: wrong case, out of range, fraction, wrong type, null, missing.
        permissions(R"("accessibility":"Granted","broker_protocol_version":1,"screen_capture":"granted","vantora_running":true)"),
        permissions(R"("accessibility":"granted","broker_protocol_version":65536,"screen_capture":"granted","vantora_running":true)"),
        permissions(R"("accessibility":"granted","broker_protocol_version":1.5,"screen_capture":"granted","vantora_running":true)"),
        permissions(R"("accessibility":"granted","broker_protocol_version":1,"screen_capture":"granted","vantora_running":1)"),
        permissions(R"("accessibility":"granted","broker_protocol_version":1,"screen_capture":null,"vantora_running":true)"),
        permissions(R"("accessibility":"granted","broker_protocol_version":1,"vantora_running":true)"),
        response(R"("result":{"type":"permissionsStatus"}})"),
        response(R"("result":{"type":"pong","type":7}})"),
        response(R"("result":{"type":"gone"}})"),
        response(R"("error":{"code":"nope","message":"m"}})"),
        R"({"protocolVersion":1,"protocolVersion":null,"requestID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","result":{"type":"pong"}})",
        R"({"protocolVersion":-1,"requestID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","result":{"type":"pong"}})",
        R"({"protocolVersion":1,"requestID":"6F9619FF-8B86-D011-B42D","result":{"type":"pong"}})",
        // Not JSON.
        response(R"("result":{"type":"pong"}} x)"),
        response(R"("result":{"type":"pong"},})"),
        response("\"result\":{\"type\":\"pong\"},\"x\":\"\xff\"}"),
        response(R"("result":{"type":"pong"},"x":"\ud800"})"),
        response(std::string_view("\"result\":{\"type\":\"pong\"}}\0", 27)),
        // Readable, but of kinds and shapes read as trees.
        response(R"("result":{"type":"windows","payload":{"windows":[]}}})"),
        response(R"("result":{"type":"pong","payload":[1,{}]}})"),
        permissions(kGranted + R"(,"nested":{"a":1})"),
    };
    ResponseReader reader;
    for (const std::string& text : cases) EXPECT_FALSE(reader.read(text).has_value()) << text;
}

// Every kind whose payload is a record of scalars is read, by that record's
// field list and under the same rules; kinds with lists or nested records
// are left to the tree.
TEST(ResponseReader, ReadsEveryKindWithAFlatPayload) {
    // These are the names resultKind gives. A result kind that gains or loses a flat payload has
    // to be moved in or out of this set.
    const std::set<std::string_view> flatKinds{"pong", "permissionsStatus", "artifactResource", "cancelAcknowledged",
                                               "applicationLaunch", "uiActionResult", "uiWaitResult"};
    ResponseReader reader;
    for (const BrokerResult& result : samples::everyResult()) {
        const std::string text = toJson(BrokerResponse::success(samples::sampleUUID(), result)).dump();
        const auto read = reader.read(text);
        // Comparing the two booleans checks both directions: a flat kind that is not read fails,
        // and so does any other kind that is.
        ASSERT_EQ(read.has_value(), flatKinds.contains(resultKind(result))) << text;
        if (read) {
            // The right side is an optional, and an empty one differs from any value, so a failed
            // tree read fails here as well.
            EXPECT_EQ(*read, treeRead(text)) << text;
        }
    }
    // Puts the type before the payload, the reverse of the order in permissions.
    const auto withPayload = [](std::string_view kind, std::string_view payload) {
        return response(R"("result":{"type":")" + std::string(kind) + R"(","payload":{)" + std::string(payload) + "}}}");
    };
    // Values at the edge of what is accepted: 5.0 counts as the integer 5, the second path "/b"
    // replaces the first, -2147483648 is the lowest signed 32-bit number, and an unknown member
    // may be null.
    const std::string readable[] = {
        withPayload("uiWaitResult", R"("session_id":"s","satisfied":true,"timed_out":false,"elapsed_ms":5.0)"),
        withPayload("artifactResource", R"("mimeType":"image/png","path":"/a/caf\u00e9.png","path":"/b")"),
        withPayload("applicationLaunch",
                    R"("bundle_id":"b","process_id":-2147483648,"was_already_running":false,"is_active":true,"x":null)"),
    };
    for (const std::string& text : readable) {
        const auto read = reader.read(text);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_EQ(*read, treeRead(text)) << text;
    }
    // Near misses of the readable texts: 1.5 is not whole, elapsed_ms is left out, showmenu
    // differs from showMenu in case only, and 2147483648 is one above the largest signed 32-bit
    // number.
    const std::string unreadable[] = {
        withPayload("uiWaitResult", R"("session_id":"s","satisfied":true,"timed_out":false,"elapsed_ms":1.5)"),
        withPayload("uiWaitResult", R"("session_id":"s","satisfied":true,"timed_out":false)"),
        withPayload("artifactResource", R"("path":"/a","mimeType":7)"),
        withPayload("artifactResource", R"("path":null,"mimeType":"image/png")"),
        withPayload("uiActionResult", R"("session_id":"s","element_ref":"e","action":"showmenu","performed":true,"role":"r")"),
        withPayload("applicationLaunch",
                    R"("bundle_id":"b","process_id":2147483648,"was_already_running":false,"is_active":true)"),
    };
    for (const std::string& text : unreadable) EXPECT_FALSE(reader.read(text).has_value()) << text;
}
