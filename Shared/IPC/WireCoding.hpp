// JSON writing and strict reading of wire records.
//
//   nlohmann::json toJson(const Record&);
//   WireResult<Record> fromJson<Record>(const json&);
//
// Reading checks presence, JSON type, integer range and enumeration membership
// only; unknown keys are ignored, null reads as absent for optional fields.
//
// A record lists its fields once, beside its definition, and that one list
// both writes and reads it, so the two cannot drift:
//
//   template <>
//   struct WireFields<ListWindowsResult> {
//       static constexpr auto list = std::tuple{
//           wire::field("windows", &ListWindowsResult::windows),
//           wire::field("next_cursor", &ListWindowsResult::nextCursor)};
//   };
//
// A std::optional member is an optional field (left out when absent), every
// other member a required one. Fields are read in list order and the first
// failure is the one reported. A field whose JSON form is not its type's usual
// one names a form: wire::field<Form>(key, member), where Form has
//   static Json write(const T&);
//   static bool read(const Json&, T&, const WirePath&, WireError&);
// Tagged unions are not records: they have their own toJson and fromJson.
//
// Where an integer belongs, a number written with a fraction or exponent is
// read when its value is a whole number in range (5.0, 5e0): some JSON writers
// emit integral doubles. 5.5, booleans and out-of-range values are rejected.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Shared/IPC/WireEnum.hpp"
#include "Support/UUID.hpp"

namespace vantora::ipc {

using Json = nlohmann::json;

// Why a record could not be read: the path of the offending value and what
// was wrong with it. For diagnostics only; callers treat every case alike.
struct WireError {
    std::string path;
    std::string reason;
    bool operator==(const WireError&) const = default;
};

template <class T>
using WireResult = std::expected<T, WireError>;

// The field list of a record: `static constexpr auto list = std::tuple{wire::field(...), ...};`
template <class Record>
struct WireFields {};

template <class T>
concept WireRecord = requires { WireFields<T>::list; };

// Records are read by their field list; tagged unions specialise this.
template <class T>
WireResult<T> fromJson(const Json& json);

template <WireRecord Record>
Json toJson(const Record& record);

// Where a value sits in the document being read. Segments point at their
// parent on the caller's stack, so the text is only built when reading fails.
class WirePath {
public:
    WirePath() = default;
    WirePath key(std::string_view name) const { return WirePath(this, name, 0); }
    WirePath index(std::size_t position) const { return WirePath(this, {}, position); }
    std::string text() const;  // e.g. "payload.root.children[2].role"; empty for the document itself

private:
    WirePath(const WirePath* parent, std::string_view name, std::size_t position)
        : parent_(parent), name_(name), position_(position) {}
    const WirePath* parent_ = nullptr;
    std::string_view name_;  // empty for an array index
    std::size_t position_ = 0;
};

namespace wire {

// The failure of reading one value; nested failures keep the inner path below the outer one.
WireError failure(const WirePath& path, std::string_view reason);
WireError nestedFailure(const WirePath& path, const WireError& inner);

// Values written as a JSON string, read from the string's text: the tree's
// readers below and the reader without a tree (ResponseReader) both use these.
inline bool readText(std::string_view text, std::string& out) {
    out = text;
    return true;
}
bool readText(std::string_view text, UUID& out);

template <class E>
    requires std::is_enum_v<E>
bool readText(std::string_view text, E& out) {
    auto value = enumFromRaw<E>(text);
    if (!value) return false;
    out = *value;
    return true;
}

template <class T>
concept TextValue = requires(std::string_view text, T& out) {
    { readText(text, out) } -> std::same_as<bool>;
};

// Value readers: true, or false with `error` set. One overload per JSON form.
bool readValue(const Json& json, bool& out, const WirePath& path, WireError& error);
bool readValue(const Json& json, std::string& out, const WirePath& path, WireError& error);
bool readValue(const Json& json, double& out, const WirePath& path, WireError& error);
bool readValue(const Json& json, UUID& out, const WirePath& path, WireError& error);

template <class T>
concept WireInteger = std::integral<T> && !std::same_as<T, bool>;

// A whole number held as a double, when it lies in I's range.
template <WireInteger I>
std::optional<I> wholeNumberIn(double value) {
    // Both bounds are powers of two, so exact as doubles; the upper one is
    // excluded. NaN fails every comparison.
    constexpr int kDigits = std::numeric_limits<I>::digits;
    const double upper = std::ldexp(1.0, kDigits);
    const double lower = std::is_signed_v<I> ? -upper : 0.0;
    if (!(value >= lower && value < upper) || std::trunc(value) != value) return std::nullopt;
    return static_cast<I>(value);
}

template <WireInteger I>
bool readValue(const Json& json, I& out, const WirePath& path, WireError& error) {
    // number_unsigned holds non-negative integers, number_integer negative
    // ones, number_float whatever had a fraction or an exponent.
    if (json.is_number_float()) {
        const double value = json.get<double>();
        if (auto whole = wholeNumberIn<I>(value)) {
            out = *whole;
            return true;
        }
        error = failure(path, std::trunc(value) == value ? "integer out of range" : "expected an integer");
        return false;
    }
    if (json.is_number_unsigned()) {
        auto value = json.get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
            out = static_cast<I>(value);
            return true;
        }
    } else if (json.is_number_integer()) {
        auto value = json.get<std::int64_t>();
        if (std::in_range<I>(value)) {
            out = static_cast<I>(value);
            return true;
        }
    } else {
        error = failure(path, "expected an integer");
        return false;
    }
    error = failure(path, "integer out of range");
    return false;
}

template <class E>
    requires std::is_enum_v<E>
bool readValue(const Json& json, E& out, const WirePath& path, WireError& error) {
    const auto* text = json.get_ptr<const std::string*>();
    if (!text) {
        error = failure(path, "expected a string");
        return false;
    }
    if (!readText(*text, out)) {
        error = failure(path, "unknown value");
        return false;
    }
    return true;
}

template <class T, class ReadElement>
bool readArray(const Json& json, std::vector<T>& out, const WirePath& path, WireError& error,
               ReadElement readElement) {
    if (!json.is_array()) {
        error = failure(path, "expected an array");
        return false;
    }
    out.clear();
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        if (!readElement(json[i], out.emplace_back(), path.index(i), error)) return false;
    }
    return true;
}

