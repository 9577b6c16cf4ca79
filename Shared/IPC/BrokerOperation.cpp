/*
 * Turns the operation and result unions into JSON and back. Writing visits the alternative held
 * and puts out its kind, with the payload if it has one; reading finds the kind in its table and
 * uses the position as the variant index. The kind tables must therefore keep the order of the
 * variants' alternatives. Operations have a second writer, appendJsonText, which must give the
 * same text as toJson, so a change to one needs the same change in the other.
 */
#include "Shared/IPC/BrokerOperation.hpp"

#include <algorithm>
#include <type_traits>

#include "Shared/IPC/WireText.hpp"

namespace vantora::ipc {

namespace {

using wire::kCarriesPayload;
using wire::payloadOf;

template <class Union>
Json writeUnion(const Union& value, std::string_view kind) {
    return std::visit(
        [kind](const auto& alternative) {
            ObjectWriter out;
            out.json(kKindKey, std::string(kind));
            if constexpr (kCarriesPayload<std::decay_t<decltype(alternative)>>) {
                out.field(kPayloadKey, payloadOf(alternative));
            }
            return out.take();
        },
        value);
}

template <class Union, std::size_t I>
WireResult<Union> readAlternative(ObjectReader& in) {
    // Made empty, then filled in place: for cancel, payloadOf gives a reference to requestID, so
    // the bare id is read straight into it.
    std::variant_alternative_t<I, Union> alternative;
    if constexpr (kCarriesPayload<decltype(alternative)>) in.required(kPayloadKey, payloadOf(alternative));
    // Built by index, not by type, so the result holds exactly the alternative whose position was
    // found.
    return in.finish(Union(std::in_place_index<I>, std::move(alternative)));
}

// Reads "type", then the payload of that kind; kinds without payload never look at "payload".
template <class Union, std::size_t N>
WireResult<Union> readUnion(const Json& json, const std::array<std::string_view, N>& kinds) {
    ObjectReader in(json);
    std::string type;
    in.required(kKindKey, type);
    // Without this stop, a missing or unreadable type would be looked up and reported as an
    // unknown kind.
    if (!in.ok()) return std::unexpected(in.error());
    auto found = std::find(kinds.begin(), kinds.end(), type);
    if (found == kinds.end()) return std::unexpected(WireError{std::string(kKindKey), "unknown kind"});
    using Reader = WireResult<Union> (*)(ObjectReader&);
    // One reader for each index, in a table made at compile time. "cancel" stands at position 7 of
    // the operation kinds, so readers[7] reads a CancelOperation.
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Reader, N>{&readAlternative<Union, I>...};
    }(std::make_index_sequence<N>());
    return readers[static_cast<std::size_t>(found - kinds.begin())](in);
}

}  // namespace

Json toJson(const BrokerOperation& operation) { return writeUnion(operation, operationKind(operation)); }
Json toJson(const BrokerResult& result) { return writeUnion(result, resultKind(result)); }

namespace {

struct KindKey {
    static constexpr std::string_view key = kKindKey;
};
struct PayloadKey {
    static constexpr std::string_view key = kPayloadKey;
};

}  // namespace

void appendJsonText(std::string& out, const BrokerOperation& operation) {
    // Members in key order, as the library writes an object's.
    static_assert(kPayloadKey < kKindKey);
    using wire::text::KeyText;
    std::visit(
        [&](const auto& alternative) {
            if constexpr (kCarriesPayload<std::decay_t<decltype(alternative)>>) {
                out += KeyText<PayloadKey, '{'>::value;
                wire::appendText(out, payloadOf(alternative));
                out += KeyText<KindKey, ',', '"'>::value;
            } else {
                out += KeyText<KindKey, '{', '"'>::value;
            }
            // Goes in without escaping, which holds as long as the names in the kind table need
            // none. A ping comes out as {"type":"ping"}.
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
