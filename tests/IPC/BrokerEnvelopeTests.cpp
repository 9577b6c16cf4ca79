// Tagged unions, the request/response envelope and the error record.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Shared/IPC/IPCProtocol.hpp"
#include "common/WireSamples.hpp"

using namespace vantora;
using namespace vantora::ipc;

namespace {

// Every alternative is written under its kind, with "payload" exactly when it carries one, and read back equal.
template <class Union, std::size_t N>
void expectEveryKindRoundTrips(const std::vector<Union>& values, const std::array<std::string_view, N>& kinds,
                               const std::set<std::string>& kindsWithoutPayload) {
    // Stops this helper when the counts differ, since the value's index is used on the table
    // below. Equal counts do not prove that each alternative occurs, so the samples have to hold
    // one of each.
    ASSERT_EQ(values.size(), kinds.size());
    for (const auto& value : values) {
        Json json = toJson(value);
        // The alternative's position in the union picks its name, so the kind table must keep the
        // order of the union's alternatives.
        std::string kind(kinds[value.index()]);
        EXPECT_EQ(json["type"], kind);
        EXPECT_EQ(json.contains("payload"), !kindsWithoutPayload.contains(kind)) << kind;
        auto back = fromJson<Union>(json);
        ASSERT_TRUE(back) << kind << ": " << back.error().path << " " << back.error().reason;
        EXPECT_EQ(*back, value) << kind;
    }
}

}  // namespace

TEST(BrokerUnions, EveryKindRoundTripsUnderItsTableName) {
    // The last argument names the kinds that carry nothing. A new kind without a payload has to be
    // added there, or the payload check fails for it.
    expectEveryKindRoundTrips(samples::everyOperation(), kBrokerOperationKinds, {"ping", "permissionsStatus"});
    expectEveryKindRoundTrips(samples::everyResult(), kBrokerResultKinds, {"pong", "cancelAcknowledged"});
}

// The payload of cancel is the id's bare text rather than an object. Lower case is read as well
// and gives an equal id, because ids are compared by value and not by spelling.
TEST(BrokerUnions, CancelCarriesUpperCaseRequestIdText) {
    auto id = samples::sampleUUID();
    Json json = toJson(BrokerOperation{CancelOperation{id}});
    EXPECT_EQ(json, (Json{{"type", "cancel"}, {"payload", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}}));
    auto lower = fromJson<BrokerOperation>(Json{{"type", "cancel"}, {"payload", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}});
    ASSERT_TRUE(lower);
    EXPECT_EQ(std::get<CancelOperation>(*lower).requestID, id);
}

TEST(BrokerUnions, ReadingFollowsTheKindTable) {
    struct Case {
        std::string description;
        Json json;
        bool readable;
    };
    const Json listPayload = toJson(samples::listApplicationsRequest());
    Json listWithExtra = listPayload;
    listWithExtra["extra"] = true;
    // A kind without a payload ignores whatever stands there, while one that carries a payload
    // needs it present, not null and of its own shape. Extra keys inside are passed over, and kind
    // names must match in case.
    const std::vector<Case> cases{
        {"ping ignores a non-object payload", {{"type", "ping"}, {"payload", 42}}, true},
        {"permissionsStatus ignores a null payload", {{"type", "permissionsStatus"}, {"payload", nullptr}}, true},
        {"payload with extra keys", {{"type", "listApplications"}, {"payload", listWithExtra}}, true},
        {"payload missing", {{"type", "listApplications"}}, false},
        {"payload null", {{"type", "listApplications"}, {"payload", nullptr}}, false},
        {"payload of another kind", {{"type", "listWindows"}, {"payload", listPayload}}, false},
        {"unknown kind", {{"type", "teleport"}}, false},
        {"kind differs in case", {{"type", "Ping"}}, false},
        {"result kind as operation", {{"type", "pong"}}, false},
        {"type missing", {{"payload", listPayload}}, false},
        {"type not text", {{"type", 1}}, false},
        {"cancel without UUID text", {{"type", "cancel"}, {"payload", "not-a-uuid"}}, false},
        {"cancel with braces", {{"type", "cancel"}, {"payload", "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"}}, false},
        {"cancel with an object", {{"type", "cancel"}, {"payload", Json::object()}}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fromJson<BrokerOperation>(c.json).has_value(), c.readable) << c.description;
    }
    // Operations and results have separate tables: "pong" is read as a result and refused as an
    // operation, and "ping" the other way round.
    EXPECT_TRUE(fromJson<BrokerResult>(Json{{"type", "pong"}, {"payload", "x"}})) << "pong ignores payload";
    EXPECT_FALSE(fromJson<BrokerResult>(Json{{"type", "ping"}})) << "operation kind as result";
}

