// Hexadecimal digits, both ways.
#pragma once

#include <array>

namespace vantora::hex {

inline constexpr char kLowerDigits[] = "0123456789abcdef";
inline constexpr char kUpperDigits[] = "0123456789ABCDEF";

// Each byte's value as a hex digit in either case, or -1.
inline constexpr std::array<signed char, 256> kValues = [] {
    std::array<signed char, 256> values;
    values.fill(-1);
    for (int digit = 0; digit < 16; ++digit) {
        values[static_cast<unsigned char>(kLowerDigits[digit])] = static_cast<signed char>(digit);
        values[static_cast<unsigned char>(kUpperDigits[digit])] = static_cast<signed char>(digit);
    }
    return values;
}();

// The value of a hex digit in either case, or -1.
constexpr int value(char c) { return kValues[static_cast<unsigned char>(c)]; }

}  // namespace vantora::hex
