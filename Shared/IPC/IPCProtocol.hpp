#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantora::ipc::IPCProtocol {

inline constexpr std::uint16_t currentVersion = 1;
inline constexpr std::int64_t maxFramePayloadBytes = 1'048'576;
inline constexpr std::int64_t sessionTokenByteCount = 32;
inline constexpr std::int64_t minDeadlineMilliseconds = 1000;
inline constexpr std::int64_t maxDeadlineMilliseconds = 60000;
inline constexpr std::int64_t maxQueueDepth = 32;
inline constexpr double descriptorLifetime = 43200.0;

// Where the two ends meet, named once for both: the descriptor's file in the
// base directory both are given, the folder of that directory that holds the
// artifacts (the only one the helper reads them from), and the socket path's
// longest UTF-8 form, below what sockaddr_un holds on any platform.
inline constexpr std::string_view descriptorFileName = "broker.json";
inline constexpr std::string_view artifactDirectoryName = "Artifacts";
inline constexpr std::size_t maxSocketPathBytes = 103;

// Artifact URIs: the prefix, then the capture id, "/" and the artifact kind.
inline constexpr std::string_view artifactURIScheme = "vantora";
inline constexpr std::string_view artifactURIHost = "captures";
inline constexpr std::string_view artifactURIPrefix = "vantora://captures/";
static_assert(artifactURIPrefix.size() == artifactURIScheme.size() + artifactURIHost.size() + 4 &&
              artifactURIPrefix.starts_with(artifactURIScheme) &&
              artifactURIPrefix.substr(artifactURIScheme.size() + 3).starts_with(artifactURIHost));

}  // namespace vantora::ipc::IPCProtocol