TEST(BrokerRequest, WritesDeadlineAsSecondsSinceReferenceDate) {
    struct Case {
        const char* date;
        Json seconds;
        std::string text;
    };
    // Seconds count from the start of 2001 in UTC, so one minute and a half second later is 60.5
    // and the second before it is -1. Whole numbers are written without a decimal point.
    const std::vector<Case> cases{
        {"2001-01-01T00:01:00.5Z", 60.5, "60.5"},
        {"2001-01-02T00:00:00Z", 86400, "86400"},
        {"2000-12-31T23:59:59Z", -1, "-1"},
    };
    for (const auto& c : cases) {
        BrokerRequest request = samples::brokerRequest();
        std::string date = c.date;
        // The first 19 characters are the date and time without fraction or "Z". A text longer
        // than 20 has a fraction, which is added by hand as 500 ms, so any fractional case in the
        // table has to end in .5.
        auto whole = parseInternetDateTime(date.substr(0, 19) + "Z");
        ASSERT_TRUE(whole) << c.date;
        request.deadline = date.size() > 20 ? *whole + std::chrono::milliseconds(500) : *whole;
        Json json = toJson(request);
        EXPECT_EQ(json["deadline"], c.seconds) << c.date;
        // The text is compared as well because Json treats 86400 and 86400.0 as equal, so the
        // check above would not notice a different form.
        EXPECT_EQ(json["deadline"].dump(), c.text) << c.date;
        auto back = fromJson<BrokerRequest>(json);
        ASSERT_TRUE(back) << c.date;
        EXPECT_EQ(back->deadline, request.deadline) << c.date;
    }
}

