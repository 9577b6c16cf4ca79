// The text written straight from a field list is the tree's text, byte for
// byte: every record, escapes, non-ASCII, absent optionals, every enum case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/IPC/WireText.hpp"
#include "common/WireSamples.hpp"

using namespace vantora;
using namespace vantora::ipc;

namespace {

// Covers the characters an escaping writer may treat differently: quote, backslash, newline, tab,
// other control characters, and UTF-8 sequences of two, three and four bytes. A hex escape runs on
// over hex digits, so each one here is followed by a character that is not one.
const std::string kAwkward = "quote\"back\\slash\ncontrol\x01\x1f tab\t \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\xA8";

// Starts from text of 6 characters and cuts them off again, so a writer that replaced the text
// instead of appending would lose the start of its output and fail the comparison.
template <class T>
std::string written(const T& value) {
    std::string text = "prefix";
    wire::appendText(text, value);
    return text.substr(6);
}

// Every record alternative of the unions, and their payload-less kinds' absence of a writer.
template <class Union>
void expectEveryRecordOf(const std::vector<Union>& values) {
    for (const auto& value : values) {
        std::visit(
            [](const auto& alternative) {
                // The visitor is compiled for each alternative, so the choice has to be made at
                // compile time. The type is decayed because the parameter is a const reference.
                if constexpr (WireRecord<std::decay_t<decltype(alternative)>>) {
                    EXPECT_EQ(written(alternative), toJson(alternative).dump()) << toJson(alternative).dump();
                }
            },
            value);
    }
}

}  // namespace

TEST(WireText, EveryRecordIsWrittenAsTheTreeWritesIt) {
    expectEveryRecordOf(samples::everyOperation());
    expectEveryRecordOf(samples::everyResult());
    // Result and error are both set, so the text of both optional members is compared.
    const BrokerResponse response{1, samples::sampleUUID(), BrokerResult{samples::uiWaitResult()}, samples::brokerError()};
    EXPECT_EQ(written(response), toJson(response).dump());
    EXPECT_EQ(written(samples::brokerDescriptor()), toJson(samples::brokerDescriptor()).dump());
}

TEST(WireText, StringsOptionalsAndNumbersAreWrittenAsTheTreeWritesThem) {
    // The lowest values are written as a subtraction because 9223372036854775808 itself fits no
    // signed 64-bit type.
    ApplicationSummaryDTO application{kAwkward, kAwkward, -2147483647 - 1, false, -9223372036854775807 - 1};
    ListApplicationsResult list{{application, samples::applicationSummary()}, std::nullopt};
    ListApplicationsResult empty{{}, kAwkward};
    CaptureManifestDTO manifest = samples::captureManifest();
    manifest.ocrURI.reset();
    manifest.pointPixelScale = 0.1;
    manifest.warnings = {kAwkward, ""};
    AXNodeDTO bare;  // every optional absent
    AXNodeDTO frame = samples::axNode();
    // Numbers that differ in form: a negative zero, a large and a small exponent and a long
    // fraction. Comparing text also tells -0.0 from 0.0, which are equal as numbers.
    frame.frame = AXFrameDTO{-0.0, 1e300, 2.5e-8, 911105841.5160201};
    EXPECT_EQ(written(application), toJson(application).dump());
    EXPECT_EQ(written(list), toJson(list).dump());
    EXPECT_EQ(written(empty), toJson(empty).dump());
    EXPECT_EQ(written(manifest), toJson(manifest).dump());
    EXPECT_EQ(written(bare), toJson(bare).dump());
    EXPECT_EQ(written(frame), toJson(frame).dump());
    // An optional first in key order, present or not, and the field after it.
    for (const ListApplicationsRequest& request :
         {ListApplicationsRequest{std::nullopt, 5, std::nullopt}, ListApplicationsRequest{"q", 5, std::nullopt},
          ListApplicationsRequest{std::nullopt, 5, kAwkward}, ListApplicationsRequest{kAwkward, 0, "c"}}) {
        // With both optionals absent the text is {"limit":5}, so a comma placed for a skipped
        // field would show.
        EXPECT_EQ(written(request), toJson(request).dump());
    }
    WaitForUIRequest wait = samples::waitForUIRequest();
    wait.roleQuery.reset();
    wait.expectedBool.reset();
    EXPECT_EQ(written(wait), toJson(wait).dump());

    ApplicationSummaryDTO invalid = samples::applicationSummary();
    invalid.applicationName = "bad \xFF";
    // The byte FF cannot occur in UTF-8, and the tree refuses to write it. The direct writer must
    // throw the same exception type instead of putting out broken text.
    EXPECT_THROW(written(invalid), Json::type_error);
}

TEST(WireText, PermissionsTextIsTheTreesTextForEveryCase) {
    for (const auto screen : allCases<PermissionsStatusDTO::ScreenCaptureStatus>()) {
        for (const auto accessibility : allCases<PermissionsStatusDTO::AccessibilityStatus>()) {
            for (const bool running : {false, true}) {
                // Zero, one and the largest unsigned 16-bit number, each combined with both
                // booleans and all pairs of listed enum cases.
                for (const std::uint16_t version : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{65535}}) {
                    const PermissionsStatusDTO status{screen, accessibility, running, version};
                    // The text already holds the start of an object. The whole string is compared,
                    // so the status must be added after it with nothing before it changed.
                    std::string text = "{\"id\":";
                    appendJsonText(text, status);
                    EXPECT_EQ(text, "{\"id\":" + toJson(status).dump());
                }
            }
        }
    }
}
