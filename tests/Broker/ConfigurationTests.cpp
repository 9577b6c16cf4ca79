// The user's configuration: what it accepts, what it refuses and how, and the
// redaction floor it sets.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "Broker/Configuration.hpp"
#include "tests/common/BrokerHarness.hpp"

namespace vantora::testsupport {
namespace {

using broker::BrokerConfiguration;
using ipc::IPCRedactionPolicy;

// The parser is checked in three steps: one text that uses each key, an empty object, and a table
// of texts to refuse. The result converts to true and dereferences to the configuration, or
// carries a message in error().
TEST(Configuration, ReadsEveryKeyAndRefusesWhatItDoesNotKnow) {
    auto full = broker::parseConfiguration(R"({
        "documentationApplications": ["org.example.Editor"],
        "launchableApplications": ["org.example.Editor", "org.example.Viewer"],
        "minimumRedactionPolicy": "suggest",
        "redactedWindowTitles": ["Bank"],
        "redactedRegions": [{"application": "org.example.Editor", "windowTitle": "Keys", "x": 0, "y": 10, "width": 200, "height": 30}],
        "retention": "36h",
        "destructiveControlWords": ["shred"],
        "harmlessControls": [{"application": "org.example.Editor", "name": "Send to printer"}]})");
    // A fatal check, because the lines below dereference the result. Streaming the error shows why
    // parsing failed.
    ASSERT_TRUE(full) << full.error();
    // Added words extend the built-in vocabulary, which applies whatever the file says.
    EXPECT_EQ(full->destructiveControlWords, std::vector<std::string>{"shred"});
    // The expected value stands in parentheses because the preprocessor splits macro arguments at
    // commas inside braces. The one-element lists need none, as they hold no such comma.
    EXPECT_EQ(full->harmlessControls, (std::vector<broker::HarmlessControl>{{"org.example.Editor", "Send to printer"}}));
    EXPECT_EQ(full->documentationApplications, std::vector<std::string>{"org.example.Editor"});
    EXPECT_EQ(full->launchableApplications.size(), 2u);
    EXPECT_EQ(full->minimumRedactionPolicy, IPCRedactionPolicy::suggest);
    EXPECT_EQ(full->redactedWindowTitles, std::vector<std::string>{"Bank"});
    // Fatal, so that an empty list ends the test before element 0 is read.
    ASSERT_EQ(full->redactedRegions.size(), 1u);
    // The four numbers of the file reach the nested rectangle in the order x, y, width, height.
    EXPECT_EQ(full->redactedRegions[0], (broker::ConfiguredRegion{"org.example.Editor", "Keys", {0, 10, 200, 30}}));
    // Chrono compares durations across units, so this holds whatever unit the field stores.
    EXPECT_EQ(full->retention, std::chrono::hours(36));

