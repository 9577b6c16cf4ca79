#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Support/Bytes.hpp"

namespace vantora::base64 {

// Standard alphabet, padded, no line breaks.
std::string encode(std::span<const std::uint8_t> data);
std::optional<Bytes> decode(std::string_view text);

}  // namespace vantora::base64
