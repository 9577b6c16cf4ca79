#pragma once

#include <cstdint>

namespace vantora::ipc::IPCProtocol {

inline constexpr std::uint16_t currentVersion = 1;
inline constexpr std::int64_t maxFramePayloadBytes = 1'048'576;
inline constexpr std::int64_t sessionTokenByteCount = 32;
inline constexpr std::int64_t minDeadlineMilliseconds = 1000;
inline constexpr std::int64_t maxDeadlineMilliseconds = 60000;
inline constexpr std::int64_t maxQueueDepth = 32;
inline constexpr double descriptorLifetime = 43200.0;

}  // namespace vantora::ipc::IPCProtocol
