#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Shared/IPC/BrokerErrorCode.hpp"
#include "Shared/IPC/BrokerOperation.hpp"
#include "Support/Dates.hpp"
#include "Support/UUID.hpp"

namespace vantora::ipc {

struct BrokerRequest {
    std::uint16_t protocolVersion = 0;
    UUID requestID;
    TimePoint deadline;  // written as seconds since 2001-01-01T00:00:00Z
    std::string sessionToken;
    BrokerOperation operation;
    bool operator==(const BrokerRequest&) const = default;
};

struct BrokerResponse {
    std::uint16_t protocolVersion = 0;
    UUID requestID;
    std::optional<BrokerResult> result;
    std::optional<BrokerErrorDTO> error;
    bool operator==(const BrokerResponse&) const = default;

    static BrokerResponse success(const UUID& requestID, BrokerResult result);
    static BrokerResponse failure(const UUID& requestID, BrokerErrorDTO error);
    static const UUID unknownRequestID;  // all zero
};

inline const UUID BrokerResponse::unknownRequestID{};

Json toJson(const BrokerRequest&);
Json toJson(const BrokerResponse&);

// The request's compact text, byte for byte what toJson(request) writes,
// without building the envelope: every call sends one. Invalid UTF-8 in the
// token throws the library's type_error, as writing the tree does.
std::string requestJsonText(const BrokerRequest&);
// The same text, appended.
void appendRequestJsonText(std::string& out, const BrokerRequest&);

// Strict readers (rules in WireCoding.hpp).
template <>
WireResult<BrokerRequest> fromJson<BrokerRequest>(const Json& json);
template <>
WireResult<BrokerResponse> fromJson<BrokerResponse>(const Json& json);

}  // namespace vantora::ipc
