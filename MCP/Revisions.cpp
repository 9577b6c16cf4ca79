/*
 * Answers by exact lookup in kSupported or by comparing date text, which also accepts dates not
 * listed there.
 */
#include "MCP/Revisions.hpp"

#include <algorithm>

namespace vantora::mcp::revisions {

std::string_view find(std::string_view revision) {
    const auto found = std::ranges::find(kSupported, revision);
    return found == kSupported.end() ? std::string_view() : *found;
}

bool isSupported(std::string_view revision) { return !find(revision).empty(); }

bool isStateless(std::string_view revision) { return revision >= kFirstStateless; }

// Without the first test an unlisted "2025-01-01" would pass, as it sorts before kFirstStateless.
bool opensWithHandshake(std::string_view revision) { return isSupported(revision) && !isStateless(revision); }

bool definesResourceLinks(std::string_view revision) { return revision >= "2025-06-18"; }

}  // namespace vantora::mcp::revisions
