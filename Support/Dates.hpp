#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;

// 2001-01-01T00:00:00Z, the epoch of request deadlines on the wire.
inline constexpr std::chrono::seconds kReferenceDateUnixSeconds{978307200};

double secondsSinceReferenceDate(TimePoint time);
TimePoint timeFromReferenceDate(double seconds);

// Internet date-time (RFC 3339) with Z or +hh:mm/-hh:mm and no fraction.
std::optional<TimePoint> parseInternetDateTime(std::string_view text);
// The same form, in UTC with "Z"; sub-second parts are dropped.
std::string formatInternetDateTime(TimePoint time);

// Converts a duration in seconds (floating point) to the clock's duration.
Clock::duration secondsDuration(double seconds);

}  // namespace vantora
