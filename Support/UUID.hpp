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
    // From a fast generator seeded once per thread, and again after a fork,
    // from the kernel's random source: no system call for each. A few of its
    // ids give its state away, so they are unique but not secret. That is
    // all request ids need: they pair an answer with its request, and a
    // cancel that names one must carry the session token anyway.
    static UUID seededRandom();
    static std::optional<UUID> parse(std::string_view text);
    std::string uppercaseString() const;
    // The same text, appended.
    void appendUppercase(std::string& out) const;

    auto operator<=>(const UUID&) const = default;
};

}  // namespace vantora
