#include "Shared/IPC/ResponseReader.hpp"

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "Support/OnDemandJson.hpp"

namespace vantora::ipc {

namespace {

namespace od = vantora::ondemand;

// Larger answers (artifact reads, UI trees) are of other kinds: the reader
// keeps no buffers for them.
constexpr std::size_t kLargestPayload = 16 * 1024;

// The payloads read here are flat objects of a few scalars.
constexpr std::size_t kMostMembers = 8;

// Scalars of the tree's usual forms: what a flat object can hold.
template <class T>
concept Scalar = std::same_as<T, bool> || wire::WireInteger<T> || std::same_as<T, double> || wire::TextValue<T>;

template <class T>
struct ScalarField : std::bool_constant<Scalar<T>> {};
template <class T>
struct ScalarField<std::optional<T>> : std::bool_constant<Scalar<T>> {};

template <class F>
inline constexpr bool kFlatField = false;
template <class Record, class Value>
inline constexpr bool kFlatField<wire::Field<Record, Value, wire::UsualForm>> = ScalarField<Value>::value;

template <class List>
inline constexpr bool kFlatFields = false;
template <class... F>
inline constexpr bool kFlatFields<std::tuple<F...>> = (kFlatField<F> && ...);

// A record of scalar fields in their usual forms, read here from its flat object.
template <class T>
concept FlatRecord = WireRecord<T> && kFlatFields<std::decay_t<decltype(WireFields<T>::list)>>;

// One member of a flat object: a string as the text in the parser's buffer,
// anything else as the tree holds it (no allocation for a scalar; the slots
// left empty cost nothing to drop).
struct Member {
    std::string_view key;
    bool isString = false;
    std::string_view text;
    std::optional<Json> scalar;

    bool isNull() const { return !isString && scalar->is_null(); }

    // By the tree's reader of T, which reads strings by their text.
    template <class T>
    bool read(T& out) const {
        if constexpr (wire::TextValue<T>) {
            return isString && wire::readText(text, out);
        } else {
            WireError ignored;
            return !isString && wire::readValue(*scalar, out, WirePath(), ignored);
        }
    }
};

// False for invalid text and for an object or an array.
bool readMember(od::value value, Member& out) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type == od::json_type::object || type == od::json_type::array) return false;
    out.isString = type == od::json_type::string;
    if (out.isString) return !value.get_string().get(out.text);
    return od::readTree(value, out.scalar.emplace());
}

struct FlatObject {
    std::array<Member, kMostMembers> members;
    std::size_t count = 0;

    // A repeated key counts with its last value, as in the tree.
    const Member* find(std::string_view key) const {
        for (std::size_t i = count; i > 0; --i) {
            if (members[i - 1].key == key) return &members[i - 1];
        }
        return nullptr;
    }
};

// False for invalid text, and for anything but a flat object of a few members.
bool readFlat(od::value value, FlatObject& out) {
    od::object members;
    if (value.get_object().get(members)) return false;
    out.count = 0;
    for (auto field : members) {
        od::field member;
        std::string_view key;
        if (std::move(field).get(member) || member.unescaped_key().get(key)) return false;
        if (out.count == kMostMembers) return false;
        Member& slot = out.members[out.count++];
        slot.key = key;
        if (!readMember(member.value(), slot)) return false;
    }
    return true;
}

// The record by its field list, as the tree's ObjectReader reads it: a
// missing or null member leaves an optional field absent and a required one
// unread.
template <FlatRecord Record>
bool readRecord(const FlatObject& object, Record& out) {
    return std::apply(
        [&](const auto&... field) {
            return ([&] {
                auto& value = out.*field.member;
                const Member* member = object.find(field.key);
                const bool given = member != nullptr && !member->isNull();
                if constexpr (wire::kIsOptional<std::decay_t<decltype(value)>>) {
                    value.reset();
                    return !given || member->read(value.emplace());
                } else {
                    return given && member->read(value);
                }
            }() && ...);
        },
        WireFields<Record>::list);
}

// Null, where a value may be absent; consumed when it is.
bool isNull(od::value& value, bool& null) { return !value.is_null().get(null); }

// A kind without payload, or one whose payload is a flat record; the others
// are left to the tree.
template <std::size_t I>
bool readAlternative(const std::optional<FlatObject>& payload, BrokerResult& out) {
    using Alternative = std::variant_alternative_t<I, BrokerResult>;
    using Payload = std::decay_t<decltype(wire::payloadOf(std::declval<Alternative&>()))>;
    if constexpr (!wire::kCarriesPayload<Alternative>) {
        out.emplace<I>();
        return true;
    } else if constexpr (FlatRecord<Payload>) {
        Alternative alternative;
        if (!payload || !readRecord(*payload, wire::payloadOf(alternative))) return false;
        out.emplace<I>(std::move(alternative));
        return true;
    } else {
        return false;
    }
}

