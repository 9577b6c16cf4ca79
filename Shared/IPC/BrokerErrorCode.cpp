/*
 * Writes and reads the broker's error record as a JSON object with members code and message, both
 * required when read.
 */
#include "Shared/IPC/BrokerErrorCode.hpp"

namespace vantora::ipc {

Json toJson(const BrokerErrorDTO& r) { return ObjectWriter().field("code", r.code).field("message", r.message).take(); }

template <>
WireResult<BrokerErrorDTO> fromJson<BrokerErrorDTO>(const Json& json) {
    BrokerErrorDTO r;
    ObjectReader in(json);
    in.required("code", r.code).required("message", r.message);
    return in.finish(std::move(r));
}

}  // namespace vantora::ipc
