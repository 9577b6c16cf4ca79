#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

// A 128-bit UUID. Text form is 8-4-4-4-12 hex digits; written upper-case,
// parsed in either case.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // Straight from the kernel's random source: for ids that name something
    // lasting (captures, steps).
    static UUID random();
    // From a generator seeded once per thread from the kernel's random source:
    // as unpredictable to other processes, without a system call each. For
    // ids made on every request.
    static UUID seededRandom();
    static std::optional<UUID> parse(std::string_view text);
    std::string uppercaseString() const;
    // The same text, appended.
    void appendUppercase(std::string& out) const;

    auto operator<=>(const UUID&) const = default;
};

}  // namespace vantora
