// The protocol revisions this server speaks, and what each of them defines.
// Revisions are dates, so their text orders as they do.
#pragma once

#include <array>
#include <string_view>

namespace vantora::mcp::revisions {

// Newest first. The oldest four open with initialize; from the stateless
// revision on, every request names its revision in _meta.
inline constexpr std::array<std::string_view, 5> kSupported{"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26",
                                                            "2024-11-05"};
inline constexpr std::string_view kFirstStateless = "2026-07-28";
inline constexpr std::string_view kNewestHandshake = "2025-11-25";

// The key of _meta that names a request's revision, and the one that must
// come with it.
inline constexpr std::string_view kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kServerInfoKey = "io.modelcontextprotocol/serverInfo";

// A supported revision's own text (static storage), or empty.
std::string_view find(std::string_view revision);
bool isSupported(std::string_view revision);
bool isStateless(std::string_view revision);
bool opensWithHandshake(std::string_view revision);
// resource_link content arrived with 2025-06-18; older clients reject a
// result that holds one.
bool definesResourceLinks(std::string_view revision);

}  // namespace vantora::mcp::revisions
