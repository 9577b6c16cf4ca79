// JSON writing and strict reading of wire records.
//
//   nlohmann::json toJson(const Record&);              one overload per record
//   WireResult<Record> fromJson<Record>(const json&);  one specialisation per record
//
// Reading checks presence, JSON type, integer range and enumeration membership
// only; unknown keys are ignored, null reads as absent for optional fields.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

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

template <class T>
WireResult<T> fromJson(const Json& json);

}  // namespace vantora::ipc
