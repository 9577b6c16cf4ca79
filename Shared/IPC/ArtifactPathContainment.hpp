#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantora::ipc::ArtifactPathContainment {

// The candidate's canonical path (absolute, standardised, symbolic links of the
// existing part resolved) when it is the canonical root or lies below it by
// whole segments; nothing otherwise. The file need not exist.
std::optional<std::string> canonicalContainedPath(std::string_view candidate, std::string_view root);

// Upper-case canonical text of a UUID-form artifact id, or nothing.
std::optional<std::string> validatedArtifactID(std::string_view text);

}  // namespace vantora::ipc::ArtifactPathContainment
