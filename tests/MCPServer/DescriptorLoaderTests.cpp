/*
 * Checks which descriptors the loader accepts from a base directory and which error it gives for
 * the rest. A test puts a broker.json into a fresh temporary directory, loads it and compares the
 * result with the written descriptor or with an exact LoadError. The errors form three groups:
 * nothing there to open, contents that cannot be read or decoded, and a decoded descriptor that
 * fails validation. The last test swaps files under the loader while it runs, to show that
 * permission bits and contents are taken from the same file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdio.h>

#include <functional>
#include <thread>

#include "MCPServer/BrokerDescriptorLoader.hpp"
#include "tests/common/TestBrokerPeer.hpp"

using namespace vantora;
using namespace vantora::helper;
using BrokerDescriptorLoader::LoadError;
using Failure = ipc::BrokerDescriptorValidation::Failure;

namespace {

// Serves as both owner and group of the link's target. The test using it runs as root, uid 0, so
// the two owners are sure to differ.
constexpr uid_t kNobody = 65534;

// Whole seconds, as the descriptor file carries them.
ipc::BrokerDescriptor goodDescriptor() {
    auto descriptor = test::validDescriptor("/tmp/vt-none/broker.sock");
    // A fraction of a second would be lost in the file, and the loaded descriptor would then not
    // equal the one that was written.
    descriptor.expiresAt = std::chrono::floor<std::chrono::seconds>(descriptor.expiresAt);
    return descriptor;
}

// Gives a PID that has just stopped existing. The wait matters: an exited child that nobody has
// collected stays a zombie, and a zombie still answers a liveness probe with signal 0.
std::int32_t reapedChildPID() {
    pid_t child = ::fork();
    // _exit skips the exit handlers and the stdio flush inherited from the test runner, so
    // buffered output is not printed twice.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

class DescriptorLoaderTest : public ::testing::Test {
protected:
    // The 1 is the protocol version the loader is to accept, and the uid is the owner it is to
    // demand.
    auto load() const { return BrokerDescriptorLoader::load(dir.path(), 1, ::getuid()); }
    std::filesystem::path descriptorPath() const { return dir.path() / "broker.json"; }

    test::TemporaryDirectory dir;
};

TEST_F(DescriptorLoaderTest, MissingFileOrDirectoryIsUnavailable) {
    EXPECT_EQ(load().error(), LoadError::of(LoadError::Case::descriptorUnavailable));
    auto missingBase = BrokerDescriptorLoader::load(dir.path() / "absent", 1, ::getuid());
    EXPECT_EQ(missingBase.error(), LoadError::of(LoadError::Case::descriptorUnavailable));
}

TEST_F(DescriptorLoaderTest, UnreadableOrUndecodableContentsAreUnreadable) {
    auto json = ipc::toJson(goodDescriptor());
    auto withoutToken = json;
    withoutToken.erase("session_token");
    auto badDate = json;
    badDate["expires_at"] = "tomorrow";
    // The last two rows hold a complete valid descriptor, so they fail only if the loader bounds
    // the size and looks past the closing brace. The padding is 70 * 1024 = 71680 spaces, which a
    // JSON parser alone would skip.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"array", "[]"},
        {"not JSON", "broker"},
        {"lacks session_token", withoutToken.dump()},
        {"unparsable date", badDate.dump()},
        {"valid descriptor padded past the size bound", json.dump() + std::string(70 * 1024, ' ')},
        {"valid descriptor, then a NUL byte and more", json.dump() + std::string(1, '\0') + "{}"},
    };
    for (const auto& [label, contents] : cases) {
        test::writeFile(descriptorPath(), contents);
        EXPECT_EQ(load().error(), LoadError::of(LoadError::Case::descriptorUnreadable)) << label;
    }
    // The file has to go first, since a directory cannot be created under a name in use. On Linux
    // a directory opens for reading and only the read fails, so a successful open proves nothing
    // yet.
    std::filesystem::remove(descriptorPath());
    std::filesystem::create_directory(descriptorPath());
    EXPECT_EQ(load().error(), LoadError::of(LoadError::Case::descriptorUnreadable)) << "directory";
}

TEST_F(DescriptorLoaderTest, FileWithoutReadPermissionIsUnreadableNotUnavailable) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a mode 000 file anyway";
    test::writeDescriptor(dir.path(), goodDescriptor(), 0000);
    EXPECT_EQ(load().error(), LoadError::of(LoadError::Case::descriptorUnreadable));
}

TEST_F(DescriptorLoaderTest, ValidDescriptorIsReturnedUnchanged) {
    test::writeDescriptor(dir.path(), goodDescriptor());
    auto loaded = load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, goodDescriptor());
}

TEST_F(DescriptorLoaderTest, ValidationSeesOwnerPermissionBitsLivenessExpiryAndVersion) {
    struct Case {
        const char* label;
        mode_t mode;
        // Empty for rows that write the descriptor as it is. Calling an empty std::function
        // throws, hence the check in the loop.
        std::function<void(ipc::BrokerDescriptor&)> change;
        // No value means that the load must succeed.
        std::optional<Failure> expected;
    };
    // Each row changes one thing. 0640 & 077 leaves 040 and is refused, while 04600 & 077 leaves 0
    // and passes. PIDs 0 and -1 need a check of their own, because kill() takes them as groups of
    // processes and can report success.
    const Case cases[] = {
        {"group readable", 0640, {}, Failure::groupOrOtherPermissionBitsSet},
        {"set-user-id bit only beyond 0600", 04600, {}, std::nullopt},
        {"expired", 0600, [](auto& d) { d.expiresAt -= std::chrono::hours(2); }, Failure::expired},
        {"process has exited", 0600, [](auto& d) { d.guiPID = reapedChildPID(); }, Failure::processNotAlive},
        {"pid 0 names a process group", 0600, [](auto& d) { d.guiPID = 0; }, Failure::processNotAlive},
        {"pid -1 names every process", 0600, [](auto& d) { d.guiPID = -1; }, Failure::processNotAlive},
        {"protocol version 2", 0600, [](auto& d) { d.protocolVersion = 2; }, Failure::protocolVersionMismatch},
    };
    for (const auto& c : cases) {
        auto descriptor = goodDescriptor();
        if (c.change) c.change(descriptor);
        test::writeDescriptor(dir.path(), descriptor, c.mode);
        auto loaded = load();
        if (c.expected) {
            ASSERT_FALSE(loaded) << c.label;
            EXPECT_EQ(loaded.error(), LoadError::invalid(*c.expected)) << c.label;
        } else {
            EXPECT_TRUE(loaded) << c.label;
        }
    }
}

TEST_F(DescriptorLoaderTest, SymbolicLinkIsJudgedByItsTarget) {
    test::writeDescriptor(dir.path(), goodDescriptor());
    std::filesystem::rename(descriptorPath(), dir.path() / "target.json");
    std::filesystem::create_symlink(dir.path() / "target.json", descriptorPath());
    // The link itself is 0777; only the target's bits may count.
    EXPECT_TRUE(load());

    if (::geteuid() != 0) GTEST_SKIP() << "cannot make a file of another owner";
    // chown follows the path to the target, so the link itself still belongs to the running user
    // and only the target has a foreign owner.
    ASSERT_EQ(::chown((dir.path() / "target.json").c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(load().error(), LoadError::invalid(Failure::notOwnedByCurrentUser));
}

// Another process may switch the file under the name at any moment; whatever
// is read must be what was judged. Two files trade places in a loop while the
// descriptor is loaded: the lax one must never be accepted. The base lies
// deep, which widens the gap between looking at the name and opening it.
TEST_F(DescriptorLoaderTest, FileSwitchedDuringLoadingIsJudgedByWhatWasRead) {
    std::filesystem::path base = dir.path();
    for (char level = 'a'; level <= 'p'; ++level) base /= std::string(1, level);
    std::filesystem::create_directories(base);
    auto strict = goodDescriptor();
    // The token tells which file the contents came from: "judged" belongs to mode 0600, "lax" to
    // 0644.
    strict.sessionToken = "judged";
    auto lax = goodDescriptor();
    lax.sessionToken = "lax";
    test::writeDescriptor(base, strict, 0600);
    const auto name = base / "broker.json";
    const auto other = base / "other.json";
    test::writeFile(other, ipc::toJson(lax).dump(), 0644);

    // A jthread asks its thread to stop and joins it when destroyed, so a failed assertion below
    // can leave the test early. It is declared after both paths and so ends before they do.
    std::jthread swapper([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // The exchange is atomic, so broker.json exists at every moment. With separate renames
            // a load could find no file, and the refusal below would have another cause.
            ASSERT_EQ(::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
        }
    });
    int accepted = 0;
    int refused = 0;
    for (int i = 0; i < 10000; ++i) {
        auto loaded = BrokerDescriptorLoader::load(base, 1, ::getuid());
        if (loaded) {
            ASSERT_EQ(loaded->sessionToken, "judged") << "a 0644 descriptor was used, load " << i;
            ++accepted;
        } else {
            ASSERT_EQ(loaded.error(), LoadError::invalid(Failure::groupOrOtherPermissionBitsSet));
            ++refused;
        }
    }
    swapper.request_stop();
    swapper.join();
    // Both outcomes must occur; otherwise the swaps never showed the loader both files and the
    // loop proved nothing.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

}  // namespace
