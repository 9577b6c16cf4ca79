#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "Support/Bytes.hpp"

namespace vantora::ipc {

namespace IPCFraming {

struct FrameError {  // a declared payload length above the limit
    std::int64_t declaredLength = 0;
    std::int64_t limit = 0;
    bool operator==(const FrameError&) const = default;
};

inline constexpr std::size_t kHeaderBytes = 4;

// Header (payload length, 32-bit big-endian) then the payload.
Bytes encode(std::span<const std::uint8_t> payload);
// The header of a payload of that length, over the first kHeaderBytes bytes
// of a frame whose payload was written behind room left for it.
void writeHeader(std::uint32_t payloadBytes, std::uint8_t* frame);

// The payload of the one frame that the bytes hold exactly, in place. Nothing
// when they hold less or more, or the frame is larger than the limit: the
// reader below tells those apart.
std::optional<std::span<const std::uint8_t>> wholeFrame(std::span<const std::uint8_t> bytes,
                                                        std::int64_t maxPayloadBytes);

}  // namespace IPCFraming

// Cuts complete payloads out of a byte stream fed in arbitrary chunks.
class IPCFrameReader {
public:
    explicit IPCFrameReader(std::int64_t maxPayloadBytes);

    std::int64_t maxPayloadBytes() const { return maxPayloadBytes_; }
    std::expected<std::vector<Bytes>, IPCFraming::FrameError> feed(std::span<const std::uint8_t> chunk);
    std::int64_t pendingByteCount() const;

private:
    void compact();

    Bytes buffer_;
    std::size_t start_ = 0;  // bytes before start_ were handed out already
    std::int64_t maxPayloadBytes_;
};

}  // namespace vantora::ipc
