/*
 * Packs payloads behind a four-byte big-endian length and unpacks them again. encode builds a
 * frame, wholeFrame checks a buffer that should hold exactly one, and IPCFrameReader collects
 * stream chunks until frames are complete. Both readers apply the caller's limit to the payload
 * length, without the header.
 */
#include "Shared/IPC/IPCFraming.hpp"

namespace vantora::ipc {

namespace {

using IPCFraming::kHeaderBytes;

// Each byte is widened before shifting, so a high first byte can't reach an int's sign bit. Bytes
// 00 00 01 02 give 258.
std::uint32_t readBigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

}  // namespace

Bytes IPCFraming::encode(std::span<const std::uint8_t> payload) {
    // Reserved, not sized: a large answer is copied once, not zeroed first.
    Bytes frame;
    frame.reserve(kHeaderBytes + payload.size());
    frame.resize(kHeaderBytes);
    // The header holds 32 bits, so payload lengths up to 4294967295 fit.
    writeHeader(static_cast<std::uint32_t>(payload.size()), frame.data());
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

void IPCFraming::writeHeader(std::uint32_t payloadBytes, std::uint8_t* frame) {
    // The cast keeps the low eight bits of each shift: 258 becomes 00 00 01 02.
    for (int shift : {24, 16, 8, 0}) *frame++ = static_cast<std::uint8_t>(payloadBytes >> shift);
}

std::optional<std::span<const std::uint8_t>> IPCFraming::wholeFrame(std::span<const std::uint8_t> bytes,
                                                                    std::int64_t maxPayloadBytes) {
    // Must come first: the subtraction below would wrap around for fewer than four bytes.
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    const std::int64_t length = readBigEndian32(bytes.data());
    if (length > maxPayloadBytes || bytes.size() - kHeaderBytes != static_cast<std::size_t>(length)) return std::nullopt;
    return bytes.subspan(kHeaderBytes);
}

IPCFrameReader::IPCFrameReader(std::int64_t maxPayloadBytes) : maxPayloadBytes_(maxPayloadBytes) {}

// Counts a partial frame's header bytes too.
std::int64_t IPCFrameReader::pendingByteCount() const { return static_cast<std::int64_t>(buffer_.size() - start_); }

std::expected<std::vector<Bytes>, IPCFraming::FrameError> IPCFrameReader::feed(std::span<const std::uint8_t> chunk) {
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    std::vector<Bytes> payloads;
    // Frames are cut by advancing start_; the consumed front is dropped once below.
    while (buffer_.size() - start_ >= kHeaderBytes) {
        const std::uint8_t* header = buffer_.data() + start_;
        const std::int64_t length = readBigEndian32(header);
        if (length > maxPayloadBytes_) {
            // The offending header stays buffered so that every later feed fails alike.
            return std::unexpected(IPCFraming::FrameError{.declaredLength = length, .limit = maxPayloadBytes_});
        }
        const auto frameBytes = kHeaderBytes + static_cast<std::size_t>(length);
        // An incomplete frame stays buffered until a later chunk completes it.
        if (buffer_.size() - start_ < frameBytes) break;
        // Copies the payload out, since compact may move or drop the buffered bytes.
        payloads.emplace_back(header + kHeaderBytes, header + frameBytes);
        start_ += frameBytes;
    }
    compact();
    return payloads;
}

void IPCFrameReader::compact() {
    // With 1000 bytes buffered and 600 consumed, the remaining 400 move to the front; with 400
    // consumed, nothing moves yet.
    if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    } else if (start_ > buffer_.size() / 2) {
        // Moving no more bytes than were consumed keeps feeding linear overall.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
}

}  // namespace vantora::ipc
