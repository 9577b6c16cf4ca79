// JSON text: parsing what comes from outside the process, and writing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantora {

// Parses one complete JSON text; a discarded value when it is not one.
// nlohmann's lexer reads a NUL byte as the end of the input and ignores what
// follows it, so `{}\0anything` would pass: a NUL can stand nowhere in valid
// JSON text (inside strings it must be escaped), so text holding one is refused.
inline nlohmann::json parseJsonText(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

inline nlohmann::json parseJsonText(std::span<const std::uint8_t> bytes) {
    return parseJsonText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The library's compact text (dump()), byte for byte, written faster: the
// messages of every call go through here. With the strict handler, invalid
// UTF-8 in a string throws the library's type_error, as dump() does.
std::string compactJsonText(const nlohmann::json& value,
                            nlohmann::json::error_handler_t onInvalidUTF8 = nlohmann::json::error_handler_t::strict);

// An integer as compactJsonText writes it.
void appendJsonInteger(std::string& out, std::int64_t number);
void appendJsonInteger(std::string& out, std::uint64_t number);
// A number as compactJsonText writes it: digits that read back as the same
// number, null when it is not finite.
void appendJsonNumber(std::string& out, double number);

// A string as compactJsonText writes it, quotes included; invalid UTF-8
// throws the library's type_error.
void appendJsonString(std::string& out, std::string_view text);

// A JSON string's contents written piece by piece (without the quotes), byte
// for byte as compactJsonText writes the string: for text too large to be
// held twice. The text must be valid UTF-8, which passes unescaped.
std::size_t escapedJsonStringLength(std::string_view validUTF8);
// Room enough for the escaped contents: their length for long text, the worst
// case for short text, where measuring costs more than the spare bytes.
std::size_t escapedJsonStringRoom(std::string_view validUTF8);
void appendEscapedJsonString(std::string& out, std::string_view validUTF8);

}  // namespace vantora