template <WireRecord Record>
bool readRecord(const Json& json, Record& out, const WirePath& path, WireError& error);

// Nested records are read in place by their field list, unions by their own fromJson.
template <class T>
bool readValue(const Json& json, T& out, const WirePath& path, WireError& error) {
    if constexpr (WireRecord<T>) {
        return readRecord(json, out, path, error);
    } else {
        auto value = fromJson<T>(json);
        if (!value) {
            error = nestedFailure(path, value.error());
            return false;
        }
        out = std::move(*value);
        return true;
    }
}

template <class T>
bool readValue(const Json& json, std::vector<T>& out, const WirePath& path, WireError& error) {
    return readArray(json, out, path, error, [](const Json& item, T& element, const WirePath& at, WireError& e) {
        return readValue(item, element, at, e);
    });
}

// Value writers, mirroring the readers.
inline Json writeValue(bool value) { return value; }
inline Json writeValue(const std::string& value) { return value; }
inline Json writeValue(double value) { return value; }
inline Json writeValue(const UUID& value) { return value.uppercaseString(); }

template <WireInteger I>
Json writeValue(const I& value) {
    return value;
}

template <class E>
    requires std::is_enum_v<E>
Json writeValue(const E& value) {
    return std::string(rawValue(value));
}

template <class T>
Json writeValue(const T& record) {
    return toJson(record);
}

template <class T>
Json writeValue(const std::vector<T>& values) {
    Json array = Json::array();
    array.get_ref<Json::array_t&>().reserve(values.size());
    for (const auto& value : values) array.push_back(writeValue(value));
    return array;
}

// A value in its type's usual JSON form.
struct UsualForm {
    template <class T>
    static Json write(const T& value) {
        return writeValue(value);
    }
    template <class T>
    static bool read(const Json& json, T& out, const WirePath& path, WireError& error) {
        return readValue(json, out, path, error);
    }
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// One member of a record and its key.
template <class Record, class Value, class Form>
struct Field {
    using ValueType = Value;
    using FormType = Form;
    std::string_view key;
    Value Record::*member;
};

template <class Form = UsualForm, class Record, class Value>
constexpr Field<Record, Value, Form> field(std::string_view key, Value Record::*member) {
    static_assert(!kIsOptional<Value> || std::is_same_v<Form, UsualForm>, "an optional field has its usual form");
    return {key, member};
}

}  // namespace wire

