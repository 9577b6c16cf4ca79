// Key sets, round trips and strict reading of every wire record.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/WireSamples.hpp"

using namespace vantora;
using namespace vantora::ipc;

namespace {

// One record kind: a fully populated sample and its documented keys.
struct RecordCase {
    // Identifies the record in failure messages and in recordNamed, which returns the first match,
    // so names must be unique in the table.
    std::string name;
    // Has to hold a value for each optional key as well, because the key test compares it with the
    // required and optional keys together.
    Json sample;
    // Top-level keys whose absence, null or wrong type must make the record unreadable.
    std::set<std::string> requiredKeys;
    // Keys that may be absent or null on reading and are left out on writing when there is no
    // value.
    std::set<std::string> optionalKeys;
    // Hides the record's C++ type, so that cases of different types fit in one vector and the
    // tests can work on JSON alone.
    std::function<WireResult<Json>(const Json&)> reread;  // fromJson, then toJson again
    // Worked out while the C++ type is still known, since the tests that loop over the table can
    // no longer compare typed values.
    bool roundTripsEqual = false;                         // fromJson(toJson(sample)) == sample
};

// Builds the case from a typed value: the sample is what toJson writes, and both key sets are
// given by hand. T needs toJson, fromJson and an equality operator.
template <class T>
RecordCase recordCase(std::string name, const T& value, std::set<std::string> required,
                      std::set<std::string> optional = {}) {
    // Captures nothing, so the stored function does not depend on the value passed to recordCase,
    // which may be a temporary.
    auto reread = [](const Json& json) -> WireResult<Json> {
        auto read = fromJson<T>(json);
        // The read error is passed on unchanged, so that tests can check its path.
        if (!read) return std::unexpected(read.error());
        return toJson(*read);
    };
    auto back = fromJson<T>(toJson(value));
    // A failed read gives false here instead of dereferencing an empty result, and the test that
    // checks the flag then names the record.
    return {std::move(name), toJson(value), std::move(required), std::move(optional), reread, back && *back == value};
}

// The table is built on the first call and lives until the program ends, so references to its
// entries stay valid across tests.
const std::vector<RecordCase>& recordCases() {
    using namespace samples;
    // Key names are spelled out here rather than taken from the records' field lists, so renaming
    // a key in a list makes the key test fail. A new record needs an entry here to be covered by
    // the tests that loop over the table.
    static const std::vector<RecordCase> cases{
        recordCase("PermissionsStatusDTO", permissionsStatus(),
                   {"screen_capture", "accessibility", "vantora_running", "broker_protocol_version"}),
        recordCase("ApplicationSummaryDTO", applicationSummary(),
                   {"id", "application_name", "process_id", "is_frontmost", "window_count"}),
        recordCase("WindowSummaryDTO", windowSummary(),
                   {"id", "bundle_id", "application_name", "process_id", "title", "is_on_screen", "is_frontmost"}),
        recordCase("ListApplicationsRequest", listApplicationsRequest(), {"limit"}, {"query", "cursor"}),
        recordCase("ListApplicationsResult", listApplicationsResult(), {"applications"}, {"next_cursor"}),
        recordCase("ListWindowsRequest", listWindowsRequest(), {"bundleIdentifier", "limit"}, {"cursor"}),
        recordCase("ListWindowsResult", listWindowsResult(), {"windows"}, {"next_cursor"}),
        recordCase("CaptureWindowRequest", captureWindowRequest(),
                   {"windowID", "expectedBundleIdentifier", "redactionPolicy", "redactionStyle", "ocr",
                    "previewMaxEdge"}),
        recordCase("CaptureManifestDTO", captureManifest(),
                   {"capture_id", "resource_uri", "manifest_uri", "bundle_id", "process_id", "window_id",
                    "window_title", "pixel_width", "pixel_height", "point_pixel_scale", "redaction_status",
                    "redaction_region_count", "ocr_available", "sha256", "created_at", "warnings"},
                   {"ocr_uri"}),
        recordCase("GetCaptureManifestRequest", getCaptureManifestRequest(), {"captureID"}),
        recordCase("ResolveArtifactResourceRequest", resolveArtifactResourceRequest(), {"captureID", "kind"}),
        recordCase("ArtifactResourceLocationDTO", artifactResourceLocation(), {"path", "mimeType"}),
        recordCase("DocumentationSessionBeginRequest", documentationSessionBeginRequest(),
                   {"bundleIdentifier", "displayName", "mode", "redactionStyle", "ttlSeconds", "maxArtifacts",
                    "allowLaunch"},
                   {"redactionPolicy"}),
        recordCase("DocumentationSessionStatusRequest", documentationSessionStatusRequest(), {"sessionID"}),
        recordCase("DocumentationSessionEndRequest", documentationSessionEndRequest(), {"sessionID"}),
        recordCase("DocumentationSessionCaptureStepRequest", documentationSessionCaptureStepRequest(),
                   {"sessionID", "windowID", "feature", "navigationSummary", "verification", "notes", "ocr"}),
        recordCase("DocumentationStepDTO", documentationStep(),
                   {"step_id", "feature", "capture_ids", "navigation_summary", "redaction_status", "verification",
                    "notes", "recorded_at"}),
        recordCase("DocumentationCoverageDTO", documentationCoverage(),
                   {"verified", "conditional", "blocked", "not_attempted"}),
        recordCase("DocumentationSessionDTO", documentationSession(),
                   {"session_id", "bundle_id", "display_name", "mode", "status", "started_at", "expires_at",
                    "allow_launch", "redaction_policy", "redaction_style", "max_artifacts", "artifact_count",
                    "last_action_at", "last_action_description", "steps", "coverage"}),
        recordCase("LaunchApplicationRequest", launchApplicationRequest(), {"sessionID", "approve"}),
        recordCase("ActivateApplicationRequest", activateApplicationRequest(), {"sessionID"}),
        recordCase("ApplicationLaunchResultDTO", applicationLaunchResult(),
                   {"bundle_id", "process_id", "was_already_running", "is_active"}),
        recordCase("AXFrameDTO", axFrame(), {"x", "y", "width", "height"}),
        recordCase("AXNodeDTO", axNode(), {"role", "enabled", "focused", "actions", "child_count", "children"},
                   {"ref", "subrole", "title", "description", "frame"}),
        recordCase("InspectUIRequest", inspectUIRequest(), {"sessionID", "maxDepth", "maxNodes"}, {"elementRef"}),
        recordCase("UISnapshotDTO", uiSnapshot(),
                   {"session_id", "bundle_id", "process_id", "generation", "window_title", "root",
                    "truncated_by_depth", "truncated_by_node_count"}),
        recordCase("PerformUIActionRequest", performUIActionRequest(), {"sessionID", "elementRef", "action"},
                   {"value"}),
        recordCase("UIActionResultDTO", uiActionResult(),
                   {"session_id", "element_ref", "action", "performed", "role"}),
        recordCase("WaitForUIRequest", waitForUIRequest(), {"sessionID", "predicate", "timeoutMilliseconds"},
                   {"roleQuery", "titleQuery", "elementRef", "expectedBool"}),
        recordCase("UIWaitResultDTO", uiWaitResult(), {"session_id", "satisfied", "timed_out", "elapsed_ms"}),
        recordCase("BrokerErrorDTO", brokerError(), {"code", "message"}),
        recordCase("BrokerRequest", brokerRequest(),
                   {"protocolVersion", "requestID", "deadline", "sessionToken", "operation"}),
        recordCase("BrokerResponse", BrokerResponse{1, sampleUUID(), BrokerResult{uiWaitResult()}, brokerError()},
                   {"protocolVersion", "requestID"}, {"result", "error"}),
        recordCase("BrokerDescriptor", brokerDescriptor(),
                   {"protocol_version", "socket_path", "gui_pid", "expires_at", "session_token"}),
    };
    return cases;
}

// An unknown name throws, so a misspelt record in a test's own table fails that test instead of
// checking some other record.
const RecordCase& recordNamed(std::string_view name) {
    for (const auto& c : recordCases()) {
        if (c.name == name) return c;
    }
    throw std::invalid_argument(std::string(name));
}

// Collects the top level only. The keys of a nested record are checked through that record's own
// entry in the table.
std::set<std::string> keysOf(const Json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

// A value of a JSON type that no field of the sample's type accepts.
Json wrongTypeFor(const Json& value) { return value.is_string() ? Json(7) : Json("true"); }

}  // namespace

TEST(WireRecords, WriteExactlyTheirDocumentedKeysAndReadBackEqual) {
    for (const auto& c : recordCases()) {
        std::set<std::string> documented = c.requiredKeys;
        documented.insert(c.optionalKeys.begin(), c.optionalKeys.end());
        // Set equality catches a key written without being listed as well as a listed key that is
        // not written.
        EXPECT_EQ(keysOf(c.sample), documented) << c.name;
        // This compares typed values, while the check below compares JSON. A field that is written
        // but ignored on reading is noticed if its sample value differs from the default.
        EXPECT_TRUE(c.roundTripsEqual) << c.name;
        auto reread = c.reread(c.sample);
        // A failed ASSERT ends the whole test, so records later in the table are then not checked
        // in that run.
        ASSERT_TRUE(reread) << c.name << ": " << reread.error().path << " " << reread.error().reason;
        EXPECT_EQ(*reread, c.sample) << c.name;
    }
}

TEST(WireRecords, RequiredKeyMissingNullOrIllTypedIsUnreadable) {
    for (const auto& c : recordCases()) {
        for (const auto& key : c.requiredKeys) {
            // Each variant starts from a fresh copy of the sample, so exactly one key is wrong at
            // a time and the shared table stays unchanged.
            Json missing = c.sample;
            missing.erase(key);
            Json null = c.sample;
            null[key] = nullptr;
            Json illTyped = c.sample;
            // The replacement depends on the sample's own type: a string such as a title becomes
            // the number 7, while a number, boolean, list or object becomes the string "true".
            illTyped[key] = wrongTypeFor(c.sample[key]);
            for (const auto& [variant, json] : {std::pair{"missing", missing}, {"null", null}, {"ill-typed", illTyped}}) {
                auto reread = c.reread(json);
                ASSERT_FALSE(reread) << c.name << " with " << variant << " " << key;
                // The path must be the bare key, even when the key is absent and there is no value
                // to point at.
                EXPECT_EQ(reread.error().path, key) << c.name << " with " << variant << " " << key;
            }
        }
    }
}

TEST(WireRecords, OptionalKeyMissingOrNullReadsAsAbsentAndIsNotWritten) {
    for (const auto& c : recordCases()) {
        for (const auto& key : c.optionalKeys) {
            Json missing = c.sample;
            missing.erase(key);
            Json null = c.sample;
            null[key] = nullptr;
            // Both variants are held to the same outcome, so null and absence mean the same to a
            // reader.
            for (const auto& json : {missing, null}) {
                auto reread = c.reread(json);
                ASSERT_TRUE(reread) << c.name << " without " << key << ": " << reread.error().reason;
                // The comparison is with the sample lacking the key, so a null that came in must
                // not be written back as null.
                EXPECT_EQ(*reread, missing) << c.name << " without " << key;
            }
            Json illTyped = c.sample;
            illTyped[key] = wrongTypeFor(c.sample[key]);
            // Optional does not mean lenient: a value of the wrong type fails the whole record
            // instead of being taken as absent.
            EXPECT_FALSE(c.reread(illTyped)) << c.name << " with ill-typed " << key;
        }
    }
}

TEST(WireRecords, UnknownKeysAreIgnored) {
    for (const auto& c : recordCases()) {
        Json extended = c.sample;
        // A structured value and a plain string are both added, so skipping is checked for nested
        // content as well as for scalars.
        extended["unexpected"] = Json{{"nested", {1, 2, 3}}};
        extended["descriptionText"] = "stray";
        auto reread = c.reread(extended);
        ASSERT_TRUE(reread) << c.name;
        // The stray keys must also be gone after writing, so nothing unknown is carried through a
        // record.
        EXPECT_EQ(*reread, c.sample) << c.name;
    }
}

TEST(WireRecords, NonObjectsAreUnreadable) {
    for (const auto& c : recordCases()) {
        // Json("{}") is a JSON string whose text happens to look like an object. It must not be
        // parsed a second time.
        for (const Json& json : {Json(nullptr), Json::array(), Json("{}"), Json(1)}) {
            EXPECT_FALSE(c.reread(json)) << c.name << " from " << json.dump();
        }
    }
}

// Field-level reading rules, each shown on one record field.
TEST(WireRecords, FieldValuesAreReadStrictlyByType) {
    struct Case {
        std::string record;
        std::string key;
        // Replaces the sample's value for the key. The C++ literal decides how the JSON number is
        // stored, so 5 and 5.0 take different routes through the reader although they are equal.
        Json value;
        // Whether the record as a whole can still be read with this value in place.
        bool readable;
    };
    // Limits are tested in pairs, the last value that fits and the first that does not: 4294967295
    // is read as unsigned 32-bit and 4294967296 is not. For signed 64-bit the doubles matter:
    // -9223372036854775808.0 is exactly the minimum and fits, while 9223372036854775808.0 is one
    // above the maximum. That maximum has no exact double, so a range check against it converted
    // to double would let the larger value through.
    const std::vector<Case> cases{
        // unsigned 32-bit
        {"WindowSummaryDTO", "id", 4294967295u, true},
        {"WindowSummaryDTO", "id", 0, true},
        {"WindowSummaryDTO", "id", -1, false},
        {"WindowSummaryDTO", "id", 4294967296, false},
        {"WindowSummaryDTO", "id", 7.5, false},
        // a whole number written with a fraction or an exponent is still that integer
        {"WindowSummaryDTO", "id", 5.0, true},
        {"WindowSummaryDTO", "id", Json::parse("3e0"), true},
        {"WindowSummaryDTO", "id", -0.0, true},
        {"WindowSummaryDTO", "id", 4294967295.0, true},
        {"WindowSummaryDTO", "id", 4294967296.0, false},
        {"WindowSummaryDTO", "id", -1.0, false},
        {"WindowSummaryDTO", "id", 5e-1, false},
        {"WindowSummaryDTO", "id", Json(std::numeric_limits<double>::quiet_NaN()), false},
        {"WindowSummaryDTO", "id", Json(std::numeric_limits<double>::infinity()), false},
        {"WindowSummaryDTO", "id", true, false},
        {"WindowSummaryDTO", "id", "5", false},
        {"DocumentationSessionCaptureStepRequest", "windowID", -1, false},
        // signed 32-bit
        {"WindowSummaryDTO", "process_id", 2147483647, true},
        {"WindowSummaryDTO", "process_id", -2147483648, true},
        {"WindowSummaryDTO", "process_id", 2147483648, false},
        {"WindowSummaryDTO", "process_id", -2147483649, false},
        {"WindowSummaryDTO", "process_id", -2147483648.0, true},
        {"WindowSummaryDTO", "process_id", 2147483648.0, false},
        // unsigned 16-bit
        {"PermissionsStatusDTO", "broker_protocol_version", 65535, true},
        {"PermissionsStatusDTO", "broker_protocol_version", 65536, false},
        {"PermissionsStatusDTO", "broker_protocol_version", -1, false},
        // signed 64-bit
        {"ApplicationSummaryDTO", "window_count", Json(std::numeric_limits<std::int64_t>::max()), true},
        {"ApplicationSummaryDTO", "window_count", Json(std::numeric_limits<std::int64_t>::min()), true},
        {"ApplicationSummaryDTO", "window_count", Json(9223372036854775808u), false},
        {"ApplicationSummaryDTO", "window_count", 1e19, false},
        {"ApplicationSummaryDTO", "window_count", -9223372036854775808.0, true},
        {"ApplicationSummaryDTO", "window_count", 9223372036854775808.0, false},
        // double: any number
        {"CaptureManifestDTO", "point_pixel_scale", 2, true},
        {"CaptureManifestDTO", "point_pixel_scale", -0.25, true},
        {"CaptureManifestDTO", "point_pixel_scale", "2", false},
        {"CaptureManifestDTO", "point_pixel_scale", false, false},
        // boolean
        {"UIActionResultDTO", "performed", false, true},
        {"UIActionResultDTO", "performed", "true", false},
        {"UIActionResultDTO", "performed", 1, false},
        // enumerations: exact raw values
        {"PermissionsStatusDTO", "screen_capture", "restart_required", true},
        {"PermissionsStatusDTO", "screen_capture", "restartRequired", false},
        {"PermissionsStatusDTO", "screen_capture", "Granted", false},
        {"PermissionsStatusDTO", "screen_capture", "", false},
        {"CaptureManifestDTO", "redaction_status", "needs_review", false},
        {"DocumentationStepDTO", "verification", "not_attempted", true},
        {"DocumentationStepDTO", "verification", "notAttempted", false},
        {"DocumentationSessionDTO", "status", "paused", false},
        {"UIActionResultDTO", "action", "showMenu", true},
        {"UIActionResultDTO", "action", "showmenu", false},
        {"WaitForUIRequest", "predicate", "element_appears", true},
        {"WaitForUIRequest", "predicate", "elementAppears", false},
        {"BrokerErrorDTO", "code", "rate_limited", true},
        {"BrokerErrorDTO", "code", "not_a_code", false},
        // lists: every element by its own rule
        {"CaptureManifestDTO", "warnings", Json::array(), true},
        {"CaptureManifestDTO", "warnings", Json{"a", 1}, false},
        {"CaptureManifestDTO", "warnings", Json::object(), false},
        {"AXNodeDTO", "actions", Json{"press", "PRESS"}, false},
        // text
        {"WindowSummaryDTO", "title", "", true},
        {"WindowSummaryDTO", "title", Json::array(), false},
    };
    for (const auto& c : cases) {
        const auto& record = recordNamed(c.record);
        // A copy, because recordNamed returns a reference into the table shared by all tests.
        Json json = record.sample;
        json[c.key] = c.value;
        auto reread = record.reread(json);
        // JSON text has no form for NaN or infinity, so those two cases appear as null in the
        // message.
        std::string description = c.record + "." + c.key + " = " + c.value.dump();
        // Stops on a mismatch, since the branches below use the value or the error according to
        // what the case expects.
        ASSERT_EQ(reread.has_value(), c.readable) << description;
        if (c.readable) {
            EXPECT_EQ((*reread)[c.key], c.value) << description;  // 2 reads back as 2.0, which compares equal
        } else {
            // Only the start is compared, because a bad list element extends the path. For the
            // warnings "a" and 1 the fault is in the second element, so the path goes on after the
            // key, and its first 8 characters are still "warnings".
            EXPECT_EQ(reread.error().path.substr(0, c.key.size()), c.key) << description;
        }
    }
}

// Checks the typed member itself, where the table of field values sees only the JSON written back.
TEST(WireRecords, IntegerValuedDoubleReadsAsDouble) {
    Json json = toJson(samples::captureManifest());
    json["point_pixel_scale"] = 2;
    auto manifest = fromJson<CaptureManifestDTO>(json);
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->pointPixelScale, 2.0);
}

