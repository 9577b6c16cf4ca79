// Paged listings of applications and windows with opaque cursors.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Broker/Desktop.hpp"
#include "Broker/OperationResult.hpp"
#include "Shared/IPC/BrokerModels.hpp"
#include "Support/Bytes.hpp"

namespace vantora::broker {

// A cursor is the offset of the next page, sealed with a per-process key and
// bound to the listing it came from, so that a forged, altered or foreign
// cursor is refused instead of silently paging something else.
class CursorCodec {
public:
    CursorCodec();
    std::string mint(std::string_view scope, std::uint64_t offset) const;
    std::optional<std::uint64_t> read(std::string_view scope, std::string_view cursor) const;

private:
    Bytes seal(std::string_view scope, std::uint64_t offset) const;
    Bytes key_;
};

inline constexpr std::int64_t kMaxPageSize = 100;

Outcome<ipc::ListApplicationsResult> listApplications(const Desktop& desktop, const ipc::ListApplicationsRequest& request,
                                                      const CursorCodec& cursors);
Outcome<ipc::ListWindowsResult> listWindows(const Desktop& desktop, const ipc::ListWindowsRequest& request,
                                            const CursorCodec& cursors);

// Case-insensitive (ASCII) substring test; an empty needle matches.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

}  // namespace vantora::broker
