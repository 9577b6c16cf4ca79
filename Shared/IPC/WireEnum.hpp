// Wire enumerations: each enum class names its raw values once, in a table
// specialisation of WireEnumTable, in declaration order.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace vantora::ipc {

template <class E>
struct WireEnumTable;  // static constexpr std::array<std::pair<E, std::string_view>, N> entries

template <class E>
constexpr std::string_view rawValue(E value) {
    for (const auto& [c, raw] : WireEnumTable<E>::entries) {
        if (c == value) return raw;
    }
    return {};
}

template <class E>
constexpr std::optional<E> enumFromRaw(std::string_view raw) {
    for (const auto& [c, r] : WireEnumTable<E>::entries) {
        if (r == raw) return c;
    }
    return std::nullopt;
}

// Every case, in declaration order.
template <class E>
constexpr auto allCases() {
    constexpr auto& entries = WireEnumTable<E>::entries;
    std::array<E, entries.size()> cases{};
    for (size_t i = 0; i < entries.size(); ++i) cases[i] = entries[i].first;
    return cases;
}

}  // namespace vantora::ipc
