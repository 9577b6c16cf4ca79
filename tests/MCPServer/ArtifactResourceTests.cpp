/*
 * Tests the two steps of finding an artifact: parsing a URI into a capture id and a kind, and
 * reading a file only if it lies inside the artifact root. The URI tests are plain tables of
 * accepted and refused forms. For the reads, a fixture builds a new home directory for each test
 * and removes it afterwards. Two errors are told apart: containmentViolation for a path that leads
 * out of the root, and readFailed for one that stays inside but gives no regular file. The last
 * test swaps directories while reads are running.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "MCPServer/ArtifactResourceAccess.hpp"
#include "MCPServer/ArtifactResourceURI.hpp"

using namespace vantora;
using namespace vantora::helper;
using ipc::ArtifactResourceKind;
namespace fs = std::filesystem;

// User, port, query, fragment and surplus slashes do not affect the result. Escapes are decoded
// before id and kind are taken: "%43%31" becomes "C1" and "%69mage" becomes "image".
TEST(ArtifactResourceURI, AcceptsTheArtifactFormWhateverTheDecorations) {
    using namespace std::string_literals;
    const std::vector<std::pair<std::string, ParsedArtifactURI>> cases{
        {"vantora://captures/C1/image", {"C1", ArtifactResourceKind::image}},
        {"vantora://captures/C1/manifest", {"C1", ArtifactResourceKind::manifest}},
        {"vantora://captures/C1/ocr", {"C1", ArtifactResourceKind::ocr}},
        {"vantora://captures/C1/image/", {"C1", ArtifactResourceKind::image}},
        {"vantora://captures//C1/image", {"C1", ArtifactResourceKind::image}},
        {"vantora://captures/C1/image?x=1#y", {"C1", ArtifactResourceKind::image}},
        {"vantora://someone@captures:8080/C1/ocr", {"C1", ArtifactResourceKind::ocr}},
        {"vantora://captures/%43%31/%69mage", {"C1", ArtifactResourceKind::image}},
        {"vantora://captures/C%201/image", {"C 1", ArtifactResourceKind::image}},
        {"vantora://captures/caf%C3%A9/image", {"caf\xC3\xA9", ArtifactResourceKind::image}},
        {"vantora://captures/6F1C2A9E-0B5D-4C8E-9A47-3D2E1F0A8B6C/manifest",
         {"6F1C2A9E-0B5D-4C8E-9A47-3D2E1F0A8B6C", ArtifactResourceKind::manifest}},
    };
    for (const auto& [uri, expected] : cases) {
        auto parsed = ArtifactResourceURI::parse(uri);
        ASSERT_TRUE(parsed) << uri;
        EXPECT_EQ(*parsed, expected) << uri;
    }
}

TEST(ArtifactResourceURI, RefusesEverythingElse) {
    using namespace std::string_literals;
    // Scheme, host and kind must match in case as well. The case with a raw NUL needs its s
    // suffix: without it the string would end at the NUL and test a different URI.
    const std::vector<std::string> cases{
        "vantora://captures/C1/thumbnail",
        "vantora://captures/C1",
        "vantora://captures/C1/image/extra",
        "vantora://other/C1/image",
        "file:///tmp/a.png",
        "vantora://captures/a%2Fb/image",  // the decoded path has three segments
        "",
        "vantora:/captures/C1/image",  // no host
        "vantora:///C1/image",
        "VANTORA://captures/C1/image",
        "vantora://CAPTURES/C1/image",
        "vantora://captures/C1/Image",
        "vantora://captures/C1/image%2Fextra",
        "vantora://captures/a%zz/image",  // malformed escape
        " vantora://captures/C1/image",
        "vantora://captures/C1/image\n",
        "vantora://captures/C1\0/image"s,
        "vantora://captures/a%00b/image",  // decodes to a NUL
        "vantora://captures/%FF/image",    // decodes to invalid UTF-8
        "vantora://captures/%C3/image",
    };
    for (const auto& uri : cases) {
        // PrintToString makes NULs and newlines visible in the failure message.
        EXPECT_FALSE(ArtifactResourceURI::parse(uri)) << ::testing::PrintToString(uri);
    }
}

namespace {

// A home with an artifact root and a file beside it that the root must not reach.
class ArtifactRead : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so it needs a writable string, which
        // afterwards holds the real path.
        std::string pattern = (fs::temp_directory_path() / "artifact-read-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        home = pattern;
        root = home / "Artifacts";
        fs::create_directories(root / "C1");
        write(home / "broker.json", R"({"session_token":"secret"})");
        write(root / "C1" / "image.png", std::string("\x89PNG\0\x01\x02", 7));
    }
    // remove_all deletes links without following them, so the links the tests create do no harm
    // here.
    void TearDown() override { fs::remove_all(home); }

    static void write(const fs::path& path, const std::string& contents) {
        // The temporary stream is closed at the end of the statement, so the contents are in the
        // file before the caller goes on.
        std::ofstream(path, std::ios::binary) << contents;
    }

    std::expected<Bytes, ArtifactResourceAccessError> read(const fs::path& path) const {
        return ArtifactResourceAccess::readData({path.string(), "image/png"}, root);
    }

    fs::path home;
    fs::path root;
};

}  // namespace

TEST_F(ArtifactRead, ReadsFilesWhoseCanonicalPathIsInsideTheRoot) {
    fs::create_symlink(root / "C1" / "image.png", root / "inner-link.png");
    write(root / "C1" / "empty.txt", "");
    const Bytes image{0x89, 'P', 'N', 'G', 0x00, 0x01, 0x02};
    // The path as resolved decides, not its spelling: ".." and links are fine as long as they end
    // inside. An empty file is a success with no bytes, not an error.
    const std::vector<std::pair<fs::path, Bytes>> cases{
        {root / "C1" / "image.png", image},
        {root / "inner-link.png", image},  // a link inside the root is followed
        {root / "C1" / ".." / "C1" / "image.png", image},
        {root / "C1" / "empty.txt", {}},
    };
    for (const auto& [path, expected] : cases) {
        auto bytes = read(path);
        ASSERT_TRUE(bytes) << path;
        EXPECT_EQ(*bytes, expected) << path;
    }
}

TEST_F(ArtifactRead, RefusesPathsThatLeaveTheRootBeforeOpeningThem) {
    fs::create_symlink(home / "broker.json", root / "C1" / "escape.png");
    fs::create_symlink(home, root / "C1" / "home");
    // In the third path the link is a directory in the middle, while the last component is an
    // ordinary file. "Artifacts-other" begins with the root's own name, so a comparison of string
    // prefixes would let it through; it does not exist either, yet the answer must be the
    // violation and not a failed read.
    const std::vector<fs::path> cases{
        root / ".." / "broker.json",
        root / "C1" / "escape.png",
        root / "C1" / "home" / "broker.json",
        home / "broker.json",
        "/etc/passwd",
        home / "Artifacts-other" / "image.png",
    };
    for (const auto& path : cases) {
        auto bytes = read(path);
        ASSERT_FALSE(bytes) << path;
        EXPECT_EQ(bytes.error(), ArtifactResourceAccessError::containmentViolation) << path;
    }
}

TEST_F(ArtifactRead, FailsToReadWhatIsNotARegularFile) {
    ASSERT_EQ(mkfifo((root / "C1" / "pipe").c_str(), 0600), 0);  // opening must not wait for a writer
    // The root itself counts as inside, so it fails for being a directory and not for containment.
    const std::vector<fs::path> cases{
        root / "C1" / "missing.png",
        root / "C1",
        root,
        root / "C1" / "pipe",
    };
    for (const auto& path : cases) {
        auto bytes = read(path);
        ASSERT_FALSE(bytes) << path;
        EXPECT_EQ(bytes.error(), ArtifactResourceAccessError::readFailed) << path;
    }
}

// Between the check and the open, a directory of the path trades places with
// a link to a directory outside the root, over and over. Reads may fail, but
// none may return the outside file. The file lies deep below the switched
// directory, which widens the gap between the check and the open.
TEST_F(ArtifactRead, DirectorySwitchedForALinkNeverLeadsOutside) {
    // Sixteen nested directories, a to p, with the file at the bottom.
    fs::path below;
    for (char level = 'a'; level <= 'p'; ++level) below /= std::string(1, level);
    below /= "image.png";
    fs::create_directories((root / "C2" / below).parent_path());
    write(root / "C2" / below, "inside");
    // The same relative path exists outside, so a read that follows the link would find a file
    // there and return "outside".
    fs::create_directories((home / "outside" / below).parent_path());
    write(home / "outside" / below, "outside");
    fs::create_directory_symlink(home / "outside", root / "switch");

    std::jthread switcher([&](std::stop_token stop) {
        const std::string directory = (root / "C2").string();
        const std::string link = (root / "switch").string();
        while (!stop.stop_requested()) {
            // The exchange is atomic, so C2 exists at every moment, either as the directory or as
            // the link. A failed ASSERT ends only this thread's function.
            ASSERT_EQ(::renameat2(AT_FDCWD, directory.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
        }
    });
    const std::string_view insideText = "inside";
    const Bytes inside(insideText.begin(), insideText.end());
    int served = 0;
    for (int i = 0; i < 3000; ++i) {
        auto bytes = read(root / "C2" / below);
        // A refusal is expected whenever the link is in place or the swap falls in the middle of a
        // read.
        if (!bytes) continue;
        ASSERT_EQ(*bytes, inside) << "read " << i << " left the root";
        ++served;
    }
    switcher.request_stop();
    switcher.join();
    // Without this the test would also pass if every read had failed.
    EXPECT_GT(served, 0);
}
