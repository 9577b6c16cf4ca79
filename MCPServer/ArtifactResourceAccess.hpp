// The one guarded way the helper reads an artifact file the broker named.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "Shared/IPC/CaptureModels.hpp"
#include "Support/Bytes.hpp"

namespace vantora::helper {

// tooLarge: the file is beyond what an answer may carry (resources/read).
enum class ArtifactResourceAccessError { containmentViolation, readFailed, tooLarge };

// The case name, for log metadata.
std::string_view describe(ArtifactResourceAccessError error);

// A regular file opened by the guarded open; closed with the value.
class ArtifactFile {
public:
    ArtifactFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ArtifactFile(ArtifactFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    ArtifactFile& operator=(ArtifactFile&&) = delete;
    ~ArtifactFile();

    int fd() const { return fd_; }
    // As fstat gave it at the open; the file may still grow or shrink.
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

namespace ArtifactResourceAccess {

// The guarded open that readData reads from, for callers that read the file
// in pieces.
std::expected<ArtifactFile, ArtifactResourceAccessError> open(const ipc::ArtifactResourceLocationDTO& location,
                                                              const std::filesystem::path& expectedRoot);

// The whole file at the location's canonical path, read only when that path lies
// inside expectedRoot (the broker's mimeType is not used here). The file is
// opened beneath the root with no link followed on the way, so a link switched
// in after the check leads nowhere, and only regular files are read. Blocks on
// the file system.
std::expected<Bytes, ArtifactResourceAccessError> readData(const ipc::ArtifactResourceLocationDTO& location,
                                                           const std::filesystem::path& expectedRoot);

}  // namespace ArtifactResourceAccess

}  // namespace vantora::helper
