// Artifact URIs: vantora://captures/<capture id>/<image|manifest|ocr>.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Shared/IPC/CaptureModels.hpp"

namespace vantora::helper {

struct ParsedArtifactURI {
    std::string captureID;
    ipc::ArtifactResourceKind kind{};
    bool operator==(const ParsedArtifactURI&) const = default;
};

namespace ArtifactResourceURI {

// The capture id and kind of an artifact URI, or nothing when the text is not
// one. The path is percent-decoded before it is split, empty segments are
// dropped, and port, user, query and fragment play no part. A capture id that
// decodes to a NUL or to invalid UTF-8 is refused: it could not travel in a
// broker request.
std::optional<ParsedArtifactURI> parse(std::string_view text);

}  // namespace ArtifactResourceURI

}  // namespace vantora::helper
