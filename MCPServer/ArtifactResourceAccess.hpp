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
// inside expectedRoot (the broker's mimeType is not used here). The final
// component is opened without following links, so a link swapped in after the
// check is not followed, and only regular files are read. Blocks on the file
// system.
std::expected<Bytes, ArtifactResourceAccessError> readData(const ipc::ArtifactResourceLocationDTO& location,
                                                           const std::filesystem::path& expectedRoot);

}  // namespace ArtifactResourceAccess

}  // namespace vantora::helper