    // No key is mandatory: an empty object is a success and equals a default-constructed
    // configuration.
    auto empty = broker::parseConfiguration("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, BrokerConfiguration{});
    EXPECT_TRUE(empty->documentationApplications.empty());
    // The default floor is stricter than the "suggest" read above, so leaving the key out does not
    // weaken redaction.
    EXPECT_EQ(empty->minimumRedactionPolicy, IPCRedactionPolicy::required);
    EXPECT_TRUE(empty->destructiveControlWords.empty());
    EXPECT_TRUE(empty->harmlessControls.empty()) << "no control is allowed unless the user says so";

    // Pairs a text with a fragment its error must contain. The match is on a substring, so the
    // wording around the fragment can change without touching the table.
    struct Case {
        const char* text;
        const char* fault;
    } refused[] = {
        {"[]", "one JSON object"},
        {"{", "not valid JSON"},
        {R"({"documentationApplication": []})", "unknown key \"documentationApplication\""},
        {R"({"documentationApplications": "org.example.Editor"})", "list of strings"},
        {R"({"launchableApplications": [""]})", "non-empty strings"},
        {R"({"minimumRedactionPolicy": "never"})", "minimumRedactionPolicy"},
        {R"({"retention": "2w"})", "retention"},
        {R"({"retention": 7})", "retention"},
        {R"({"destructiveControlWords": [""]})", "non-empty strings"},
        {R"({"redactedRegions": [{"application": "a", "x": 0, "y": 0, "width": 0, "height": 5}]})", "width"},
        {R"({"redactedRegions": [{"x": 0, "y": 0, "width": 1, "height": 5}]})", "application"},
        {R"({"redactedRegions": [{"application": "a", "x": -1, "y": 0, "width": 1, "height": 1}]})", "x must be"},
        {R"({"redactedRegions": [{"application": "a", "x": 0, "y": 0, "width": 1, "height": 1, "colour": 1}]})", "unknown key"},
        // The last of two equal keys would win silently.
        {R"({"minimumRedactionPolicy": "required", "documentationApplications": [], "minimumRedactionPolicy": "none"})",
         "duplicate key \"minimumRedactionPolicy\""},
        {R"({"redactedRegions": [{"application": "a", "x": 0, "y": 0, "width": 9, "height": 9, "width": 1}]})",
         "duplicate key \"width\" in redactedRegions"},
        {R"({"harmlessControls": [{"application": "a", "name": "OK", "name": "Send"}]})", "duplicate key \"name\" in harmlessControls"},
        {R"({"harmlessControls": [], "harmlessControls": [{"application": "a", "name": "Send"}]})", "duplicate key \"harmlessControls\""},
        {R"({"harmlessControls": {"application": "a", "name": "Send"}})", "harmlessControls must be a list of objects"},
        {R"({"harmlessControls": ["Send"]})", "harmlessControls must be a list of objects"},
        {R"({"harmlessControls": [{"name": "Send"}]})", "application must be a non-empty string"},
        {R"({"harmlessControls": [{"application": "a", "name": ""}]})", "name must be a non-empty string"},
        {R"({"harmlessControls": [{"application": "a", "name": "Send", "window": "x"}]})", "harmlessControls: unknown key \"window\""},
    };
    // One accepted text ends the test, since error() has a meaning only on a failed result.
    for (const Case& c : refused) {
        auto configuration = broker::parseConfiguration(c.text);
        ASSERT_FALSE(configuration) << c.text;
        // The message has to point at the user's mistake: {"retention": 7} must be answered with
        // text containing "retention", and a repeated "width" with both the key and the list it
        // stands in.
        EXPECT_NE(configuration.error().find(c.fault), std::string::npos) << c.text << ": " << configuration.error();
    }
}

// Loading adds the file to what parsing does: an absent file counts as an empty configuration,
// while one that exists but cannot be used is an error that names its path.
TEST(Configuration, AMissingFileGivesTheSafeDefaultsAndAnUnusableOneIsNamed) {
    TemporaryDirectory home;
    // Nothing creates this file, so the loader has to tell "does not exist" from other failures.
    auto missing = broker::loadConfiguration(home.path() / "absent.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, BrokerConfiguration{});

    fs::path fifo = home.path() / "fifo.json";
    // Opening a FIFO for reading normally blocks until a writer opens it, and no writer comes
    // here. The loader therefore has to notice the file type without waiting.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::path bad = home.path() / "bad.json";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the loader reads it.
    std::ofstream(bad) << R"({"retention": "forever"})";
    // Both pairs must deduce to the same type, a path and a const char*, for the braced list to
    // form a range.
    for (const auto& [path, fault] : {std::pair{fifo, "not a regular file"}, std::pair{bad, "retention"}}) {
        auto started = std::chrono::steady_clock::now();
        auto configuration = broker::loadConfiguration(path);
        // The bound catches a slow loader. One that blocked for good would hang the test here
        // instead of failing it.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);  // a FIFO must not hold the start
        ASSERT_FALSE(configuration);
        // The user sees this message at start, so it must say which file is meant as well as what
        // is wrong with it.
        EXPECT_NE(configuration.error().find(path.string()), std::string::npos) << configuration.error();
        EXPECT_NE(configuration.error().find(fault), std::string::npos) << configuration.error();
    }
}

// This test changes the environment of the whole test process and puts it back at the end. Its
// checks are non-fatal so that a failure still reaches the restoring lines.
TEST(Configuration, XdgConfigHomeDecidesWhereTheFileIs) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before the first setenv, which may invalidate the pointer getenv returned.
    std::string previous = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/srv/config", 1);
    EXPECT_EQ(broker::defaultConfigurationPath(), fs::path("/srv/config/Vantora/broker.json"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as XDG says
    // With the variable ignored, the path falls back to .config under HOME, which must be set for
    // this line to work.
    EXPECT_EQ(broker::defaultConfigurationPath(), fs::path(std::getenv("HOME")) / ".config/Vantora/broker.json");
    // The pointer tells unset from set but empty; the copied string alone could not, as it is
    // empty in both cases.
    if (saved) ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

// Runs the real executable, to check that a parsing error becomes a message and an exit code
// instead of a start with defaults.
TEST(Configuration, TheBrokerRefusesToStartOnAnUnusableFileAndSaysWhy) {
    TemporaryDirectory home;
    fs::path bad = home.path() / "broker.json";
    // The first key is valid, so the refusal must come from the single unknown one.
    std::ofstream(bad) << R"({"documentationApplications": ["ok"], "colour": "red"})";
    // Standard error is folded into standard output, because popen reads the latter and the
    // message may go to either.
    std::string command = std::string(VANTORA_BIN_DIR) + "/vantora-broker --base-dir " + (home.path() / "base").string() +
                          " --desktop x11 --config " + bad.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[256];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    // pclose returns a wait status, not an exit code. It has to be decoded, and death by a signal
    // counts as a failure here.
    int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    EXPECT_NE(output.find(bad.string()), std::string::npos) << output;
    EXPECT_NE(output.find("unknown key \"colour\""), std::string::npos) << output;
    // This is not the configuration file, which has the same name one directory up. A refused
    // start must leave no such file in the base directory.
    EXPECT_FALSE(fs::exists(home.path() / "base" / "broker.json"));
}

// The service is built directly so that the floor can be given as the last constructor value. The
// request asks for no redaction and the floor says required.
TEST(Configuration, TheRedactionFloorRaisesWhatACaptureAsksFor) {
    TemporaryDirectory home;
    // Service and request read the same manual clock, so the deadline of 30 seconds ahead does not
    // depend on real time.
    ManualClock clock;
    broker::BrokerService service(simulatedDesktop(), {sampleDesktop(), home.path() / "Artifacts", std::string(ServiceHarness::kToken),
                                                       clock.function(), IPCRedactionPolicy::required});
    // The ledger's accounts window shows two sensitive regions.
    auto response = service.handle(makeRequest(ipc::CaptureWindowRequest{101, "com.example.ledger", IPCRedactionPolicy::none,
                                                                          ipc::IPCRedactionStyle::solid, false, 960},
                                               std::string(ServiceHarness::kToken), clock.now() + 30s));
    // A response without a result may carry an error, so the message is read only after checking
    // that one is there.
    ASSERT_TRUE(response.result) << (response.error ? response.error->message : "");
    const auto& manifest = std::get<ipc::CaptureManifestDTO>(*response.result);
    // Had the request's "none" been followed, redaction would not be reported as applied. The
    // stricter of the two settings wins, and both sensitive regions are covered.
    EXPECT_EQ(manifest.redactionStatus, ipc::IPCRedactionStatus::applied);
    EXPECT_EQ(manifest.redactionRegionCount, 2);
}

}  // namespace
}  // namespace vantora::testsupport
