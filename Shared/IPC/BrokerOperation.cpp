#include "Shared/IPC/BrokerOperation.hpp"

#include <algorithm>
#include <type_traits>

#include "Support/JsonText.hpp"

namespace vantora::ipc {

namespace {

// The kinds without payload are exactly the empty alternatives.
template <class T>
constexpr bool kCarriesPayload = !std::is_empty_v<T>;

// What "payload" holds: the record itself, or for cancel the bare request id.
template <class T>
T& payloadOf(T& value) {
    return value;
}
template <class T>
const T& payloadOf(const T& value) {
    return value;
}
UUID& payloadOf(CancelOperation& value) { return value.requestID; }
const UUID& payloadOf(const CancelOperation& value) { return value.requestID; }

template <class Union>
Json writeUnion(const Union& value, std::string_view kind) {
    return std::visit(
        [kind](const auto& alternative) {
            ObjectWriter out;
            out.json("type", std::string(kind));
            if constexpr (kCarriesPayload<std::decay_t<decltype(alternative)>>) {
                out.field("payload", payloadOf(alternative));
            }
            return out.take();
        },
        value);
}

template <class Union, std::size_t I>
WireResult<Union> readAlternative(ObjectReader& in) {
    std::variant_alternative_t<I, Union> alternative;
    if constexpr (kCarriesPayload<decltype(alternative)>) in.required("payload", payloadOf(alternative));
    return in.finish(Union(std::in_place_index<I>, std::move(alternative)));
}

// Reads "type", then the payload of that kind; kinds without payload never look at "payload".
template <class Union, std::size_t N>
WireResult<Union> readUnion(const Json& json, const std::array<std::string_view, N>& kinds) {
    ObjectReader in(json);
    std::string type;
    in.required("type", type);
    if (!in.ok()) return std::unexpected(in.error());
    auto found = std::find(kinds.begin(), kinds.end(), type);
    if (found == kinds.end()) return std::unexpected(WireError{"type", "unknown kind"});
    using Reader = WireResult<Union> (*)(ObjectReader&);
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Reader, N>{&readAlternative<Union, I>...};
    }(std::make_index_sequence<N>());
    return readers[static_cast<std::size_t>(found - kinds.begin())](in);
}

}  // namespace

Json toJson(const BrokerOperation& operation) { return writeUnion(operation, operationKind(operation)); }
Json toJson(const BrokerResult& result) { return writeUnion(result, resultKind(result)); }

void appendJsonText(std::string& out, const BrokerOperation& operation) {
    std::visit(
        [&](const auto& alternative) {
            // Members in key order, as the library writes an object's.
            if constexpr (kCarriesPayload<std::decay_t<decltype(alternative)>>) {
                out += "{\"payload\":";
                out += compactJsonText(wire::writeValue(payloadOf(alternative)));
                out += ",\"type\":\"";
            } else {
                out += "{\"type\":\"";
            }
            out += operationKind(operation);
            out += "\"}";
        },
        operation);
}

template <>
WireResult<BrokerOperation> fromJson<BrokerOperation>(const Json& json) {
    return readUnion<BrokerOperation>(json, kBrokerOperationKinds);
}

template <>
WireResult<BrokerResult> fromJson<BrokerResult>(const Json& json) {
    return readUnion<BrokerResult>(json, kBrokerResultKinds);
}

}  // namespace vantora::ipc
