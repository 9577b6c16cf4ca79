#include "Support/JsonText.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Support/Hex.hpp"

namespace vantora {

using Json = nlohmann::json;

namespace {

static_assert(std::endian::native == std::endian::little, "the lowest flag is the first byte");

constexpr std::uint64_t kOnes = 0x0101010101010101;
constexpr std::uint64_t kHigh = 0x8080808080808080;

// The high bit of each byte of the word that must be escaped: a control
// character, the quote or the backslash. Borrows can flag bytes above the
// first one that must, never below it, so the lowest flag is exact.
std::uint64_t escapeFlags(std::uint64_t word) {
    auto anyBelow = [](std::uint64_t w, std::uint64_t n) { return (w - n * kOnes) & ~w & kHigh; };
    return anyBelow(word, 0x20) | anyBelow(word ^ ('"' * kOnes), 1) | anyBelow(word ^ ('\\' * kOnes), 1);
}

// True when every byte is printable ASCII other than the quote and the
// backslash, so the text goes out as it stands. Looks at eight bytes at a
// time: a multi-megabyte Base64 blob is the string this is for.
bool needsNoEscaping(std::string_view text) {
    auto flags = [](std::uint64_t word) { return (word & kHigh) | escapeFlags(word); };
    std::uint64_t flagged = 0;
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        flagged |= flags(word);
    }
    if (i < text.size()) {
        std::uint64_t word = 0x2020202020202020;  // spaces pass
        std::memcpy(&word, text.data() + i, text.size() - i);
        flagged |= flags(word);
    }
    return flagged == 0;
}

// The string, quotes included, when it is ASCII; false (and nothing
// written) otherwise, since only the library checks UTF-8.
bool appendASCIIJsonString(std::string& out, std::string_view text) {
    if (needsNoEscaping(text)) {
        out += '"';
        out += text;
        out += '"';
        return true;
    }
    if (!std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return false;
    out += '"';
    appendEscapedJsonString(out, text);
    out += '"';
    return true;
}

// The library's compact form, byte for byte. ASCII strings, numbers and
// literals are written here; everything else by the library itself, whose
// serializer is costly to set up for a single value.
class CompactWriter {
public:
    CompactWriter(std::string& out, Json::error_handler_t onInvalidUTF8) : out_(out), onInvalidUTF8_(onInvalidUTF8) {}

    void value(const Json& value) {
        switch (value.type()) {
            case Json::value_t::object: object(value.get_ref<const Json::object_t&>()); break;
            case Json::value_t::array: array(value.get_ref<const Json::array_t&>()); break;
            case Json::value_t::string: string(value.get_ref<const std::string&>(), &value); break;
            case Json::value_t::null: out_ += "null"; break;
            case Json::value_t::boolean: out_ += value.get<bool>() ? "true" : "false"; break;
            case Json::value_t::number_integer: integer(value.get<std::int64_t>()); break;
            case Json::value_t::number_unsigned: integer(value.get<std::uint64_t>()); break;
            case Json::value_t::number_float: appendJsonNumber(out_, value.get<double>()); break;
            default: out_ += library(value);
        }
    }

private:
    void object(const Json::object_t& members) {
        out_ += '{';
        const char* separator = "";
        for (const auto& [key, member] : members) {
            out_ += separator;
            string(key, nullptr);
            out_ += ':';
            value(member);
            separator = ",";
        }
        out_ += '}';
    }

    void array(const Json::array_t& elements) {
        out_ += '[';
        const char* separator = "";
        for (const Json& element : elements) {
            out_ += separator;
            value(element);
            separator = ",";
        }
        out_ += ']';
    }

    // node is the string's own value when there is one, which saves a copy.
    void string(const std::string& text, const Json* node) {
        // Only the library checks UTF-8 and applies the handler.
        if (!appendASCIIJsonString(out_, text)) out_ += library(node != nullptr ? *node : Json(text));
    }

    template <class Integer>
    void integer(Integer number) {
        appendJsonInteger(out_, number);
    }

    std::string library(const Json& value) const { return value.dump(-1, ' ', false, onInvalidUTF8_); }

    std::string& out_;
    const Json::error_handler_t onInvalidUTF8_;
};

// The text's length when no string needs escaping (numbers are guessed), so
// that a large message is allocated once instead of grown and copied.
std::size_t estimatedLength(const Json& value) {
    constexpr std::size_t kScalarGuess = 24;
    switch (value.type()) {
        case Json::value_t::object: {
            std::size_t length = 2;
            for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
                length += key.size() + 4 + estimatedLength(member);  // quotes, colon, comma
            }
            return length;
        }
        case Json::value_t::array: {
            std::size_t length = 2;
            for (const Json& element : value.get_ref<const Json::array_t&>()) length += estimatedLength(element) + 1;
            return length;
        }
        case Json::value_t::string: return value.get_ref<const std::string&>().size() + 2;
        default: return kScalarGuess;
    }
}

// The library's escapes: the short forms, and \u00xx in lower case for the
// other control characters. For each byte: 0 when it stands as it is, else
// the letter that follows the backslash of its escape.
constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> escapes{};
    for (std::size_t c = 0; c < 0x20; ++c) escapes[c] = 'u';
    escapes['"'] = '"';
    escapes['\\'] = '\\';
    escapes['\b'] = 'b';
    escapes['\f'] = 'f';
    escapes['\n'] = 'n';
    escapes['\r'] = 'r';
    escapes['\t'] = 't';
    return escapes;
}();

