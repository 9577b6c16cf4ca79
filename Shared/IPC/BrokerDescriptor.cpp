/*
 * Turns a time point into internet date-time text and back; reading fails on a non-text value or
 * on text that does not parse, and assigns the output only on success.
 */
#include "Shared/IPC/BrokerDescriptor.hpp"

namespace vantora::ipc {

Json InternetDateTimeForm::write(TimePoint time) { return formatInternetDateTime(time); }

bool InternetDateTimeForm::read(const Json& json, TimePoint& out, const WirePath& path, WireError& error) {
    std::string text;
    if (!wire::readValue(json, text, path, error)) return false;
    auto time = parseInternetDateTime(text);
    if (!time) {
        error = wire::failure(path, "expected internet date-time text");
        return false;
    }
    out = *time;
    return true;
}

}  // namespace vantora::ipc
