#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantora::ipc::ArtifactPathContainment {

// The candidate's canonical path (absolute, standardised, symbolic links of the
// existing part resolved) when it is the canonical root or lies below it by
// whole segments; nothing otherwise. The file need not exist.
std::optional<std::string> canonicalContainedPath(std::string_view candidate, std::string_view root);

// Opens for reading a path that canonicalContainedPath gave for the same root,
// so that no component below the root can be a symbolic link: a directory of
// the path switched for a link after the check cannot lead the open out of the
// root. The final component may be any kind of file and never blocks the open
// (O_NONBLOCK); the caller judges what it got. The descriptor (close-on-exec),
// or -1 with errno set: ELOOP or EXDEV when a link or an escape was met.
// The kernel resolves beneath the root where it can (openat2); elsewhere, and
// when walk is asked for, each component is opened in turn without following.
enum class Resolution { kernelWhereAvailable, walk };
int openContainedForReading(std::string_view canonicalPath, std::string_view root,
                            Resolution resolution = Resolution::kernelWhereAvailable);

// Upper-case canonical text of a UUID-form artifact id, or nothing.
std::optional<std::string> validatedArtifactID(std::string_view text);

}  // namespace vantora::ipc::ArtifactPathContainment
