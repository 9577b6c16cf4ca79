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
    TimePoint deadline;
    std::string sessionToken;
    BrokerOperation operation;
    bool operator==(const BrokerRequest&) const = default;
};

// The request deadline as a number of seconds since 2001-01-01T00:00:00Z,
// whole ones written as an integer (86400, not 86400.0).
struct DeadlineForm {
    static Json write(TimePoint deadline);
    static void append(std::string& out, TimePoint deadline);  // write's compact text
    static bool read(const Json& json, TimePoint& out, const WirePath& path, WireError& error);
};

template <>
struct WireFields<BrokerRequest> {
    static constexpr auto list = std::tuple{
        wire::field("protocolVersion", &BrokerRequest::protocolVersion),
        wire::field("requestID", &BrokerRequest::requestID),
        wire::field<DeadlineForm>("deadline", &BrokerRequest::deadline),
        wire::field("sessionToken", &BrokerRequest::sessionToken),
        wire::field("operation", &BrokerRequest::operation)};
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

template <>
struct WireFields<BrokerResponse> {
    static constexpr auto list = std::tuple{
        wire::field("protocolVersion", &BrokerResponse::protocolVersion),
        wire::field("requestID", &BrokerResponse::requestID),
        wire::field("result", &BrokerResponse::result),
        wire::field("error", &BrokerResponse::error)};
};

inline const UUID BrokerResponse::unknownRequestID{};

// The request's compact text, byte for byte what toJson(request) writes,
// without building the envelope: every call sends one. Invalid UTF-8 in the
// token throws the library's type_error, as writing the tree does.
std::string requestJsonText(const BrokerRequest&);
// The same text, appended.
void appendRequestJsonText(std::string& out, const BrokerRequest&);

}  // namespace vantora::ipc
