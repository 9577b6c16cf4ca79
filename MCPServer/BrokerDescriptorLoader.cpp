#include "MCPServer/BrokerDescriptorLoader.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Support/JsonText.hpp"
#include "Support/FileDescriptor.hpp"

namespace vantora::helper::BrokerDescriptorLoader {

namespace {

// A real descriptor is a few hundred bytes; anything far larger is not one,
// and reading it whole would let a stray file cost unbounded memory.
constexpr std::size_t kMaxDescriptorBytes = 64 * 1024;


// The whole file, or nothing when it cannot be read or exceeds the bound.
std::optional<std::string> readWholeFile(int fd) {
    std::string contents;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || contents.size() + static_cast<std::size_t>(n) > kMaxDescriptorBytes) return std::nullopt;
        if (n == 0) break;
        contents.append(chunk, static_cast<std::size_t>(n));
    }
    return contents;
}

std::optional<ipc::BrokerDescriptor> decode(const std::string& contents) {
    auto json = parseJsonText(contents);
    if (json.is_discarded()) return std::nullopt;
    auto descriptor = ipc::fromJson<ipc::BrokerDescriptor>(json);
    if (!descriptor) return std::nullopt;
    return std::move(*descriptor);
}

// kill(0, 0) and kill(-1, 0) address process groups and succeed, yet such a
// pid names no GUI process.
bool processIsAlive(std::int32_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

}  // namespace

std::expected<ipc::BrokerDescriptor, LoadError> load(const std::filesystem::path& baseDirectory,
                                                     std::uint16_t expectedProtocolVersion,
                                                     std::uint32_t currentUID) {
    const auto path = baseDirectory / ipc::IPCProtocol::descriptorFileName;

    // Owner and mode are taken from the opened file, so that the file judged is
    // the file read even when the name is switched to another file meanwhile.
    // O_NONBLOCK so that a FIFO planted under the name cannot stall the open.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status{};
    if (file.get() < 0) {
        // A file that exists but cannot be opened is unreadable, not missing.
        const bool exists = ::stat(path.c_str(), &status) == 0;
        return std::unexpected(LoadError::of(exists ? LoadError::Case::descriptorUnreadable
                                                    : LoadError::Case::descriptorUnavailable));
    }
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::unexpected(LoadError::of(LoadError::Case::descriptorUnreadable));
    }

    auto contents = readWholeFile(file.get());
    if (!contents) return std::unexpected(LoadError::of(LoadError::Case::descriptorUnreadable));
    auto descriptor = decode(*contents);
    if (!descriptor) return std::unexpected(LoadError::of(LoadError::Case::descriptorUnreadable));

    const bool alive = processIsAlive(descriptor->guiPID);
    const auto now = Clock::now();
    const auto permissionBits = static_cast<std::uint16_t>(status.st_mode & 0777);
    if (auto failure = ipc::BrokerDescriptorValidation::validate(*descriptor, status.st_uid, permissionBits, currentUID,
                                                                 expectedProtocolVersion, alive, now)) {
        return std::unexpected(LoadError::invalid(*failure));
    }
    return std::move(*descriptor);
}

}  // namespace vantora::helper::BrokerDescriptorLoader
