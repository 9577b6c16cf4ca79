// The descriptor record, its validation order and artifact path containment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Shared/IPC/ArtifactPathContainment.hpp"
#include "Shared/IPC/IPCProtocol.hpp"
#include "common/WireSamples.hpp"

using namespace vantora;
using namespace vantora::ipc;
namespace fs = std::filesystem;

TEST(BrokerDescriptorRecord, ExpiryIsInternetDateTimeText) {
    Json json = toJson(samples::brokerDescriptor());
    EXPECT_EQ(json["expires_at"], "2025-03-26T12:00:00Z");
    struct Case {
        Json expiresAt;
        bool readable;
    };
    // 13:00 at +01:00 is 12:00 in UTC, so the first case must read as the sample's own instant.
    // Fractions of a second, a missing offset, a date alone and a bare number are all refused.
    const std::vector<Case> cases{
        {"2025-03-26T13:00:00+01:00", true},
        {"2025-03-26T12:00:00.5Z", false},
        {"2025-03-26T12:00:00", false},
        {"2025-03-26", false},
        {"9999-12-31T23:59:59Z", false},  // beyond what the clock holds
        {Json(764683200), false},
    };
    for (const auto& c : cases) {
        json["expires_at"] = c.expiresAt;
        auto descriptor = fromJson<BrokerDescriptor>(json);
        // An assertion, because the next check dereferences the descriptor and must not run when
        // reading failed.
        ASSERT_EQ(descriptor.has_value(), c.readable) << c.expiresAt.dump();
        if (c.readable) {
            EXPECT_EQ(descriptor->expiresAt, samples::brokerDescriptor().expiresAt);
        }
    }
}

// The rules run in the order owner, mode, expiry, process, version, and the first that fails is
// reported. Cases that break two rules at once pin that order.
TEST(BrokerDescriptorValidation, FirstFailingRuleDecides) {
    using enum BrokerDescriptorValidation::Failure;
    const std::uint32_t me = 501, other = 502;
    // One second before expiry, so the case at now + 1 s falls exactly on it. That one is already
    // expired: a descriptor is valid strictly before its expiry.
    const TimePoint now = samples::brokerDescriptor().expiresAt - std::chrono::seconds(1);
    struct Case {
        std::string description;
        std::uint32_t owner = 501;
        // The mode may come with the file type bits, as in 0100600. Just the six group and other
        // bits count: 0601 & 077 is 01 and fails, while 0700 & 077 is 0 and passes.
        std::uint16_t mode = 0100600;
        std::uint16_t version = 1;
        bool alive = true;
        TimePoint at;
        std::optional<BrokerDescriptorValidation::Failure> expected;
    };
    const std::vector<Case> cases{
        {"valid regular file 0600", me, 0100600, 1, true, now, std::nullopt},
        {"0400 passes", me, 0400, 1, true, now, std::nullopt},
        {"0700 passes", me, 0700, 1, true, now, std::nullopt},
        {"special bits are not examined", me, 07600, 1, true, now, std::nullopt},
        {"foreign owner wins over mode", other, 0644, 1, true, now, notOwnedByCurrentUser},
        {"0640", me, 0640, 1, true, now, groupOrOtherPermissionBitsSet},
        {"0604", me, 0604, 1, true, now, groupOrOtherPermissionBitsSet},
        {"0601", me, 0601, 1, true, now, groupOrOtherPermissionBitsSet},
        {"expiring exactly now", me, 0600, 1, true, now + std::chrono::seconds(1), expired},
        {"expired wins over dead process", me, 0600, 1, false, now + std::chrono::hours(1), expired},
        {"dead process wins over version", me, 0600, 2, false, now, processNotAlive},
        {"version 2", me, 0600, 2, true, now, protocolVersionMismatch},
    };
    for (const auto& c : cases) {
        BrokerDescriptor descriptor = samples::brokerDescriptor();
        descriptor.protocolVersion = c.version;
        // Owner, mode, process state and time are all passed in, so the cases need no real file,
        // process or clock.
        auto failure = BrokerDescriptorValidation::validate(descriptor, c.owner, c.mode, me,
                                                            IPCProtocol::currentVersion, c.alive, c.at);
        EXPECT_EQ(failure, c.expected) << c.description;
    }
}

