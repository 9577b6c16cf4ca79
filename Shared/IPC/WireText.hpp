// A record's compact JSON text written straight from its field list, byte for
// byte what toJson(record).dump() gives, without building the tree: for the
// records every call writes.
//
// The library writes an object's members in key order, so the list is sorted
// by key when compiled. A field of its own form is written by the form's
//   static void append(std::string&, const T&);
// when it has one, else through its Json. A tagged union is written by an
// appendJsonText(std::string&, const Union&) of its own, else through its Json.
// Invalid UTF-8 in a string throws the library's type_error, as dump() does.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Shared/IPC/WireCoding.hpp"
#include "Support/JsonText.hpp"

namespace vantora::ipc::wire {

template <class T>
void appendText(std::string& out, const T& value);

namespace text {

template <class Record>
inline constexpr std::size_t kFieldCount = std::tuple_size_v<std::decay_t<decltype(WireFields<Record>::list)>>;

template <class Record, std::size_t I>
using FieldAt = std::decay_t<decltype(std::get<I>(WireFields<Record>::list))>;

template <class Record, std::size_t I>
inline constexpr bool kIsOptionalAt = kIsOptional<typename FieldAt<Record, I>::ValueType>;

// Text that JSON writes as it is, between quotes.
constexpr bool isPlain(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80 || c == '"' || c == '\\') {
            return false;
        }
    }
    return true;
}

template <class E>
constexpr bool plainRawValues() {
    for (const auto& entry : WireEnumTable<E>::entries) {
        if (!isPlain(entry.second)) return false;
    }
    return true;
}

// The field indices in the order of their keys.
template <class Record>
inline constexpr auto kKeyOrder = [] {
    constexpr std::size_t n = kFieldCount<Record>;
    auto keys = std::apply([](const auto&... field) { return std::array<std::string_view, n>{field.key...}; },
                           WireFields<Record>::list);
    std::array<std::size_t, n> order{};
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    return order;
}();

// Lead"key":Trail, made when compiling from Source::key.
template <class Source, char Lead, char... Trail>
struct KeyText {
    static constexpr std::string_view key = Source::key;
    static_assert(isPlain(key), "keys are written as they are");
    static constexpr auto chars = [] {
        std::array<char, key.size() + 4 + sizeof...(Trail)> text{Lead, '"'};
        std::copy(key.begin(), key.end(), text.begin() + 2);
        text[key.size() + 2] = '"';
        text[key.size() + 3] = ':';
        std::size_t at = key.size() + 4;
        ((text[at++] = Trail), ...);
        return text;
    }();
    static constexpr std::string_view value{chars.data(), chars.size()};
};

template <class Record, std::size_t I>
struct FieldKey {
    static constexpr std::string_view key = std::get<I>(WireFields<Record>::list).key;
};

// Whether no field before position K in key order is sure to be written.
template <class Record, std::size_t K>
constexpr bool mayComeFirst() {
    return []<std::size_t... P>(std::index_sequence<P...>) {
        return (kIsOptionalAt<Record, kKeyOrder<Record>[P]> && ...);
    }(std::make_index_sequence<K>());
}

// The room a value's text takes, about: to reserve it once.
template <class T>
std::size_t room(const T& value);

template <WireRecord Record>
std::size_t recordRoom(const Record& record) {
    return std::apply(
        [&](const auto&... field) {
            std::size_t total = 2;
            ((total += field.key.size() + 4 + room(record.*field.member)), ...);
            return total;
        },
        WireFields<Record>::list);
}

template <class T>
std::size_t room(const T& value) {
    if constexpr (kIsOptional<T>) {
        return value ? room(*value) : 0;
    } else if constexpr (std::is_same_v<T, bool>) {
        return 5;
    } else if constexpr (WireInteger<T> || std::is_floating_point_v<T>) {
        return 20;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return value.size() + 2;
    } else if constexpr (std::is_same_v<T, UUID>) {
        return 38;
    } else if constexpr (std::is_enum_v<T>) {
        return 24;
    } else if constexpr (WireRecord<T>) {
        return recordRoom(value);
    } else if constexpr (requires { value.size(); value.begin(); }) {
        std::size_t total = 2;
        for (const auto& item : value) total += room(item) + 1;
        return total;
    } else {
        return 64;
    }
}

template <class Record, std::size_t K>
void appendField(std::string& out, const Record& record, std::size_t open) {
    constexpr std::size_t index = kKeyOrder<Record>[K];
    const auto& field = std::get<index>(WireFields<Record>::list);
    using Value = typename FieldAt<Record, index>::ValueType;
    using Form = typename FieldAt<Record, index>::FormType;
    const Value& value = record.*field.member;
    if constexpr (kIsOptional<Value>) {
        if (!value) return;
    }
    // No comma before the first member written.
    constexpr std::string_view key = KeyText<FieldKey<Record, index>, ','>::value;
    if constexpr (K == 0 && !kIsOptional<Value>) {
        out += KeyText<FieldKey<Record, index>, '{'>::value;
    } else if constexpr (mayComeFirst<Record, K>()) {
        out += out.size() == open + 1 ? key.substr(1) : key;
    } else {
        out += key;
    }
    if constexpr (kIsOptional<Value>) {
        appendText(out, *value);
    } else if constexpr (std::is_same_v<Form, UsualForm>) {
        appendText(out, value);
    } else if constexpr (requires { Form::append(out, value); }) {
        Form::append(out, value);
    } else {
        out += compactJsonText(Form::write(value));
    }
}

template <WireRecord Record>
void appendRecord(std::string& out, const Record& record) {
    constexpr std::size_t n = kFieldCount<Record>;
    if constexpr (n == 0) {
        out += "{}";
    } else {
        // The first field in key order opens the object when it is always written.
        const std::size_t open = out.size();
        if constexpr (kIsOptionalAt<Record, kKeyOrder<Record>[0]>) out += '{';
        [&]<std::size_t... K>(std::index_sequence<K...>) {
            (appendField<Record, K>(out, record, open), ...);
        }(std::make_index_sequence<n>());
        out += '}';
    }
}

template <class T>
void appendValue(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (WireInteger<T>) {
        if constexpr (std::is_signed_v<T>) {
            appendJsonInteger(out, static_cast<std::int64_t>(value));
        } else {
            appendJsonInteger(out, static_cast<std::uint64_t>(value));
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        appendJsonNumber(out, value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        appendJsonString(out, value);
    } else if constexpr (std::is_same_v<T, UUID>) {
        out += '"';
        value.appendUppercase(out);
        out += '"';
    } else if constexpr (std::is_enum_v<T>) {
        if constexpr (plainRawValues<T>()) {
            out += '"';
            out += rawValue(value);
            out += '"';
        } else {
            appendJsonString(out, rawValue(value));
        }
    } else if constexpr (WireRecord<T>) {
        appendRecord(out, value);
    } else if constexpr (requires { appendJsonText(out, value); }) {
        appendJsonText(out, value);
    } else {
        out += compactJsonText(writeValue(value));
    }
}

template <class T>
void appendValue(std::string& out, const std::vector<T>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        appendValue(out, values[i]);
    }
    out += ']';
}

}  // namespace text

// toJson(value).dump(), appended.
template <class T>
void appendText(std::string& out, const T& value) {
    text::appendValue(out, value);
}

// The same, with room for it reserved first.
template <class T>
void appendTextReserved(std::string& out, const T& value) {
    out.reserve(out.size() + text::room(value));
    text::appendValue(out, value);
}

}  // namespace vantora::ipc::wire
