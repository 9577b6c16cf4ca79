// Bounded PNG previews of captured images.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "Support/Bytes.hpp"

namespace vantora::helper::CapturePreviewRenderer {

enum class PreviewError {
    decodeFailed,  // not a readable image, no pixel size, or reducing it failed
    encodeFailed,  // writing the reduced image as PNG failed
};

// The case name, for log metadata.
std::string_view describe(PreviewError error);

// The input unchanged when its stored pixel size (before orientation) already
// fits maxEdge, whatever its format; otherwise a PNG, oriented upright, whose
// longer edge is exactly maxEdge. Keeps nothing between calls and may run on
// any number of threads at once.
std::expected<Bytes, PreviewError> boundedPreviewPNG(std::span<const std::uint8_t> bytes, std::int64_t maxEdge);

}  // namespace vantora::helper::CapturePreviewRenderer
