#include "MCPServer/ArtifactResourceAccess.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "Shared/IPC/ArtifactPathContainment.hpp"
#include "Support/FileDescriptor.hpp"

namespace vantora::helper {

std::string_view describe(ArtifactResourceAccessError error) {
    switch (error) {
        case ArtifactResourceAccessError::containmentViolation: return "containmentViolation";
        case ArtifactResourceAccessError::readFailed: return "readFailed";
        case ArtifactResourceAccessError::tooLarge: return "tooLarge";
    }
    return "unknown";
}

ArtifactFile::~ArtifactFile() {
    if (fd_ >= 0) ::close(fd_);
}

namespace ArtifactResourceAccess {

namespace {


// Reads to end of file rather than trusting the size fstat gave: the file may
// still be growing or shrinking.
std::optional<Bytes> readToEnd(int fd, std::size_t sizeHint) {
    constexpr std::size_t minimumChunk = 64 * 1024;
    Bytes bytes;
    bytes.resize(sizeHint + 1);  // one spare byte sees end of file without a second grow
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() + std::max(bytes.size(), minimumChunk));
        ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    return bytes;
}

}  // namespace

std::expected<ArtifactFile, ArtifactResourceAccessError> open(const ipc::ArtifactResourceLocationDTO& location,
                                                              const std::filesystem::path& expectedRoot) {
    auto canonical = ipc::ArtifactPathContainment::canonicalContainedPath(location.path, expectedRoot.string());
    if (!canonical) return std::unexpected(ArtifactResourceAccessError::containmentViolation);

    // Opened beneath the root with no link followed, so that a directory of the
    // path switched for a link since the check cannot lead outside. fstat
    // refuses anything but a regular file (a FIFO does not stall the open).
    FileDescriptor file(ipc::ArtifactPathContainment::openContainedForReading(*canonical, expectedRoot.string()));
    struct stat status{};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::unexpected(ArtifactResourceAccessError::readFailed);
    }
    return ArtifactFile(file.release(), static_cast<std::uint64_t>(status.st_size));
}

std::expected<Bytes, ArtifactResourceAccessError> readData(const ipc::ArtifactResourceLocationDTO& location,
                                                           const std::filesystem::path& expectedRoot) {
    auto file = open(location, expectedRoot);
    if (!file) return std::unexpected(file.error());
    auto bytes = readToEnd(file->fd(), static_cast<std::size_t>(file->size()));
    if (!bytes) return std::unexpected(ArtifactResourceAccessError::readFailed);
    return std::move(*bytes);
}

}  // namespace ArtifactResourceAccess

}  // namespace vantora::helper