// Reads the fields of one JSON object, keeping the first failure; once a read
// has failed the later ones do nothing.
class ObjectReader {
public:
    explicit ObjectReader(const Json& json, WirePath path = {});

    // Missing, null or ill-typed: the record is unreadable.
    template <class T>
    ObjectReader& required(std::string_view key, T& out) {
        return required(key, out, [](const Json& v, T& o, const WirePath& p, WireError& e) {
            return wire::readValue(v, o, p, e);
        });
    }

    // `read(json, out, path, error) -> bool` for fields whose JSON form is not their type's usual one.
    template <class T, class Read>
    ObjectReader& required(std::string_view key, T& out, Read read) {
        if (const Json* value = member(key, /*required=*/true)) {
            if (!read(*value, out, path_.key(key), error_)) failed_ = true;
        }
        return *this;
    }

    // Missing or null reads as absent; a present value must be well-formed.
    template <class T>
    ObjectReader& optional(std::string_view key, std::optional<T>& out) {
        out.reset();
        if (const Json* value = member(key, /*required=*/false)) {
            if (!wire::readValue(*value, out.emplace(), path_.key(key), error_)) failed_ = true;
        }
        return *this;
    }

    // One field of a record's list.
    template <class Record, class Value, class Form>
    ObjectReader& read(const wire::Field<Record, Value, Form>& field, Record& record) {
        Value& out = record.*field.member;
        if constexpr (wire::kIsOptional<Value>) {
            return optional(field.key, out);
        } else {
            return required(field.key, out, [](const Json& v, Value& o, const WirePath& p, WireError& e) {
                return Form::read(v, o, p, e);
            });
        }
    }

    bool ok() const { return !failed_; }
    const WireError& error() const { return error_; }

    template <class T>
    WireResult<T> finish(T value) {
        if (failed_) return std::unexpected(std::move(error_));
        return value;
    }

private:
    // The member's value, or nothing when it is absent, null or an earlier read failed.
    const Json* member(std::string_view key, bool required);

    const Json* object_ = nullptr;
    WirePath path_;
    WireError error_;
    bool failed_ = false;
};

// Builds one JSON object; absent optionals are left out, never written as null.
class ObjectWriter {
public:
    template <class T>
    ObjectWriter& field(std::string_view key, const T& value) {
        return json(key, wire::writeValue(value));
    }

    template <class T>
    ObjectWriter& optional(std::string_view key, const std::optional<T>& value) {
        if (value) field(key, *value);
        return *this;
    }

    // For fields whose JSON form is not their type's usual one.
    ObjectWriter& json(std::string_view key, Json value) {
        object_.get_ref<Json::object_t&>().emplace(std::string(key), std::move(value));
        return *this;
    }

    // One field of a record's list.
    template <class Record, class Value, class Form>
    ObjectWriter& write(const wire::Field<Record, Value, Form>& field, const Record& record) {
        const Value& value = record.*field.member;
        if constexpr (wire::kIsOptional<Value>) {
            return optional(field.key, value);
        } else {
            return json(field.key, Form::write(value));
        }
    }

    Json take() { return std::move(object_); }

private:
    Json object_ = Json::object();
};

namespace wire {

// The record read in place by its field list; `error` is set when it fails.
template <WireRecord Record>
bool readRecord(const Json& json, Record& out, const WirePath& path, WireError& error) {
    ObjectReader in(json, path);
    std::apply([&](const auto&... field) { (in.read(field, out), ...); }, WireFields<Record>::list);
    if (!in.ok()) error = in.error();
    return in.ok();
}

}  // namespace wire

template <WireRecord Record>
Json toJson(const Record& record) {
    ObjectWriter out;
    std::apply([&](const auto&... field) { (out.write(field, record), ...); }, WireFields<Record>::list);
    return out.take();
}

template <class T>
WireResult<T> fromJson(const Json& json) {
    static_assert(WireRecord<T>, "a type without a field list has a fromJson of its own");
    T record;
    WireError error;
    if (!wire::readRecord(json, record, WirePath(), error)) return std::unexpected(std::move(error));
    return record;
}

}  // namespace vantora::ipc