// Builds a fresh directory tree for each test: a root to be contained in, a directory beside it,
// and links that lead out of the root, back into it, to nothing and to themselves.
class ArtifactPathContainmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a string that can be written to,
        // and afterwards the same string holds the name created.
        std::string pattern = (fs::temp_directory_path() / "containment-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // The temporary directory may itself be reached through a link. The tests compare with
        // resolved paths, so the base has to be resolved first.
        base_ = fs::canonical(pattern);
        fs::create_directories(root() / "sub");
        fs::create_directories(base_ / "outside");
        // This name begins with the root's name without lying in it. A comparison of plain text
        // prefixes, without the separator, would accept paths in it.
        fs::create_directories(base_ / "rootx");
        touch(base_ / "outside" / "secret");
        touch(root() / "sub" / "file");
        fs::create_symlink(base_ / "outside" / "secret", root() / "escape");
        // A link can be made to a target that does not exist; this one would point outside the
        // root, danglingInward inside it.
        fs::create_symlink(base_ / "outside" / "missing", root() / "dangling");
        fs::create_symlink(root() / "sub" / "file", root() / "inward");
        fs::create_symlink(root() / "sub" / "missing", root() / "danglingInward");
        // The relative target is resolved from the link's own directory, so the link leads to
        // itself and can never be resolved.
        fs::create_symlink("loop", root() / "loop");
        fs::create_symlink(base_ / "outside", root() / "escapedir");
        fs::create_directory_symlink(root(), base_ / "alias");
    }
    // remove_all deletes links themselves without following them, so the loop and the links
    // between the directories do no harm here.
    void TearDown() override { fs::remove_all(base_); }

    static void touch(const fs::path& file) { std::ofstream(file) << "x"; }
    fs::path root() const { return base_ / "root"; }
    std::string at(const std::string& relative) const { return (base_ / relative).string(); }

    fs::path base_;
};

TEST_F(ArtifactPathContainmentTest, AcceptsOnlyCanonicalPathsBelowTheRoot) {
    struct Case {
        std::string candidate;
        std::optional<std::string> expected;
    };
    // A path need not exist to be accepted: x.png is never created, and "root/sub/../x.png" still
    // comes back as "root/x.png". What is returned is the resolved path, not the text passed in.
    const std::vector<Case> cases{
        {at("root"), at("root")},
        {at("root/x.png"), at("root/x.png")},
        {at("root/sub/../x.png"), at("root/x.png")},
        {at("root//sub/./y"), at("root/sub/y")},
        {at("root/../outside/secret"), std::nullopt},
        {at("rootx/file"), std::nullopt},
        {at("root/escape"), std::nullopt},             // link to a file outside the root
        {at("root/dangling"), std::nullopt},           // a dangling link is not resolved, so refused
        {at("root/danglingInward"), std::nullopt},
        {at("root/loop"), std::nullopt},
        {at("root/escapedir/secret"), std::nullopt},   // link to a directory outside
        {at("root/inward"), at("root/sub/file")},      // link inside is followed
        {at("alias/x.png"), at("root/x.png")},         // alias of the root resolves alike
        {"", std::nullopt},
    };
    // The root is given plainly, with a trailing slash and through a link. The expected values are
    // the same for all three, since the root is resolved before the comparison.
    for (const std::string& rootText : {root().string(), root().string() + "/", at("alias")}) {
        for (const auto& c : cases) {
            EXPECT_EQ(ArtifactPathContainment::canonicalContainedPath(c.candidate, rootText), c.expected)
                << c.candidate << " within " << rootText;
        }
    }
}

