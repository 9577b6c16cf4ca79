/*
 * Feeds JSON argument objects to the tool parsers and checks both outcomes: the exact message of a
 * rejection and the exact request struct of a success. Rejections are table driven: a row names a
 * tool, the map of parsers turns that name into a function, and the message it yields is compared
 * with the row. Successes are checked in separate tests, mostly by comparing a whole struct, so a
 * default that changes shows up as a mismatch. Both kinds start from the same small constant
 * objects, which are copied before they are changed. The last tests cover the classification of
 * JSON values and data URLs that the string checks depend on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MCPServer/ToolArguments.hpp"

using namespace vantora;
using namespace vantora::helper;
using namespace vantora::helper::MCPServerFactory;

namespace {

// Parsed by the real reader, so 5.0 and 1e3 arrive as floating point.
Json json(std::string_view text) { return Json::parse(text); }

// Callers may pass a brace list such as {{"bundle_id", bundleID}}: a list of pairs whose first
// part is a string becomes a JSON object before it is converted here.
ToolArguments objectOf(const Json& value) { return value.get<ToolArguments>(); }

// The count is in units, not bytes: repeat("\xC3\xA9", 255) gives 510 bytes. Zero times gives an
// empty string.
std::string repeat(std::string_view unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

// Adds members to a base object, so one row says only what it changes.
Json with(Json base, const Json& changes) {
    // update overwrites a key that is already there and stores null as a value, so {"window_id",
    // nullptr} turns 7 into null and does not remove the key. A row about a missing argument
    // therefore has to spell out its own object or start from a smaller base.
    base.update(changes);
    // The base came in by value, so the shared constants stay unchanged from one row to the next.
    return base;
}

// Drops the parsed value and keeps only the error text, which gives results of different types one
// common form. An empty optional means the arguments were accepted.
template <class T>
std::optional<std::string> messageOf(const ArgumentResult<T>& result) {
    if (result) return std::nullopt;
    return result.error().message;
}

using ErrorParser = std::function<std::optional<std::string>(const ToolArguments&)>;

// Hides the result type T so that parsers returning different requests fit into one map. T is
// deduced from the function pointer, so a parser must take exactly one const ToolArguments& to be
// usable here.
template <class T>
ErrorParser parserOf(ArgumentResult<T> (*parse)(const ToolArguments&)) {
    // The pointer is captured by value because the returned function outlives this call.
    return [parse](const ToolArguments& arguments) { return messageOf(parse(arguments)); };
}

// requiredSessionID takes a second argument, so it does not match the pointer type parserOf
// expects and needs its own wrapper. With the empty second argument, a key such as "extra" is
// expected to be refused as unknown.
ErrorParser sessionOnlyParser() {
    return [](const ToolArguments& arguments) { return messageOf(requiredSessionID(arguments, {})); };
}

// Maps the tool names used in the rejection table to their parsers. A new row for a tool that has
// no entry here fails at the lookup, so the entry has to be added first.
const std::map<std::string, ErrorParser>& parsersByTool() {
    // Built on the first call and kept until the program ends, which keeps references to its
    // entries valid for callers.
    static const std::map<std::string, ErrorParser> parsers{
        {"list_applications", parserOf(parseListApplicationsArguments)},
        {"list_windows", parserOf(parseListWindowsArguments)},
        {"capture_window", parserOf(parseCaptureWindowArguments)},
        {"capture_application", parserOf(parseCaptureApplicationArguments)},
        {"get_capture_manifest", parserOf(parseGetCaptureManifestArguments)},
        {"documentation_session_begin", parserOf(parseDocumentationSessionBeginArguments)},
        {"documentation_session_status", sessionOnlyParser()},
        {"documentation_session_capture_step", parserOf(parseDocumentationSessionCaptureStepArguments)},
        {"launch_application", parserOf(parseLaunchApplicationArguments)},
        {"inspect_ui", parserOf(parseInspectUIArguments)},
        {"perform_ui_action", parserOf(parsePerformUIActionArguments)},
        {"wait_for_ui", parserOf(parseWaitForUIArguments)},
    };
    return parsers;
}

// The constants from here on hold just the required arguments of their tool, so every optional one
// takes its default when they are parsed unchanged. Adding an optional argument to one of them
// would break the tests of defaults.
const Json kCaptureWindow = json(R"({"window_id": 7, "expected_bundle_id": "com.example.App"})");
const Json kCaptureApplication = json(R"({"bundle_id": "com.example.App", "window_policy": "frontmostWindow"})");
const Json kBegin = json(R"({"bundle_id": "com.example.App", "display_name": "Example", "mode": "readOnly"})");
// Navigation steps, notes and the ocr flag are left out on purpose, because the capture step test
// expects two empty lists and false for them.
const Json kCaptureStep =
    json(R"({"session_id": "S1", "window_id": 7, "feature": "Export", "verification": "verified"})");
const Json kAction = json(R"({"session_id": "S1", "element_ref": "E1", "action": "press"})");
const Json kWait = json(R"({"session_id": "S1", "predicate": "element_appears"})");
// Enough for the session-only tools and for inspect_ui. For launch_application it lacks approve,
// and for a capture step it lacks window_id, so the table also uses it unchanged as a failing
// input.
const Json kSession = json(R"({"session_id": "S1"})");

// One rejected call. The arguments stay as Json rather than ToolArguments so that a failing row
// can be printed with dump().
struct RejectionCase {
    std::string tool;
    Json arguments;
    std::string message;
};

// One text covers a missing value, an empty one, one that is too long and one of the wrong kind,
// so the rows for these cases share it.
const std::string kBundleIDMessage = "bundle_id is required and must be a non-empty string of at most 255 characters";
const std::string kSessionIDMessage = "session_id is required and must be a non-empty string of at most 200 characters";
// Applies when the key is present but unusable: -1, 4294967296, 7.5, 7.0, "7" and null. A missing
// key has its own message, "window_id is required".
const std::string kWindowIDMessage = "window_id must be an unsigned 32-bit integer";

// Rows pair inputs on either side of a decision. For limit, 0 and 101 are integers and get the
// range message, while 10.5, 5.0 and 1e1 get "must be an integer", even though 1e1 equals 10 and
// would be in range. The extreme values 18446744073709551615 and -9223372036854775808 must also
// end in the range message, which a narrowing conversion before the check could spoil.
std::vector<RejectionCase> rejectionCases() {
    // Most rows break a single rule so that the message can have only one cause. The rows at the
    // end break several and pin the order of checks: {"window_id": -1} also lacks
    // expected_bundle_id but reports the window, and {"window_id": 7} for a capture step reports
    // the missing session_id before the missing feature.
    return {
        // Unknown keys come before everything else, including missing required arguments.
        {"capture_window", json(R"({"window": 7})"), "Unknown argument: window"},
        {"list_applications", json(R"({"Query": "x"})"), "Unknown argument: Query"},
        {"documentation_session_begin", with(kBegin, {{"redaction_policy", "required"}}),
         "Unknown argument: redaction_policy"},
        {"documentation_session_status", json(R"({"extra": 1})"), "Unknown argument: extra"},
        {"documentation_session_capture_step", with(kCaptureStep, {{"redaction_style", "solid"}}),
         "Unknown argument: redaction_style"},

        // Optional integers in range.
        {"list_applications", json(R"({"limit": 0})"), "limit must be between 1 and 100"},
        {"list_applications", json(R"({"limit": 101})"), "limit must be between 1 and 100"},
        {"list_applications", json(R"({"limit": 18446744073709551615})"), "limit must be between 1 and 100"},
        {"list_applications", json(R"({"limit": -9223372036854775808})"), "limit must be between 1 and 100"},
        {"list_applications", json(R"({"limit": 10.5})"), "limit must be an integer"},
        {"list_applications", json(R"({"limit": 5.0})"), "limit must be an integer"},
        {"list_applications", json(R"({"limit": 1e1})"), "limit must be an integer"},
        {"list_applications", json(R"({"limit": "10"})"), "limit must be an integer"},
        {"list_applications", json(R"({"limit": null})"), "limit must be an integer"},
        {"list_applications", json(R"({"limit": true})"), "limit must be an integer"},
        {"capture_window", with(kCaptureWindow, {{"preview_max_edge", 319}}),
         "preview_max_edge must be between 320 and 1280"},
        {"capture_window", with(kCaptureWindow, {{"deadline_ms", 60001}}),
         "deadline_ms must be between 1000 and 60000"},
        {"capture_application", with(kCaptureApplication, {{"max_windows", 21}}),
         "max_windows must be between 1 and 20"},
        {"documentation_session_begin", with(kBegin, {{"ttl_seconds", 59}}),
         "ttl_seconds must be between 60 and 14400"},
        {"documentation_session_begin", with(kBegin, {{"max_artifacts", 201}}),
         "max_artifacts must be between 1 and 200"},
        {"inspect_ui", with(kSession, {{"max_depth", 13}}), "max_depth must be between 1 and 12"},
        {"inspect_ui", with(kSession, {{"max_nodes", 0}}), "max_nodes must be between 1 and 500"},
        {"wait_for_ui", with(kWait, {{"timeout_ms", 99}}), "timeout_ms must be between 100 and 15000"},
        {"wait_for_ui", with(kWait, {{"timeout_ms", 15001}}), "timeout_ms must be between 100 and 15000"},

        // Optional strings.
        {"list_applications", {{"query", repeat("a", 201)}}, "query must be at most 200 characters"},
        {"list_applications", json(R"({"query": 5})"), "query must be a string"},
        {"list_applications", json(R"({"query": null})"), "query must be a string"},
        {"list_applications", json(R"({"query": "data:,hello"})"), "query must be a string"},
        {"list_applications", json(R"({"cursor": 1})"), "cursor must be a string"},
        {"list_windows", json(R"({"bundle_id": "a", "cursor": ["c"]})"), "cursor must be a string"},
        {"inspect_ui", with(kSession, {{"element_ref", repeat("e", 201)}}), "element_ref must be at most 200 characters"},
        {"perform_ui_action", with(kAction, {{"value", repeat("v", 501)}}), "value must be at most 500 characters"},
        {"wait_for_ui", with(kWait, {{"role_query", repeat("r", 201)}}), "role_query must be at most 200 characters"},
        {"wait_for_ui", with(kWait, {{"title_query", 3}}), "title_query must be a string"},

        // Required bounded texts.
        {"list_windows", json("{}"), kBundleIDMessage},
        {"list_windows", json(R"({"bundle_id": ""})"), kBundleIDMessage},
        {"list_windows", {{"bundle_id", repeat("a", 256)}}, kBundleIDMessage},
        {"list_windows", json(R"({"bundle_id": "data:text/plain;base64,SGk="})"), kBundleIDMessage},
        {"capture_application", json("{}"), kBundleIDMessage},
        {"documentation_session_begin", json(R"({"display_name": "x", "mode": "readOnly"})"), kBundleIDMessage},
        {"capture_window", json(R"({"window_id": 7})"),
         "expected_bundle_id is required and must be a non-empty string of at most 255 characters"},
        {"get_capture_manifest", json("{}"),
         "capture_id is required and must be a non-empty string of at most 200 characters"},
        {"get_capture_manifest", {{"capture_id", repeat("c", 201)}},
         "capture_id is required and must be a non-empty string of at most 200 characters"},
        {"documentation_session_begin", with(kBegin, {{"display_name", repeat("d", 121)}}),
         "display_name is required and must be a non-empty string of at most 120 characters"},
        {"documentation_session_capture_step", with(kCaptureStep, {{"feature", nullptr}}),
         "feature is required and must be a non-empty string of at most 200 characters"},
        {"perform_ui_action", with(kAction, {{"element_ref", ""}}),
         "element_ref is required and must be a non-empty string of at most 200 characters"},
        {"documentation_session_status", json("{}"), kSessionIDMessage},
        {"documentation_session_status", json(R"({"session_id": ""})"), kSessionIDMessage},
        {"documentation_session_status", json(R"({"session_id": 5})"), kSessionIDMessage},
        {"documentation_session_status", {{"session_id", repeat("s", 201)}}, kSessionIDMessage},
        {"wait_for_ui", json(R"({"predicate": "element_appears"})"), kSessionIDMessage},

        // Window ids.
        {"capture_window", json("{}"), "window_id is required"},
        {"documentation_session_capture_step", kSession, "window_id is required"},
        {"capture_window", with(kCaptureWindow, {{"window_id", -1}}), kWindowIDMessage},
        {"capture_window", with(kCaptureWindow, {{"window_id", 4294967296}}), kWindowIDMessage},
        {"capture_window", with(kCaptureWindow, json(R"({"window_id": 7.5})")), kWindowIDMessage},
        {"capture_window", with(kCaptureWindow, json(R"({"window_id": 7.0})")), kWindowIDMessage},
        {"capture_window", with(kCaptureWindow, {{"window_id", "7"}}), kWindowIDMessage},
        {"capture_window", with(kCaptureWindow, {{"window_id", nullptr}}), kWindowIDMessage},

        // Enumerations.
        {"capture_window", with(kCaptureWindow, {{"redaction_policy", "Required"}}),
         "redaction_policy has an unrecognized value"},
        {"capture_window", with(kCaptureWindow, {{"redaction_policy", 2}}), "redaction_policy has an unrecognized value"},
        {"capture_application", with(kCaptureApplication, {{"redaction_style", "SOLID"}}),
         "redaction_style has an unrecognized value"},
        {"capture_application", json(R"({"bundle_id": "a"})"),
         "window_policy is required and must be one of: frontmostWindow, allOnScreenWindows"},
        {"capture_application", with(kCaptureApplication, {{"window_policy", "frontmostwindow"}}),
         "window_policy is required and must be one of: frontmostWindow, allOnScreenWindows"},
        {"documentation_session_begin", with(kBegin, {{"mode", "readonly"}}),
         "mode is required and must have a recognized value"},
        {"documentation_session_capture_step", with(kCaptureStep, {{"verification", "notAttempted"}}),
         "verification is required and must have a recognized value"},
        {"perform_ui_action", with(kAction, {{"action", "Press"}}), "action is required and must have a recognized value"},
        {"perform_ui_action", json(R"({"session_id": "S1", "element_ref": "E1"})"),
         "action is required and must have a recognized value"},
        {"wait_for_ui", with(kWait, {{"predicate", "elementAppears"}}),
         "predicate is required and must have a recognized value"},

        // Booleans.
        {"capture_window", with(kCaptureWindow, {{"ocr", "true"}}), "ocr must be a boolean"},
        {"capture_window", with(kCaptureWindow, {{"ocr", 1}}), "ocr must be a boolean"},
        {"documentation_session_begin", with(kBegin, {{"allow_launch", nullptr}}), "allow_launch must be a boolean"},
        {"wait_for_ui", with(kWait, {{"expected_bool", "false"}}), "expected_bool must be a boolean"},
        {"launch_application", kSession, "approve is required and must be a boolean"},
        {"launch_application", with(kSession, {{"approve", "true"}}), "approve is required and must be a boolean"},

        // String arrays.
        {"documentation_session_capture_step",
         with(kCaptureStep, {{"navigation_summary", std::vector<std::string>(21, "step")}}),
         "navigation_summary must be an array of at most 20 strings"},
        {"documentation_session_capture_step", with(kCaptureStep, {{"navigation_summary", "step"}}),
         "navigation_summary must be an array of at most 20 strings"},
        {"documentation_session_capture_step", with(kCaptureStep, json(R"({"navigation_summary": ["a", 2, "c"]})")),
         "navigation_summary entries must be strings of at most 200 characters"},
        {"documentation_session_capture_step", with(kCaptureStep, {{"notes", {repeat("n", 501)}}}),
         "notes entries must be strings of at most 500 characters"},
        {"documentation_session_capture_step", with(kCaptureStep, {{"notes", nullptr}}),
         "notes must be an array of at most 10 strings"},

        // Fixed order: the first failing check names the message.
        {"capture_window", with(kCaptureWindow, {{"ocr", "x"}, {"preview_max_edge", 0}}), "ocr must be a boolean"},
        {"capture_window", json(R"({"window_id": -1})"), kWindowIDMessage},
        {"documentation_session_capture_step",
         with(kCaptureStep, {{"verification", "nope"}, {"navigation_summary", 1}}),
         "verification is required and must have a recognized value"},
        {"documentation_session_capture_step", json(R"({"window_id": 7})"), kSessionIDMessage},
    };
}

}  // namespace

// Runs the whole table in one test. The comparison uses EXPECT, so one mismatch does not hide the
// rows after it.
TEST(ToolArguments, RejectsWithTheMessageOfTheFirstFailingCheck) {
    for (const RejectionCase& row : rejectionCases()) {
        // All rows share one assertion, so the tool name and arguments are what tells a failing
        // row apart.
        SCOPED_TRACE(row.tool + " " + row.arguments.dump());
        // at() throws for a name without a parser, which ends the test instead of skipping the
        // row.
        const ErrorParser& parse = parsersByTool().at(row.tool);
        // An empty optional never equals a string, so arguments that were wrongly accepted fail
        // here just like a wrong message does.
        EXPECT_EQ(parse(objectOf(row.arguments)), row.message);
    }
}

// The accepting counterpart of the session_id rows in the table. The text must come back
// unchanged, with no trimming: a single space is returned as a single space.
TEST(ToolArguments, SessionOnlyToolsAcceptExactlyTheSessionID) {
    auto id = requiredSessionID(objectOf(kSession), {});
    // The value is read on the next line, so a failed parse has to stop the test here. The same
    // pattern guards the other dereferences below.
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, "S1");
    // Text of only spaces is non-empty.
    EXPECT_EQ(requiredSessionID(objectOf(json(R"({"session_id": " "})")), {}).value(), " ");
}

// An absent text and an empty one must stay distinct: without "query" the request holds nullopt,
// with "query": "" it holds an empty string. This differs from required texts, where an empty
// string is refused.
TEST(ToolArguments, ListingDefaultsAndEmptyTexts) {
    // No arguments at all is valid input for this tool, and the limit becomes 50.
    auto defaults = parseListApplicationsArguments({});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults, (ipc::ListApplicationsRequest{std::nullopt, 50, std::nullopt}));

    // 100 is the highest limit accepted; the table shows 101 being refused.
    auto given = parseListApplicationsArguments(objectOf(json(R"({"query": "", "limit": 100, "cursor": ""})")));
    ASSERT_TRUE(given);
    EXPECT_EQ(*given, (ipc::ListApplicationsRequest{"", 100, ""}));

    // Covers the low end of the limit, 1, for a tool that also has a required argument.
    auto windows = parseListWindowsArguments(objectOf(json(R"({"bundle_id": "com.example.App", "limit": 1})")));
    ASSERT_TRUE(windows);
    EXPECT_EQ(*windows, (ipc::ListWindowsRequest{"com.example.App", 1, std::nullopt}));
}

// The limits apply to characters as a reader sees them. Counting bytes or code points would refuse
// some of the texts below, although each has exactly 255 characters.
TEST(ToolArguments, TextLengthsCountCharactersNotBytes) {
    // Two bytes each, so 510 bytes for 255 characters.
    const std::string accented = repeat("\xC3\xA9", 255);                      // é
    // Each unit is two code points in eight bytes but shows as one character. The whole text is
    // 2040 bytes and 510 code points, so it fits the limit of 255 only if the two code points are
    // counted together.
    const std::string emoji = repeat("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 255);  // thumbs up + skin tone
    for (const std::string& bundleID : {repeat("a", 255), accented, emoji}) {
        auto parsed = parseListWindowsArguments(objectOf({{"bundle_id", bundleID}}));
        ASSERT_TRUE(parsed) << parsed.error().message;
        // The text must also survive whole, not cut to a byte length.
        EXPECT_EQ(parsed->bundleIdentifier, bundleID);
    }
    // One more letter makes 256 characters, which proves that the limit still applies to text of
    // this sort.
    EXPECT_FALSE(parseListWindowsArguments(objectOf({{"bundle_id", emoji + "a"}})));
    // Optional texts count the same way: 200 characters in 400 bytes just fit the query limit of
    // 200.
    EXPECT_TRUE(parseListApplicationsArguments(objectOf({{"query", repeat("\xC3\xA9", 200)}})));
}

// Checks the result in two parts: the request in the inner braces and the deadline beside it. The
// deadline is not a member of the request, so it has to be compared separately or through the
// outer struct as here.
TEST(ToolArguments, CaptureWindowDefaultsAndBounds) {
    auto defaults = parseCaptureWindowArguments(objectOf(kCaptureWindow));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults, (ParsedCaptureWindowArguments{
                             {7, "com.example.App", ipc::IPCRedactionPolicy::required, ipc::IPCRedactionStyle::solid,
                              false, 960},
                             30000}));

    // Both ends of the unsigned 32-bit range are valid, including 0, which must not be treated as
    // missing. The next value up, 4294967296, is refused in the table.
    for (std::uint64_t windowID : {std::uint64_t{0}, std::uint64_t{4294967295}}) {
        auto parsed = parseCaptureWindowArguments(objectOf(with(kCaptureWindow, {{"window_id", windowID}})));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->ipcRequest.windowID, windowID);
    }

    // Each optional argument gets a value other than its default, for example 1280 instead of 960,
    // so a parser that ignored one of them would be caught. 1280 is the upper bound for the
    // preview edge and 1000 the lower bound for the deadline.
    auto given = parseCaptureWindowArguments(objectOf(with(
        kCaptureWindow, json(R"({"redaction_policy": "none", "redaction_style": "blur", "ocr": true,
                                 "preview_max_edge": 1280, "deadline_ms": 1000})"))));
    ASSERT_TRUE(given);
    EXPECT_EQ(*given, (ParsedCaptureWindowArguments{
                          {7, "com.example.App", ipc::IPCRedactionPolicy::none, ipc::IPCRedactionStyle::blur, true,
                           1280},
                          1000}));
}

// The expected struct is filled by position, so the order of its fields matters when one is added.
// The final 10 is the default for max_windows, which this tool has and capture_window does not.
TEST(ToolArguments, CaptureApplicationDefaults) {
    auto parsed = parseCaptureApplicationArguments(objectOf(kCaptureApplication));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (ParsedCaptureApplicationArguments{"com.example.App",
                                                          ipc::IPCApplicationWindowPolicy::frontmostWindow,
                                                          ipc::IPCRedactionPolicy::required,
                                                          ipc::IPCRedactionStyle::solid, false, 960, 30000, 10}));
    // Replaces the policy from the base object and uses 20, the highest window count accepted.
    auto all = parseCaptureApplicationArguments(
        objectOf(with(kCaptureApplication, {{"window_policy", "allOnScreenWindows"}, {"max_windows", 20}})));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->windowPolicy, ipc::IPCApplicationWindowPolicy::allOnScreenWindows);
    EXPECT_EQ(all->maxWindows, 20);
}

// The fourth field is the policy and must stay empty, since callers cannot send one: the table
// expects redaction_policy to be refused as unknown. The style can still be chosen and defaults to
// solid.
TEST(ToolArguments, SessionBeginNeverCarriesARedactionPolicy) {
    auto parsed = parseDocumentationSessionBeginArguments(objectOf(kBegin));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (ipc::DocumentationSessionBeginRequest{"com.example.App", "Example",
                                                              ipc::DocumentationSessionMode::readOnly, std::nullopt,
                                                              ipc::IPCRedactionStyle::solid, 1800, 20, false}));
    // The "mode" given here replaces the readOnly of the base object.
    auto interactive = parseDocumentationSessionBeginArguments(objectOf(
        with(kBegin, json(R"({"mode": "interactive", "redaction_style": "pixelate", "allow_launch": true})"))));
    ASSERT_TRUE(interactive);
    EXPECT_EQ(interactive->mode, ipc::DocumentationSessionMode::interactive);
    EXPECT_EQ(interactive->redactionStyle, ipc::IPCRedactionStyle::pixelate);
    EXPECT_TRUE(interactive->allowLaunch);
    // Choosing a style must not fill in a policy as a side effect.
    EXPECT_FALSE(interactive->redactionPolicy);
}

// Missing lists become empty lists rather than empty optionals, so later code need not tell "not
// given" from "given but empty".
TEST(ToolArguments, CaptureStepDefaultsAndLists) {
    auto defaults = parseDocumentationSessionCaptureStepArguments(objectOf(kCaptureStep));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults, (ipc::DocumentationSessionCaptureStepRequest{
                             "S1", 7, "Export", {}, ipc::DocumentationCoverageState::verified, {}, false}));

    // The JSON spelling is "not_attempted" while the enumerator is notAttempted; the table checks
    // that the enumerator's spelling is refused. An empty entry is legal in navigation_summary and
    // must be kept, so the list has two elements.
    auto given = parseDocumentationSessionCaptureStepArguments(objectOf(with(
        kCaptureStep, json(R"({"verification": "not_attempted", "navigation_summary": ["File", ""],
                               "notes": [], "ocr": true})"))));
    ASSERT_TRUE(given);
    EXPECT_EQ(given->verification, ipc::DocumentationCoverageState::notAttempted);
    EXPECT_EQ(given->navigationSummary, (std::vector<std::string>{"File", ""}));
    EXPECT_TRUE(given->notes.empty());
    EXPECT_TRUE(given->ocr);
}

// These parsers check the shape of each argument, not whether the combination makes sense. The
// cases below are therefore all accepted, though some look incomplete or contradictory.
TEST(ToolArguments, AutomationRequestsPassChoicesToTheBroker) {
    // Whether a launch is allowed is the broker's decision.
    auto launch = parseLaunchApplicationArguments(objectOf(with(kSession, {{"approve", false}})));
    ASSERT_TRUE(launch);
    EXPECT_EQ(*launch, (ipc::LaunchApplicationRequest{"S1", false}));

    // An empty element_ref is accepted and passed on as an empty string, while perform_ui_action
    // refuses it. The depth and node limits default to 4 and 150.
    auto inspect = parseInspectUIArguments(objectOf(with(kSession, {{"element_ref", ""}})));
    ASSERT_TRUE(inspect);
    EXPECT_EQ(*inspect, (ipc::InspectUIRequest{"S1", "", 4, 150}));

    // A value is not tied to setValue here.
    auto press = parsePerformUIActionArguments(objectOf(with(kAction, {{"value", "x"}})));
    ASSERT_TRUE(press);
    EXPECT_EQ(*press, (ipc::PerformUIActionRequest{"S1", "E1", ipc::UIActionKind::press, "x"}));
    // The reverse case: setValue without a value parses too, and the missing value arrives as
    // nullopt.
    auto setValue = parsePerformUIActionArguments(objectOf(with(kAction, {{"action", "setValue"}})));
    ASSERT_TRUE(setValue);
    EXPECT_EQ(*setValue, (ipc::PerformUIActionRequest{"S1", "E1", ipc::UIActionKind::setValue, std::nullopt}));

    // The four optional filters stay empty and the timeout becomes 5000.
    auto wait = parseWaitForUIArguments(objectOf(kWait));
    ASSERT_TRUE(wait);
    EXPECT_EQ(*wait, (ipc::WaitForUIRequest{"S1", ipc::WaitPredicateKind::elementAppears, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt, 5000}));
    // Given values must stay distinct from absent ones: "" and false are stored, while the role
    // that was not sent remains nullopt. The timeout of 100 is the lowest accepted.
    auto focused = parseWaitForUIArguments(objectOf(with(
        kWait, json(R"({"predicate": "focused_state_equals", "element_ref": "", "expected_bool": false,
                        "title_query": "Doc", "timeout_ms": 100})"))));
    ASSERT_TRUE(focused);
    EXPECT_EQ(*focused, (ipc::WaitForUIRequest{"S1", ipc::WaitPredicateKind::focusedStateEquals, std::nullopt, "Doc",
                                               "", false, 100}));
}

// The kind follows how a number is written, not its value, which is why the parsers refuse 5.0 as
// an integer. A string that is a well-formed data URL counts as data, so "data:,hello" is refused
// where text is expected.
TEST(ArgumentKinds, NumbersKeepTheirJSONKindAndDataURLsAreNotText) {
    // The first part is JSON source, so strings carry their own quotes inside the raw literal.
    // "data:" has no comma, is not a well-formed data URL and so remains ordinary text.
    const std::vector<std::pair<std::string, ArgumentKind>> cases{
        {"null", ArgumentKind::null},
        {"false", ArgumentKind::boolean},
        {"5", ArgumentKind::integer},
        {"-5", ArgumentKind::integer},
        {"5.0", ArgumentKind::floatingPoint},
        {"1e3", ArgumentKind::floatingPoint},
        {R"("data:,hello")", ArgumentKind::data},
        {R"("data:")", ArgumentKind::text},
        {"[]", ArgumentKind::array},
        {"{}", ArgumentKind::object},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(argumentKind(json(text)), kind) << text;
}

// Decides which strings lose their status as text, so being too lenient would refuse ordinary
// input and being too strict would let data URLs through as text.
TEST(ArgumentKinds, DataURLsMustBeWellFormed) {
    // A comma must separate header and payload, but both may be empty, as in "data:;base64,".
    // Later commas belong to the payload. Base64 needs its padding, so SGk= passes and SGk does
    // not, and the base64 marker has to come last in the header. The scheme is matched in lower
    // case and only at the start.
    const std::vector<std::pair<std::string_view, bool>> cases{
        {"data:,hello", true},
        {"data:text/plain;base64,SGk=", true},
        {"data:;base64,", true},
        {"data:text/plain;charset=US-ASCII,hi%20there", true},
        {"data:;charset=utf-8,a,b", true},
        {"data:image/png;base64,iVBORw0KGgo=", true},
        {"data:", false},
        {"data:text/plain", false},
        {"data:text/plain;base64,SGk", false},     // not Base64
        {"data:;base64,@@@@", false},
        {"data:,hello world", false},              // space is not a URL character
        {"data:,50%", false},                      // truncated escape
        {"data:,%zz", false},
        {"data:text,hi", false},                   // type without subtype
        {"data:text/plain;charset,hi", false},     // parameter without value
        {"data:text/plain;base64;charset=x,SGk=", false},
        {"DATA:,hello", false},
        {"com.example.data:,x", false},
    };
    for (const auto& [text, wellFormed] : cases) EXPECT_EQ(isWellFormedDataURL(text), wellFormed) << text;
}