// What escaping adds to the bytes: one for a short form, five for \u00xx.
std::size_t escapesExtraLength(std::string_view bytes) {
    std::size_t extra = 0;
    for (const char c : bytes) {
        const char escape = kEscapes[static_cast<unsigned char>(c)];
        if (escape != 0) extra += escape == 'u' ? 5 : 1;
    }
    return extra;
}

// Up to this length the room for the escaped text is its worst case, six
// bytes for each, rather than a pass that measures it.
constexpr std::size_t kMeasuredFrom = 1024;

}  // namespace

std::size_t escapedJsonStringLength(std::string_view text) {
    std::size_t length = text.size();
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (escapeFlags(word) != 0) length += escapesExtraLength(text.substr(i, sizeof word));
    }
    return length + escapesExtraLength(text.substr(i));
}

std::size_t escapedJsonStringRoom(std::string_view text) {
    return text.size() < kMeasuredFrom ? 6 * text.size() : escapedJsonStringLength(text);
}

void appendEscapedJsonString(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    // Sized once and written in place: a record's text has an escape every
    // few bytes, each of which would otherwise be an append of its own.
    out.resize_and_overwrite(at + escapedJsonStringRoom(text), [&](char* buffer, std::size_t) {
        char* to = buffer + at;
        const char* from = text.data();
        const char* const end = from + text.size();
        auto escapeOne = [&](unsigned char c) {
            const char escape = kEscapes[c];
            *to++ = '\\';
            *to++ = escape;
            if (escape != 'u') return;
            *to++ = '0';
            *to++ = '0';
            *to++ = hex::kLowerDigits[c >> 4];
            *to++ = hex::kLowerDigits[c & 0xF];
        };
        // A word at a time up to the next byte to escape.
        while (end - from >= static_cast<std::ptrdiff_t>(sizeof(std::uint64_t))) {
            std::uint64_t word;
            std::memcpy(&word, from, sizeof word);
            std::memcpy(to, &word, sizeof word);
            const std::uint64_t flags = escapeFlags(word);
            if (flags == 0) {
                from += sizeof word;
                to += sizeof word;
                continue;
            }
            const auto clean = static_cast<std::size_t>(std::countr_zero(flags) / 8);
            to += clean;
            from += clean;
            escapeOne(static_cast<unsigned char>(*from++));
        }
        for (; from < end; ++from) {
            const auto c = static_cast<unsigned char>(*from);
            if (kEscapes[c] == 0) {
                *to++ = *from;
            } else {
                escapeOne(c);
            }
        }
        return static_cast<std::size_t>(to - buffer);
    });
}

namespace {

template <class Number>
void appendDigits(std::string& out, Number number) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace

void appendJsonInteger(std::string& out, std::int64_t number) { appendDigits(out, number); }
void appendJsonInteger(std::string& out, std::uint64_t number) { appendDigits(out, number); }
void appendJsonNumber(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // The library's own digits: the shortest form is not always the one its
    // writer picks, and a text written here must be the tree's.
    char digits[64];
    out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, number));
}

void appendJsonString(std::string& out, std::string_view text) {
    if (!appendASCIIJsonString(out, text)) out += Json(text).dump(-1, ' ', false, Json::error_handler_t::strict);
}

std::string compactJsonText(const Json& value, Json::error_handler_t onInvalidUTF8) {
    std::string text;
    // A scalar's text (a request's id) mostly fits inside the string, unallocated.
    if (value.is_structured() || value.is_string()) {
        if (const std::size_t estimate = estimatedLength(value); estimate > text.capacity()) text.reserve(estimate);
    }
    CompactWriter(text, onInvalidUTF8).value(value);
    return text;
}

}  // namespace vantora