TEST(WireRecords, FailurePathLeadsToTheOffendingValue) {
    Json json = toJson(BrokerResponse::success(samples::sampleUUID(), samples::listWindowsResult()));
    // Adding a copy of the first window ensures there is an element at index 1. The first one
    // stays valid, so the index in the path must come from the element that failed.
    json["result"]["payload"]["windows"].push_back(json["result"]["payload"]["windows"][0]);
    json["result"]["payload"]["windows"][1]["id"] = -1;
    auto response = fromJson<BrokerResponse>(json);
    ASSERT_FALSE(response);
    // Keys are joined by dots and list positions count from zero in brackets, from the response
    // down to the field.
    EXPECT_EQ(response.error().path, "result.payload.windows[1].id");
    // The value -1 is an integer, so the reason must speak of its range and not of a wrong type.
    EXPECT_EQ(response.error().reason, "integer out of range");
}

TEST(WireRecords, SpecificKeySpellingsAreRequired) {
    struct Case {
        std::string record;
        std::string documentedKey;
        std::string otherSpelling;
    };
    const std::vector<Case> cases{
        {"ListWindowsRequest", "bundleIdentifier", "bundle_id"},
        {"CaptureWindowRequest", "windowID", "window_id"},
        {"DocumentationSessionDTO", "session_id", "sessionID"},
        {"AXNodeDTO", "enabled", "enabledState"},
    };
    for (const auto& c : cases) {
        const auto& record = recordNamed(c.record);
        Json json = record.sample;
        // The value is copied before the documented key is erased. The record then differs from
        // the sample in spelling alone, and a failure to read it cannot come from the value.
        json[c.otherSpelling] = json[c.documentedKey];
        json.erase(c.documentedKey);
        // The other spelling counts as an unknown key and is ignored, which leaves the required
        // key absent.
        EXPECT_FALSE(record.reread(json)) << c.record << " with " << c.otherSpelling;
    }
}

