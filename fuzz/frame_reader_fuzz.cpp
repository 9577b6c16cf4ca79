// Feeds a byte stream to IPCFrameReader in chunks chosen by the input and
// checks every answer against a straightforward reading of the same stream.
//
// Input: [limit selector][n][n chunk sizes][stream...]. Selector 0xFF is the
// protocol's limit, any other value v a limit of 16·v; chunk sizes are used in
// turn (0 feeds an empty chunk), and with n = 0 the stream goes in whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "Shared/IPC/IPCFraming.hpp"
#include "Shared/IPC/IPCProtocol.hpp"
#include "fuzz/FuzzCheck.hpp"

namespace {

using vantora::ipc::IPCFrameReader;
using Stream = std::span<const std::uint8_t>;

constexpr std::size_t kHeaderBytes = 4;

std::int64_t limitFrom(std::uint8_t selector) {
    constexpr std::uint8_t kProtocolLimit = 0xFF;
    constexpr std::int64_t kStep = 16;
    return selector == kProtocolLimit ? vantora::ipc::IPCProtocol::maxFramePayloadBytes : selector * kStep;
}

std::int64_t declaredLength(Stream stream, std::size_t at) {
    return (std::int64_t{stream[at]} << 24) | (stream[at + 1] << 16) | (stream[at + 2] << 8) | stream[at + 3];
}

// The reader's view of a stream it has been fed up to `fed`, given that
// everything before `consumed` was handed out as payloads.
class Model {
public:
    Model(Stream stream, std::int64_t limit) : stream_(stream), limit_(limit) {}

    // Every payload must be the next frame of the stream, in order.
    void expectPayloads(const std::vector<vantora::Bytes>& payloads) {
        for (const auto& payload : payloads) {
            FUZZ_CHECK(fed_ - consumed_ >= kHeaderBytes);
            const auto length = declaredLength(stream_, consumed_);
            FUZZ_CHECK(length <= limit_ && std::cmp_equal(payload.size(), length));
            const auto body = stream_.subspan(consumed_ + kHeaderBytes, payload.size());
            FUZZ_CHECK(std::ranges::equal(payload, body));
            consumed_ += kHeaderBytes + payload.size();
        }
    }

    // After a normal return no complete frame may be left behind.
    void expectNoCompleteFrame(std::int64_t pending) const {
        FUZZ_CHECK(std::cmp_equal(pending, fed_ - consumed_));
        FUZZ_CHECK(pending < std::int64_t{kHeaderBytes} + limit_);
        if (fed_ - consumed_ >= kHeaderBytes) {
            const auto length = declaredLength(stream_, consumed_);
            FUZZ_CHECK(length <= limit_ && pending < std::int64_t{kHeaderBytes} + length);
        }
    }

    // A failure names the header at the first frame not yet handed out (frames
    // completed earlier in the same feed are cut but discarded with the error).
    void expectFailure(const vantora::ipc::IPCFraming::FrameError& error, std::int64_t pending) {
        while (fed_ - consumed_ >= kHeaderBytes) {
            const auto length = declaredLength(stream_, consumed_);
            if (length > limit_) {
                FUZZ_CHECK(error.declaredLength == length && error.limit == limit_);
                // The offending header and all after it stay buffered.
                FUZZ_CHECK(std::cmp_equal(pending, fed_ - consumed_));
                return;
            }
            FUZZ_CHECK(fed_ - consumed_ >= kHeaderBytes + static_cast<std::size_t>(length));
            consumed_ += kHeaderBytes + static_cast<std::size_t>(length);
        }
        FUZZ_CHECK(!"failed without an oversized header");
    }

    void advance(std::size_t count) { fed_ += count; }
    std::size_t fed() const { return fed_; }
    std::int64_t limit() const { return limit_; }

private:
    Stream stream_;
    std::int64_t limit_;
    std::size_t fed_ = 0;
    std::size_t consumed_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kFixedHeader = 2;
    if (size < kFixedHeader) return 0;
    const std::int64_t limit = limitFrom(data[0]);
    const std::size_t sizeCount = std::min<std::size_t>(data[1], size - kFixedHeader);
    const Stream chunkSizes(data + kFixedHeader, sizeCount);
    const Stream stream(data + kFixedHeader + sizeCount, size - kFixedHeader - sizeCount);
    // All-zero sizes would never move on; feed such streams whole as well.
    const bool whole = std::ranges::all_of(chunkSizes, [](std::uint8_t s) { return s == 0; });

    IPCFrameReader reader(limit);
    FUZZ_CHECK(reader.maxPayloadBytes() == limit);
    Model model(stream, limit);
    for (std::size_t turn = 0; model.fed() < stream.size() || turn == 0; ++turn) {
        const std::size_t wanted = whole ? stream.size() : chunkSizes[turn % chunkSizes.size()];
        const auto chunk = stream.subspan(model.fed(), std::min(wanted, stream.size() - model.fed()));
        auto payloads = reader.feed(chunk);
        model.advance(chunk.size());
        if (!payloads) {
            model.expectFailure(payloads.error(), reader.pendingByteCount());
            // The reader stays broken, whatever comes next.
            const auto pending = reader.pendingByteCount();
            const auto again = reader.feed({});
            FUZZ_CHECK(!again && again.error() == payloads.error());
            FUZZ_CHECK(reader.pendingByteCount() == pending);
            return 0;
        }
        model.expectPayloads(*payloads);
        model.expectNoCompleteFrame(reader.pendingByteCount());
    }
    return 0;
}
