// The one guarded way the helper reads an artifact file the broker named.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>

#include "Shared/IPC/CaptureModels.hpp"
#include "Support/Bytes.hpp"

namespace vantora::helper {

enum class ArtifactResourceAccessError { containmentViolation, readFailed };

// The case name, for log metadata.
std::string_view describe(ArtifactResourceAccessError error);

namespace ArtifactResourceAccess {

// The whole file at the location's canonical path, read only when that path lies
// inside expectedRoot (the broker's mimeType is not used here). The file is
// opened beneath the root with no link followed on the way, so a link switched
// in after the check leads nowhere, and only regular files are read. Blocks on
// the file system.
std::expected<Bytes, ArtifactResourceAccessError> readData(const ipc::ArtifactResourceLocationDTO& location,
                                                           const std::filesystem::path& expectedRoot);

}  // namespace ArtifactResourceAccess

}  // namespace vantora::helper
