/*
 * Converts request deadlines to and from JSON numbers, builds the two kinds of broker response and
 * writes requests as text. A deadline can be written as a JSON value or directly as text, and both
 * ways share one whole-number test so that their output agrees.
 */
#include "Shared/IPC/BrokerEnvelope.hpp"

#include <chrono>
#include <cmath>
#include <optional>

#include "Shared/IPC/IPCProtocol.hpp"
#include "Shared/IPC/WireText.hpp"

namespace vantora::ipc {

namespace {

// Seconds since the reference date that the clock can hold; beyond them the
// conversion to a time point would overflow.
bool isRepresentableDeadline(double seconds) {
    using namespace std::chrono;
    // The clock's limits count from the Unix epoch but deadlines from 2001, so this offset is
    // subtracted to bring both onto one scale.
    const double reference = duration<double>(kReferenceDateUnixSeconds).count();
    const double earliest = duration<double>(TimePoint::min().time_since_epoch()).count() - reference;
    const double latest = duration<double>(TimePoint::max().time_since_epoch()).count() - reference;
    // Half the range keeps the double-to-integer rounding well inside it.
    return seconds > earliest / 2 && seconds < latest / 2;
}

// Whole seconds are written as a JSON integer (86400, not 86400.0).
std::optional<std::int64_t> wholeSeconds(double seconds) {
    double whole = 0;
    // 86400.0 has no fraction and gives 86400, while 0.5 gives nothing. Below 9.0e15, just under
    // 2^53, a double holds each integer exactly and the cast fits; the bound also stops infinity,
    // whose fraction is zero too.
    if (std::modf(seconds, &whole) == 0.0 && std::abs(whole) < 9.0e15) return static_cast<std::int64_t>(whole);
    return std::nullopt;
}

}  // namespace

Json DeadlineForm::write(TimePoint deadline) {
    const double seconds = secondsSinceReferenceDate(deadline);
    if (const auto whole = wholeSeconds(seconds)) return *whole;
    return seconds;
}

void DeadlineForm::append(std::string& out, TimePoint deadline) {
    const double seconds = secondsSinceReferenceDate(deadline);
    // This must pick the same branch as write, or the direct text would differ from the tree's.
    if (const auto whole = wholeSeconds(seconds)) {
        appendJsonInteger(out, *whole);
    } else {
        appendJsonNumber(out, seconds);
    }
}

bool DeadlineForm::read(const Json& json, TimePoint& out, const WirePath& path, WireError& error) {
    double seconds = 0;
    if (!wire::readValue(json, seconds, path, error)) return false;
    // NaN fails both comparisons and is refused here too, before any conversion to clock ticks.
    if (!isRepresentableDeadline(seconds)) {
        error = wire::failure(path, "date out of range");
        return false;
    }
    out = timeFromReferenceDate(seconds);
    return true;
}

// Each factory fills one of result and error and leaves the other empty.
BrokerResponse BrokerResponse::success(const UUID& requestID, BrokerResult result) {
    return {.protocolVersion = IPCProtocol::currentVersion, .requestID = requestID, .result = std::move(result),
            .error = std::nullopt};
}

BrokerResponse BrokerResponse::failure(const UUID& requestID, BrokerErrorDTO error) {
    return {.protocolVersion = IPCProtocol::currentVersion, .requestID = requestID, .result = std::nullopt,
            .error = std::move(error)};
}

std::string requestJsonText(const BrokerRequest& r) {
    std::string text;
    appendRequestJsonText(text, r);
    return text;
}

void appendRequestJsonText(std::string& text, const BrokerRequest& r) { wire::appendTextReserved(text, r); }

}  // namespace vantora::ipc
