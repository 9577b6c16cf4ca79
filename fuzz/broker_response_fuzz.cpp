// Decodes a frame payload as the helper decodes broker responses (and as the
// broker decodes requests), then checks that what was read survives being
// written and read again, both as a value and as text. The reader that takes
// the per-call responses without a tree must read exactly what the tree does,
// whenever it reads anything.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include <string_view>

#include "Shared/IPC/BrokerEnvelope.hpp"
#include "Shared/IPC/ResponseReader.hpp"
#include "fuzz/FuzzCheck.hpp"

namespace {

using namespace vantora;
using ipc::Json;

template <class Envelope>
Envelope reread(const Json& json) {
    auto again = ipc::fromJson<Envelope>(json);
    FUZZ_CHECK(again.has_value());
    return *again;
}

template <class Envelope>
Envelope rereadText(const Envelope& envelope) {
    const auto text = ipc::toJson(envelope).dump();
    auto json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    FUZZ_CHECK(!json.is_discarded());
    return reread<Envelope>(json);
}

void checkResponse(const Json& json) {
    const auto response = ipc::fromJson<ipc::BrokerResponse>(json);
    if (!response) return;
    FUZZ_CHECK(reread<ipc::BrokerResponse>(ipc::toJson(*response)) == *response);
    FUZZ_CHECK(rereadText(*response) == *response);
}

// Equal apart from the deadline, which goes through a double of seconds and
// so may move by a rounding step of that double.
bool nearlyEqual(const ipc::BrokerRequest& a, ipc::BrokerRequest b) {
    constexpr auto kDeadlineTolerance = std::chrono::microseconds(2);
    const auto drift = a.deadline > b.deadline ? a.deadline - b.deadline : b.deadline - a.deadline;
    b.deadline = a.deadline;
    return drift <= kDeadlineTolerance && a == b;
}

void checkRequest(const Json& json) {
    const auto request = ipc::fromJson<ipc::BrokerRequest>(json);
    if (!request) return;
    FUZZ_CHECK(nearlyEqual(*request, reread<ipc::BrokerRequest>(ipc::toJson(*request))));
    FUZZ_CHECK(nearlyEqual(*request, rereadText(*request)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ipc::ResponseReader reader;
    const auto read = reader.read(std::string_view(reinterpret_cast<const char*>(data), size));
    // As the helper reads it: NUL refused before parsing.
    const auto json = std::string_view(reinterpret_cast<const char*>(data), size).find('\0') == std::string_view::npos
                          ? Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false)
                          : Json(Json::value_t::discarded);
    if (read) {
        FUZZ_CHECK(!json.is_discarded());
        const auto response = ipc::fromJson<ipc::BrokerResponse>(json);
        FUZZ_CHECK(response.has_value() && *response == *read);
    }
    if (json.is_discarded()) return 0;
    checkResponse(json);
    checkRequest(json);
    return 0;
}