TEST_F(ArtifactPathContainmentTest, RelativePathsAreTakenFromTheWorkingDirectory) {
    // The working directory belongs to the whole process. It is put back before the results are
    // checked, so a failed expectation cannot leave later tests in a directory that TearDown
    // removes.
    auto previous = fs::current_path();
    fs::current_path(base_);
    auto contained = ArtifactPathContainment::canonicalContainedPath("root/sub/a", "root");
    auto outside = ArtifactPathContainment::canonicalContainedPath("outside/a", "root");
    fs::current_path(previous);
    EXPECT_EQ(contained, at("root/sub/a"));
    EXPECT_EQ(outside, std::nullopt);
}

// What the check returned is opened beneath the root; a link met on the way
// (put there after the check) fails the open instead of being followed.
TEST_F(ArtifactPathContainmentTest, OpensCheckedPathsWithoutFollowingAnyLink) {
    using Resolution = ArtifactPathContainment::Resolution;
    struct Case {
        std::string path;
        bool opens;
    };
    const std::vector<Case> cases{
        {at("root/sub/file"), true},
        {at("root"), true},                       // the root itself; the caller refuses a directory
        {at("root/escape"), false},               // a link as the last component
        {at("root/escapedir/secret"), false},     // a link as a directory of the path
        {at("root/inward"), false},               // even a link that stays inside
        {at("root/sub/missing"), false},
        {at("outside/secret"), false},            // not below the root at all
    };
    // Both ways of opening must give the same answers, so the walk is tested even where the
    // kernel's way is available.
    for (Resolution resolution : {Resolution::kernelWhereAvailable, Resolution::walk}) {
        // The alias is a link too, yet it is accepted as the root. The ban on links holds for the
        // components below the root, not for how the root itself is spelled.
        for (const std::string& rootText : {root().string(), at("alias")}) {
            for (const auto& c : cases) {
                // On success the descriptor belongs to the caller, who has to close it; a failure
                // is a negative number.
                const int fd = ArtifactPathContainment::openContainedForReading(c.path, rootText, resolution);
                EXPECT_EQ(fd >= 0, c.opens) << c.path << " within " << rootText << " walk "
                                            << (resolution == Resolution::walk);
                if (fd < 0) continue;
                char byte = 0;
                // Opening the root gives a directory, from which read would fail, so the byte is
                // read from the regular file alone.
                if (c.path == at("root/sub/file")) {
                    EXPECT_EQ(::read(fd, &byte, 1), 1);
                }
                ::close(fd);
            }
        }
    }
}

// Special because this root already ends in the separator: adding another before comparing would
// look for "//" and refuse every path. The root is also contained in itself, and the file need not
// exist.
TEST(ArtifactPathContainment, SlashRootContainsEveryAbsolutePath) {
    EXPECT_EQ(ArtifactPathContainment::canonicalContainedPath("/", "/"), "/");
    EXPECT_EQ(ArtifactPathContainment::canonicalContainedPath("/no/such/file", "/"), "/no/such/file");
}

TEST(ArtifactPathContainment, ArtifactIdsAreUUIDsInUpperCase) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    // The accepted form is groups of hexadecimal digits joined by hyphens. Either case is read and
    // upper case comes back, so one id has one spelling; braces, missing hyphens and path text are
    // refused.
    const std::vector<Case> cases{
        {"6f9619ff-8b86-d011-b42d-00c04fc964ff", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"6F9619FF-8B86-D011-B42D-00C04FC964FF", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"", std::nullopt},
        {"{6F9619FF-8B86-D011-B42D-00C04FC964FF}", std::nullopt},
        {"6F9619FF8B86D011B42D00C04FC964FF", std::nullopt},
        {"../../../../etc/passwd-0000-0000-0000", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ArtifactPathContainment::validatedArtifactID(c.text), c.expected) << c.text;
    }
}
