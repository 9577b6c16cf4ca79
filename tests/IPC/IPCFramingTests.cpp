/*
 * Checks how payloads are framed as a four-byte big-endian length followed by the bytes, and how
 * they are recovered. A frame that arrives whole can be taken in place by wholeFrame; other input
 * goes through IPCFrameReader, which keeps unfinished bytes between calls to feed and returns the
 * payloads completed by each call. The tests build their input with payloadOf, encode and concat,
 * then cut it at chosen places. Both ways of reading apply a payload limit, and a reader that has
 * met a length over it stays failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/IPC/IPCFraming.hpp"
#include "Shared/IPC/IPCProtocol.hpp"

using namespace vantora;
using namespace vantora::ipc;

namespace {

// Byte i is seed + 7 * i, cut to eight bits: seed 1 gives 1, 8, 15. As 7 and 256 share no factor,
// any 256 neighbouring bytes differ, so a lost or shifted byte shows up.
Bytes payloadOf(std::size_t size, std::uint8_t seed = 0) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

TEST(IPCFraming, EncodesBigEndianLengthThenPayload) {
    EXPECT_EQ(IPCFraming::encode({}), (Bytes{0, 0, 0, 0}));
    Bytes payload = payloadOf(300);
    Bytes frame = IPCFraming::encode(payload);
    ASSERT_EQ(frame.size(), 304u);
    // 300 is 0x12C, which in four bytes, highest first, is 00 00 01 2C.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x2C}));
    EXPECT_EQ(Bytes(frame.begin() + 4, frame.end()), payload);
    // The mask leaves 0x20304, or 131,844 bytes, instead of 16 MiB. Its length bytes all differ,
    // so any wrong order would be noticed.
    Bytes large = IPCFraming::encode(payloadOf(0x01020304 & 0xFFFFF));
    EXPECT_EQ(Bytes(large.begin(), large.begin() + 4), (Bytes{0x00, 0x02, 0x03, 0x04}));
}

// Only bytes that are exactly one frame within the limit are taken in place;
// the reader decides the rest.
TEST(IPCFraming, WholeFrameIsTakenOnlyWhenTheBytesAreExactlyOneFrame) {
    const Bytes payload = payloadOf(10);
    const Bytes frame = IPCFraming::encode(payload);
    // The limit counts the payload without its header: 10 accepts this 14-byte frame, and the last
    // refused case shows that 9 does not.
    const auto taken = IPCFraming::wholeFrame(frame, 10);
    ASSERT_TRUE(taken);
    EXPECT_EQ(Bytes(taken->begin(), taken->end()), payload);
    // The result is a view into the frame's own memory, so the frame has to stay alive and
    // unchanged while it is used.
    EXPECT_EQ(taken->data(), frame.data() + 4) << "copied";
    const auto empty = IPCFraming::wholeFrame(IPCFraming::encode({}), 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    const struct {
        const char* what;
        Bytes bytes;
        std::int64_t limit;
    } refused[] = {
        {"part of the header", {0, 0, 0}, 10},
        {"part of the payload", Bytes(frame.begin(), frame.end() - 1), 10},
        {"a frame and more", concat({frame, Bytes{0}}), 10},
        {"two frames", concat({frame, frame}), 10},
        {"over the limit", frame, 9},
    };
    for (const auto& c : refused) EXPECT_FALSE(IPCFraming::wholeFrame(c.bytes, c.limit)) << c.what;
}

TEST(IPCFrameReader, FrameFedByteByByteCompletesOnItsLastByte) {
    Bytes payload = payloadOf(10);
    Bytes frame = IPCFraming::encode(payload);
    IPCFrameReader reader(IPCProtocol::maxFramePayloadBytes);
    // The frame has 14 bytes, and the loop feeds the first 13 one at a time. None of them may
    // complete it, and the pending count includes the header's bytes.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
        auto out = reader.feed(std::span(frame).subspan(i, 1));
        ASSERT_TRUE(out) << "byte " << i;
        EXPECT_TRUE(out->empty()) << "byte " << i;
        EXPECT_EQ(reader.pendingByteCount(), static_cast<std::int64_t>(i + 1));
    }
    auto last = reader.feed(std::span(frame).last(1));
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, std::vector<Bytes>{payload});
    EXPECT_EQ(reader.pendingByteCount(), 0);
}

TEST(IPCFrameReader, CutsSeveralFramesAndKeepsThePartialRest) {
    Bytes first = payloadOf(5, 1), second = payloadOf(0), third = payloadOf(9, 3);
    Bytes thirdFrame = IPCFraming::encode(third);
    // The chunk ends with the third frame's header and two of its nine payload bytes, so 6 bytes
    // stay pending and the later feed brings the other 7.
    Bytes chunk = concat({IPCFraming::encode(first), IPCFraming::encode(second), Bytes(thirdFrame.begin(), thirdFrame.begin() + 6)});
    IPCFrameReader reader(IPCProtocol::maxFramePayloadBytes);
    auto out = reader.feed(chunk);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, (std::vector<Bytes>{first, second}));  // the empty payload is returned, not skipped
    EXPECT_EQ(reader.pendingByteCount(), 6);
    out = reader.feed(std::span(thirdFrame).subspan(6));
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, std::vector<Bytes>{third});
    EXPECT_EQ(reader.pendingByteCount(), 0);
}

TEST(IPCFrameReader, PartialHeaderWaits) {
    IPCFrameReader reader(IPCProtocol::maxFramePayloadBytes);
    auto out = reader.feed(Bytes{0, 0, 0});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
    EXPECT_EQ(reader.pendingByteCount(), 3);
    // Feeding nothing is allowed: it is no error, completes no frame and keeps the three header
    // bytes that are waiting.
    out = reader.feed({});
    ASSERT_TRUE(out);
    EXPECT_EQ(reader.pendingByteCount(), 3);
}

TEST(IPCFrameReader, LimitIsCheckedAsSoonAsTheHeaderIsComplete) {
    struct Case {
        std::string description;
        std::int64_t limit;
        Bytes header;
        std::optional<IPCFraming::FrameError> error;
    };
    // Just a header is fed, so an error must come from the announced length alone, before any
    // payload is collected. FF FF FF FF is 4,294,967,295; as a signed 32-bit number it would be -1
    // and pass below any limit. FrameError holds the announced length, then the limit.
    const std::vector<Case> cases{
        {"length equal to the limit waits", 16, {0, 0, 0, 16}, std::nullopt},
        {"limit + 1 fails at once", 16, {0, 0, 0, 17}, IPCFraming::FrameError{17, 16}},
        {"helper limit accepted", IPCProtocol::maxFramePayloadBytes, {0, 0x10, 0, 0}, std::nullopt},
        {"helper limit + 1", IPCProtocol::maxFramePayloadBytes, {0, 0x10, 0, 1},
         IPCFraming::FrameError{1'048'577, 1'048'576}},
        {"FF FF FF FF is unsigned", IPCProtocol::maxFramePayloadBytes, {0xFF, 0xFF, 0xFF, 0xFF},
         IPCFraming::FrameError{4'294'967'295, 1'048'576}},
        {"FF FF FF FF against a limit just below", 4'294'967'294, {0xFF, 0xFF, 0xFF, 0xFF},
         IPCFraming::FrameError{4'294'967'295, 4'294'967'294}},
        {"zero limit still takes empty frames", 0, {0, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        IPCFrameReader reader(c.limit);
        EXPECT_EQ(reader.maxPayloadBytes(), c.limit) << c.description;
        auto out = reader.feed(c.header);
        if (c.error) {
            ASSERT_FALSE(out) << c.description;
            EXPECT_EQ(out.error(), *c.error) << c.description;
        } else {
            ASSERT_TRUE(out) << c.description;
        }
    }
}

TEST(IPCFrameReader, FailureDiscardsThisCallsPayloadsAndPersists) {
    IPCFrameReader reader(8);
    // A good frame of three bytes comes before a header that announces 9 where 8 are allowed. The
    // call returns the error in place of a list, so the good payload is not handed out.
    Bytes chunk = concat({IPCFraming::encode(payloadOf(3)), Bytes{0, 0, 0, 9}, payloadOf(2)});
    auto out = reader.feed(chunk);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), (IPCFraming::FrameError{9, 8}));
    // Once the reader has failed, both an empty feed and a well-formed frame get the first error
    // again. It cannot find the next frame's start any more, so a fresh reader is needed.
    for (const Bytes& later : {Bytes{}, IPCFraming::encode(payloadOf(1))}) {
        auto again = reader.feed(later);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), (IPCFraming::FrameError{9, 8}));
    }
}

// Many frames in one chunk, then more interleaved with partials: the reader must
// hand out every payload in order whatever the chunk boundaries are.
TEST(IPCFrameReader, ChunkBoundariesDoNotMatter) {
    std::vector<Bytes> payloads;
    Bytes stream;
    for (std::size_t i = 0; i < 500; ++i) {
        // Sizes run from 0 to 36 and start over, so empty payloads recur in the stream, and the
        // seed changes with i so that payloads of equal size differ.
        payloads.push_back(payloadOf(i % 37, static_cast<std::uint8_t>(i)));
        auto frame = IPCFraming::encode(payloads.back());
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    // Sizes 3, 4 and 5 lie around the four-byte header, so cuts fall inside it, right after it and
    // one byte into the payload. The stream is about 10,800 bytes, so the largest size feeds it
    // whole.
    for (std::size_t chunkSize : {1u, 3u, 4u, 5u, 64u, 1000u, 100000u}) {
        IPCFrameReader reader(IPCProtocol::maxFramePayloadBytes);
        std::vector<Bytes> received;
        for (std::size_t at = 0; at < stream.size(); at += chunkSize) {
            auto out = reader.feed(std::span(stream).subspan(at, std::min(chunkSize, stream.size() - at)));
            ASSERT_TRUE(out) << "chunk size " << chunkSize;
            // Whatever is left over must be less than one largest frame with its header; anything
            // more would hold a complete frame that feed should have returned.
            EXPECT_LT(reader.pendingByteCount(), 4 + reader.maxPayloadBytes());
            received.insert(received.end(), out->begin(), out->end());
        }
        EXPECT_EQ(received, payloads) << "chunk size " << chunkSize;
        EXPECT_EQ(reader.pendingByteCount(), 0) << "chunk size " << chunkSize;
    }
}