// An empty list and an absent optional are treated differently: the list is written as [], the
// optional is left out.
TEST(WireRecords, ListsAreWrittenEvenWhenEmpty) {
    DocumentationSessionCaptureStepRequest step = samples::documentationSessionCaptureStepRequest();
    step.navigationSummary.clear();
    step.notes.clear();
    Json json = toJson(step);
    EXPECT_EQ(json["navigationSummary"], Json::array());
    EXPECT_EQ(json["notes"], Json::array());

    ListApplicationsRequest request{std::nullopt, 5, std::nullopt};
    // Both optionals are absent, so limit is the only key left. The parentheses keep the macro
    // from splitting its arguments at the comma inside the braces.
    EXPECT_EQ(toJson(request), (Json{{"limit", 5}}));

    EXPECT_EQ(toJson(DocumentationCoverageDTO::empty),
              (Json{{"verified", Json::array()}, {"conditional", Json::array()}, {"blocked", Json::array()},
                    {"not_attempted", Json::array()}}));
}

// For an optional boolean, false is a value. A writer that tested the boolean itself instead of
// its presence would drop it, and the receiver could not tell it from no expectation.
TEST(WireRecords, WaitRequestWritesFalseExpectationButNoneWhenAbsent) {
    WaitForUIRequest wait = samples::waitForUIRequest();
    wait.predicate = WaitPredicateKind::elementAppears;
    // The sample already expects false, so nothing needs to be set before this check.
    EXPECT_EQ(toJson(wait)["expectedBool"], false);
    EXPECT_EQ(toJson(wait)["predicate"], "element_appears");
    // Only now is the value absent, and the key has to go with it.
    wait.expectedBool.reset();
    EXPECT_FALSE(toJson(wait).contains("expectedBool"));
}
