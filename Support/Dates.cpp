/*
 * Converts clock times to and from seconds since the reference date, and to and from Internet
 * date-time text. The numeric pair shifts by one constant offset in the clock's own ticks. Parsing
 * checks the layout, then the zone, then the calendar and the clock's range, and gives nullopt at
 * the first failure; formatting works in UTC only.
 */
#include "Support/Dates.hpp"

#include <cmath>
#include <cstdio>

namespace vantora {

namespace {

constexpr auto kReferenceOffset = std::chrono::duration_cast<Clock::duration>(kReferenceDateUnixSeconds);

// Reads exactly count decimal digits, so a sign or a space fails. out is written only on success.
bool digits(std::string_view text, size_t pos, size_t count, int& out) {
    if (pos + count > text.size()) return false;
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

}  // namespace

// Negative for times before the reference date; 1.5 seconds after it gives 1.5.
double secondsSinceReferenceDate(TimePoint time) {
    auto since = time.time_since_epoch() - kReferenceOffset;
    return std::chrono::duration<double>(since).count();
}

// The cast drops what is finer than a clock tick, toward zero.
Clock::duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

TimePoint timeFromReferenceDate(double seconds) {
    return TimePoint(kReferenceOffset + secondsDuration(seconds));
}

std::optional<TimePoint> parseInternetDateTime(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS then Z or ±hh:mm
    int year, month, day, hour, minute, second;
    // 19 characters of date and time plus at least a "Z", which keeps the fixed indexes below in
    // range.
    if (text.size() < 20) return std::nullopt;
    if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
        !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    std::string_view zone = text.substr(19);
    if (zone == "Z" || zone == "z") {
        offsetSeconds = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted later:
        // 12:00:00+02:00 gives 7200 and becomes 10:00:00Z.
        offsetSeconds = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    using namespace std::chrono;
    year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    // ok() knows month lengths and leap years. Second 60 is let through for leap seconds, and the
    // sum below carries it into the next minute.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    auto timeOfDay = hours{hour} + minutes{minute} + std::chrono::seconds{second};
    auto utc = sys_days{ymd} + timeOfDay - std::chrono::seconds{offsetSeconds};
    // Years far from now do not fit the clock's nanoseconds; converting them would overflow.
    constexpr auto earliest = ceil<std::chrono::seconds>(TimePoint::min()).time_since_epoch();
    // Both limits round inward, so every whole second between them fits the clock.
    constexpr auto latest = floor<std::chrono::seconds>(TimePoint::max()).time_since_epoch();
    if (utc.time_since_epoch() < earliest || utc.time_since_epoch() > latest) return std::nullopt;
    return TimePoint(duration_cast<Clock::duration>(utc.time_since_epoch()));
}

std::string formatInternetDateTime(TimePoint time) {
    using namespace std::chrono;
    // floor goes to the earlier second even before 1970: half a second before the epoch prints as
    // 23:59:59 on 1969-12-31. A plain cast would round it up to midnight.
    auto secondsTime = floor<std::chrono::seconds>(time);
    auto dayPoint = floor<days>(secondsTime);
    year_month_day ymd{dayPoint};
    hh_mm_ss hms{secondsTime - dayPoint};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buffer;
}

}  // namespace vantora
