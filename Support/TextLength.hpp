#pragma once

#include <cstddef>
#include <string_view>

namespace vantora {

// User-perceived characters (extended grapheme clusters) of valid UTF-8 text.
std::size_t graphemeCount(std::string_view utf8);

// True when the count exceeds limit; stops counting as soon as it knows.
bool graphemeCountExceeds(std::string_view utf8, std::size_t limit);

// True when every byte belongs to a well-formed UTF-8 sequence (no overlong
// forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);

}  // namespace vantora
