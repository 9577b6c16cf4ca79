// Frame reading and response decoding on the helper's receive path.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "Shared/IPC/BrokerEnvelope.hpp"
#include "Shared/IPC/IPCFraming.hpp"
#include "Shared/IPC/IPCProtocol.hpp"
#include "Shared/IPC/ResponseReader.hpp"

using namespace vantora;
using namespace vantora::ipc;

namespace {

Bytes filler(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

void BM_FeedLargePayloadInChunks(benchmark::State& state) {
    constexpr std::size_t kChunkBytes = 64 * 1024;
    const Bytes frame = IPCFraming::encode(filler(IPCProtocol::maxFramePayloadBytes));
    const std::span<const std::uint8_t> stream(frame);
    for (auto _ : state) {
        IPCFrameReader reader(IPCProtocol::maxFramePayloadBytes);
        std::size_t payloads = 0;
        for (std::size_t at = 0; at < stream.size(); at += kChunkBytes) {
            payloads += reader.feed(stream.subspan(at, std::min(kChunkBytes, stream.size() - at)))->size();
        }
        benchmark::DoNotOptimize(payloads);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_FeedLargePayloadInChunks);

void BM_FeedManySmallFramesInOneChunk(benchmark::State& state) {
    constexpr int kFrames = 10'000;
    constexpr std::size_t kPayloadBytes = 100;
    Bytes stream;
    for (int i = 0; i < kFrames; ++i) {
        auto frame = IPCFraming::encode(filler(kPayloadBytes));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    for (auto _ : state) {
        IPCFrameReader reader(IPCProtocol::maxFramePayloadBytes);
        auto payloads = reader.feed(stream);
        benchmark::DoNotOptimize(payloads->data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_FeedManySmallFramesInOneChunk);

// A root with 499 descendants spread over three levels, every optional present.
AXNodeDTO snapshotTree(int nodes) {
    auto node = [](int i) {
        AXNodeDTO n;
        n.ref = "e" + std::to_string(i);
        n.role = "AXButton";
        n.subrole = "AXCloseButton";
        n.title = "Button " + std::to_string(i);
        n.descriptionText = "closes the window";
        n.enabledState = true;
        n.frame = AXFrameDTO::fromRectangle(i, i * 2.5, 120, 24);
        n.actions = {UIActionKind::press, UIActionKind::showMenu};
        return n;
    };
    AXNodeDTO root = node(0);
    int made = 1;
    while (made < nodes) {
        AXNodeDTO group = node(made++);
        for (int j = 0; j < 24 && made < nodes; ++j) group.children.push_back(node(made++));
        group.childCount = static_cast<std::int64_t>(group.children.size());
        root.children.push_back(std::move(group));
    }
    root.childCount = static_cast<std::int64_t>(root.children.size());
    return root;
}

void BM_DecodeUISnapshotResponse(benchmark::State& state) {
    constexpr int kNodes = 500;
    UISnapshotDTO snapshot{"sess-1", "com.example.editor", 4242, 7, "Editor", snapshotTree(kNodes), false, false};
    const std::string bytes = toJson(BrokerResponse::success(UUID::random(), snapshot)).dump();
    for (auto _ : state) {
        auto response = fromJson<BrokerResponse>(Json::parse(bytes));
        if (!response) state.SkipWithError("unreadable response");
        benchmark::DoNotOptimize(response);
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    state.counters["response_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeUISnapshotResponse);

// The per-call path: the request's text, the broker's answer read without a
// tree, and the result's text.
const UUID kRequestID = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const PermissionsStatusDTO kStatus{PermissionsStatusDTO::ScreenCaptureStatus::granted,
                                   PermissionsStatusDTO::AccessibilityStatus::notRequired, true, 1};

void readResponse(benchmark::State& state, const BrokerResponse& response) {
    const std::string text = toJson(response).dump();
    ResponseReader reader;
    for (auto _ : state) {
        auto read = reader.read(text);
        if (!read) state.SkipWithError("unread response");
        benchmark::DoNotOptimize(read);
    }
}

void BM_ReadPermissionsResponse(benchmark::State& state) {
    readResponse(state, BrokerResponse::success(kRequestID, kStatus));
}
BENCHMARK(BM_ReadPermissionsResponse);

void BM_ReadErrorResponse(benchmark::State& state) {
    readResponse(state, BrokerResponse::failure(kRequestID, {BrokerErrorCode::invalidArgument, "window 77 is gone"}));
}
BENCHMARK(BM_ReadErrorResponse);

void BM_WriteRequestText(benchmark::State& state) {
    const BrokerRequest request{IPCProtocol::currentVersion, kRequestID,
                                std::chrono::time_point_cast<TimePoint::duration>(std::chrono::system_clock::now()),
                                "0123456789abcdef0123456789abcdef", PermissionsStatusOperation{}};
    std::string text;
    for (auto _ : state) {
        text.clear();
        appendRequestJsonText(text, request);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_WriteRequestText);

void BM_WritePermissionsText(benchmark::State& state) {
    std::string text;
    for (auto _ : state) {
        text.clear();
        appendJsonText(text, kStatus);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_WritePermissionsText);

}  // namespace

BENCHMARK_MAIN();
