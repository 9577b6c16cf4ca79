#include "Shared/IPC/ResponseReader.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>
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

// One member of a flat object: a string as the text in the parser's buffer,
// anything else as the tree holds it (no allocation for a scalar; the slots
// left empty cost nothing to drop).
struct Member {
    std::string_view key;
    bool isString = false;
    std::string_view text;
    std::optional<Json> scalar;
};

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

    // A required field, by the same rules as the tree's reader.
    bool string(std::string_view key, std::string& out) const {
        const Member* member = find(key);
        if (member == nullptr || !member->isString) return false;
        out = member->text;
        return true;
    }

    template <class E>
        requires std::is_enum_v<E>
    bool enumeration(std::string_view key, E& out) const {
        const Member* member = find(key);
        if (member == nullptr || !member->isString) return false;
        auto value = enumFromRaw<E>(member->text);
        if (!value) return false;
        out = *value;
        return true;
    }

    template <class T>
    bool scalar(std::string_view key, T& out) const {
        const Member* member = find(key);
        if (member == nullptr || member->isString) return false;
        WireError ignored;
        return wire::readValue(*member->scalar, out, WirePath(), ignored);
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
        od::value memberValue = member.value();
        od::json_type type;
        if (memberValue.type().get(type)) return false;
        if (type == od::json_type::object || type == od::json_type::array) return false;
        slot.isString = type == od::json_type::string;
        if (slot.isString) {
            if (memberValue.get_string().get(slot.text)) return false;
        } else if (!od::readTree(memberValue, slot.scalar.emplace())) {
            return false;
        }
    }
    return true;
}

template <class T, std::size_t I = 0>
constexpr std::size_t resultIndex() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, BrokerResult>, T>) {
        return I;
    } else {
        return resultIndex<T, I + 1>();
    }
}

template <class T>
constexpr std::string_view kKind = kBrokerResultKinds[resultIndex<T>()];

// Null, where a value may be absent; consumed when it is.
bool isNull(od::value& value, bool& null) { return !value.is_null().get(null); }

bool readResult(od::value value, std::optional<BrokerResult>& out) {
    bool null = false;
    if (!isNull(value, null)) return false;
    if (null) {
        out.reset();
        return true;
    }
    od::object members;
    if (value.get_object().get(members)) return false;
    std::optional<std::string_view> type;
    std::optional<FlatObject> payload;
    for (auto field : members) {
        od::field member;
        std::string_view key;
        if (std::move(field).get(member) || member.unescaped_key().get(key)) return false;
        od::value memberValue = member.value();
        if (key == "type") {
            if (!od::readStringOrSkip(memberValue, type)) return false;
        } else if (key == "payload") {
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
    if (!type) return false;
    // Kinds without payload never look at it.
    if (*type == kKind<PongResult>) {
        out = PongResult{};
        return true;
    }
    if (*type == kKind<CancelAcknowledgedResult>) {
        out = CancelAcknowledgedResult{};
        return true;
    }
    if (*type != kKind<PermissionsStatusDTO> || !payload) return false;
    PermissionsStatusDTO status;
    if (!payload->enumeration("screen_capture", status.screenCapture) ||
        !payload->enumeration("accessibility", status.accessibility) ||
        !payload->scalar("vantora_running", status.vantoraRunning) ||
        !payload->scalar("broker_protocol_version", status.brokerProtocolVersion)) {
        return false;
    }
    out = status;
    return true;
}

bool readError(od::value value, std::optional<BrokerErrorDTO>& out) {
    bool null = false;
    if (!isNull(value, null)) return false;
    if (null) {
        out.reset();
        return true;
    }
    FlatObject members;
    if (!readFlat(value, members)) return false;
    BrokerErrorDTO error;
    if (!members.enumeration("code", error.code) || !members.string("message", error.message)) return false;
    out = std::move(error);
    return true;
}

bool readResponse(od::document& document, BrokerResponse& out) {
    od::object members;
    if (document.get_object().get(members)) return false;
    bool hasVersion = false;
    bool hasRequestID = false;
    for (auto field : members) {
        od::field member;
        std::string_view key;
        if (std::move(field).get(member) || member.unescaped_key().get(key)) return false;
        od::value value = member.value();
        if (key == "protocolVersion") {
            Json number;
            od::json_type type;
            if (value.type().get(type) || type != od::json_type::number || !od::readTree(value, number)) return false;
            WireError ignored;
            if (!wire::readValue(number, out.protocolVersion, WirePath(), ignored)) return false;
            hasVersion = true;
        } else if (key == "requestID") {
            std::string_view text;
            if (value.get_string().get(text)) return false;
            auto id = UUID::parse(text);
            if (!id) return false;
            out.requestID = *id;
            hasRequestID = true;
        } else if (key == "result") {
            if (!readResult(value, out.result)) return false;
        } else if (key == "error") {
            if (!readError(value, out.error)) return false;
        } else if (!od::skip(value)) {
            return false;
        }
    }
    return hasVersion && hasRequestID && od::atEnd(document);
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