bool readResult(od::value value, BrokerResult& out) {
    od::object members;
    if (value.get_object().get(members)) return false;
    std::optional<std::string_view> kind;
    std::optional<FlatObject> payload;
    for (auto field : members) {
        od::field member;
        std::string_view key;
        if (std::move(field).get(member) || member.unescaped_key().get(key)) return false;
        od::value memberValue = member.value();
        if (key == kKindKey) {
            if (!od::readStringOrSkip(memberValue, kind)) return false;
        } else if (key == kPayloadKey) {
            bool null = false;
            if (!isNull(memberValue, null)) return false;
            if (null) {
                payload.reset();
            } else if (!readFlat(memberValue, payload.emplace())) {
                return false;
            }
        } else if (!od::skip(memberValue)) {
            return false;
        }
    }
    if (!kind) return false;
    const auto found = std::find(kBrokerResultKinds.begin(), kBrokerResultKinds.end(), *kind);
    if (found == kBrokerResultKinds.end()) return false;
    using Reader = bool (*)(const std::optional<FlatObject>&, BrokerResult&);
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Reader, sizeof...(I)>{&readAlternative<I>...};
    }(std::make_index_sequence<kBrokerResultKinds.size()>());
    return readers[static_cast<std::size_t>(found - kBrokerResultKinds.begin())](payload, out);
}

// One member of the envelope, by the type its field gives it.
template <class T>
bool readValue(od::value value, T& out) {
    if constexpr (wire::kIsOptional<T>) {
        bool null = false;
        if (!isNull(value, null)) return false;
        if (null) {
            out.reset();
            return true;
        }
        return readValue(value, out.emplace());
    } else if constexpr (std::is_same_v<T, BrokerResult>) {
        return readResult(value, out);
    } else if constexpr (FlatRecord<T>) {
        FlatObject members;
        return readFlat(value, members) && readRecord(members, out);
    } else {
        static_assert(Scalar<T>, "the envelope holds scalars, flat records and the result");
        Member member;
        return readMember(value, member) && member.read(out);
    }
}

// The envelope's members are read as they come, each by its field in the
// list; unknown ones are skipped, and every required field must have been
// given (null fails as it is read).
bool readResponse(od::document& document, BrokerResponse& out) {
    od::object members;
    if (document.get_object().get(members)) return false;
    constexpr auto& fields = WireFields<BrokerResponse>::list;
    constexpr std::size_t kFields = std::tuple_size_v<std::decay_t<decltype(fields)>>;
    static_assert(kFields <= 32);
    constexpr std::uint32_t kRequired = std::apply(
        [](const auto&... field) {
            std::uint32_t mask = 0, bit = 1;
            ((mask |= wire::kIsOptional<typename std::decay_t<decltype(field)>::ValueType> ? 0 : bit, bit <<= 1), ...);
            return mask;
        },
        fields);
    std::uint32_t given = 0;
    for (auto field : members) {
        od::field member;
        std::string_view key;
        if (std::move(field).get(member) || member.unescaped_key().get(key)) return false;
        od::value value = member.value();
        const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
            bool ok = false;
            const bool known = ((std::get<I>(fields).key == key &&
                                 (ok = readValue(value, out.*std::get<I>(fields).member), given |= 1u << I, true)) ||
                                ...);
            return known ? ok : od::skip(value);
        }(std::make_index_sequence<kFields>());
        if (!read) return false;
    }
    return (given & kRequired) == kRequired && od::atEnd(document);
}

}  // namespace

struct ResponseReader::State {
    od::Parser parser;
};

ResponseReader::ResponseReader() : state_(std::make_unique<State>()) {}
ResponseReader::~ResponseReader() = default;

std::optional<BrokerResponse> ResponseReader::read(std::string_view payload) {
    // NUL can stand nowhere in JSON text; the tree parser refuses it.
    if (payload.size() > kLargestPayload || payload.find('\0') != std::string_view::npos) return std::nullopt;
    od::document document;
    if (state_->parser.iterate(payload).get(document)) return std::nullopt;
    BrokerResponse response;
    if (!readResponse(document, response)) return std::nullopt;
    return response;
}

}  // namespace vantora::ipc