// The text written without the tree is the tree's text, whatever the
// operation, the deadline's form or the token's characters.
TEST(BrokerRequest, TextWrittenDirectlyIsTheTreesText) {
    const TimePoint whole = timeFromReferenceDate(86400);
    // A deadline as calls make them: now and a timeout, to the nanosecond.
    const TimePoint fromNow = std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now()) +
                              std::chrono::nanoseconds(29'999'999'937);
    // A token that needs no escaping, one with a quote, a backslash, a newline and a control
    // character, and one with UTF-8 sequences of two and four bytes.
    const std::vector<std::string> tokens{"plain-token", "quote\"back\\slash\ncontrol\x01", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"};
    // Its shortest digits are 911105841.51602, the tree writes 911105841.5160201.
    const TimePoint notShortest = timeFromReferenceDate(911105841.5160201);
    // Each operation is combined with each deadline and token, so a difference that appears in one
    // combination alone is found too.
    for (const BrokerOperation& operation : samples::everyOperation()) {
        for (const TimePoint deadline :
             {whole, timeFromReferenceDate(86400.25), timeFromReferenceDate(-0.5), notShortest, fromNow}) {
            for (const std::string& token : tokens) {
                const BrokerRequest request{IPCProtocol::currentVersion, samples::sampleUUID(), deadline, token, operation};
                // Equality is byte for byte, so order of keys, escapes and digits all have to
                // agree. A field added to the request must be written in both places.
                EXPECT_EQ(requestJsonText(request), toJson(request).dump()) << operationKind(operation) << " " << token;
            }
        }
    }
    // Deadlines to the nanosecond over the coming years: the number's digits
    // are the tree's too.
    for (std::int64_t step = 1; step <= 4000; ++step) {
        // Each step moves the deadline by about 7,778 seconds and also changes its nanosecond
        // digits, so the numbers differ in length and in rounding.
        const TimePoint deadline = fromNow + std::chrono::nanoseconds(step * 7'777'777'777'777 % 200'000'000'000'000'000);
        const BrokerRequest request{IPCProtocol::currentVersion, samples::sampleUUID(), deadline, "t", PingOperation{}};
        // An assertion rather than an expectation, so a fault in the digits is reported once and
        // not up to 4000 times.
        ASSERT_EQ(requestJsonText(request), toJson(request).dump());
    }
    // The byte FF occurs nowhere in valid UTF-8, and dump throws a type_error for such text. The
    // direct writer has to throw the same instead of sending text that cannot be read.
    const BrokerRequest invalid{1, samples::sampleUUID(), whole, "bad \xFF", PingOperation{}};
    EXPECT_THROW(requestJsonText(invalid), Json::type_error);
}

TEST(BrokerRequest, DeadlineBeyondTheClockIsUnreadable) {
    Json json = toJson(samples::brokerRequest());
    // 1e12 seconds is an ordinary double, yet some 31,700 years and past what the clock holds. The
    // range has to be checked before converting, because turning a double that does not fit into
    // an integer is undefined.
    for (double seconds : {1e300, -1e300, 1e12}) {
        json["deadline"] = seconds;
        auto request = fromJson<BrokerRequest>(json);
        ASSERT_FALSE(request) << seconds;
        EXPECT_EQ(request.error().path, "deadline");
    }
    json["deadline"] = 1e9;  // 2032
    EXPECT_TRUE(fromJson<BrokerRequest>(json));
}

TEST(BrokerRequest, RequestIdIsUpperCaseAndReadInEitherCase) {
    Json json = toJson(samples::brokerRequest());
    EXPECT_EQ(json["requestID"], "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(json["protocolVersion"], 1);
    json["requestID"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    auto request = fromJson<BrokerRequest>(json);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->requestID, samples::sampleUUID());
    // One id without hyphens, an empty one, and one of the right shape whose last character, G, is
    // no hexadecimal digit.
    for (const char* bad : {"6F9619FF8B86D011B42D00C04FC964FF", "", "6F9619FF-8B86-D011-B42D-00C04FC964FG"}) {
        json["requestID"] = bad;
        EXPECT_FALSE(fromJson<BrokerRequest>(json)) << bad;
    }
}

TEST(BrokerResponse, ConstructorsWriteVersionOneAndOnlyTheirBranch) {
    auto id = samples::sampleUUID();
    Json failure = toJson(BrokerResponse::failure(id, samples::brokerError()));
    // The whole object is compared, so a "result" key beside the error would fail the test, even
    // one holding null. The same goes for "error" in the success below.
    EXPECT_EQ(failure, (Json{{"protocolVersion", 1},
                             {"requestID", id.uppercaseString()},
                             {"error", {{"code", "window_identity_changed"}, {"message", "window changed"}}}}));
    Json success = toJson(BrokerResponse::success(id, PongResult{}));
    EXPECT_EQ(success, (Json{{"protocolVersion", 1}, {"requestID", id.uppercaseString()}, {"result", {{"type", "pong"}}}}));
    EXPECT_EQ(BrokerResponse::unknownRequestID.uppercaseString(), "00000000-0000-0000-0000-000000000000");
}

TEST(BrokerResponse, ReadingKeepsWhicheverBranchesArePresent) {
    // Version 7 is read and kept: reading the record does not judge the version, which is left to
    // whoever uses it.
    const Json base{{"protocolVersion", 7}, {"requestID", "00000000-0000-0000-0000-000000000000"}};
    Json both = base;
    both["result"] = {{"type", "pong"}};
    both["error"] = toJson(samples::brokerError());
    auto read = fromJson<BrokerResponse>(both);
    ASSERT_TRUE(read);
    // A response with both branches is not refused and neither branch is dropped, so a caller has
    // to decide which to look at first.
    EXPECT_TRUE(read->result && read->error);
    EXPECT_EQ(read->protocolVersion, 7);

    Json nullResult = base;
    // A null branch reads as absent, so a response with neither a result nor an error is readable
    // and callers must expect it.
    nullResult["result"] = nullptr;
    read = fromJson<BrokerResponse>(nullResult);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->result || read->error);

    Json unknownCode = base;
    unknownCode["error"] = {{"code", "exploded"}, {"message", "boom"}};
    auto unreadable = fromJson<BrokerResponse>(unknownCode);
    ASSERT_FALSE(unreadable);
    // An error code outside the known ones makes the whole response unreadable, although its
    // message is fine. The path names the code inside the error.
    EXPECT_EQ(unreadable.error().path, "error.code");
}
