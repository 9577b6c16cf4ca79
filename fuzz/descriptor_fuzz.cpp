// Reads the input as a broker descriptor file and, separately, as the
// descriptor's expiry text; whatever is accepted must read back unchanged
// once written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Shared/IPC/BrokerDescriptor.hpp"
#include "fuzz/FuzzCheck.hpp"

namespace {

using namespace vantora;
using ipc::Json;

void checkDescriptor(std::string_view text) {
    const auto json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return;
    const auto descriptor = ipc::fromJson<ipc::BrokerDescriptor>(json);
    if (!descriptor) return;
    const auto again = ipc::fromJson<ipc::BrokerDescriptor>(Json::parse(ipc::toJson(*descriptor).dump()));
    FUZZ_CHECK(again && *again == *descriptor);
}

void checkDateTime(std::string_view text) {
    const auto time = parseInternetDateTime(text);
    if (!time) return;
    const auto written = formatInternetDateTime(*time);
    constexpr std::size_t kUTCFormLength = 20;  // YYYY-MM-DDTHH:MM:SSZ
    FUZZ_CHECK(written.size() == kUTCFormLength);
    FUZZ_CHECK(parseInternetDateTime(written) == time);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkDescriptor(text);
    checkDateTime(text);
    return 0;
}
