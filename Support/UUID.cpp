#include "Support/UUID.hpp"

#include <sys/random.h>
#include <uuid/uuid.h>

#include "Support/Hex.hpp"

namespace vantora {

UUID UUID::random() {
    UUID id;
    // Straight from the kernel: libuuid reseeds its own generator on every
    // call, a tenth of the helper's work per request.
    if (::getrandom(id.bytes.data(), id.bytes.size(), 0) != static_cast<ssize_t>(id.bytes.size())) {
        uuid_generate_random(id.bytes.data());
        return id;
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

namespace {

// Where the hyphens of the 36-character form are.
constexpr bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

// Exactly the hyphenated form, hex digits in either case.
std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    UUID id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int high = hex::value(text[i]);
        const int low = hex::value(text[++i]);
        if (high < 0 || low < 0) return std::nullopt;
        id.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return id;
}

std::string UUID::uppercaseString() const {
    std::string text(36, '-');
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) continue;
        text[i] = hex::kUpperDigits[bytes[byte] >> 4];
        text[++i] = hex::kUpperDigits[bytes[byte++] & 0xF];
    }
    return text;
}

}  // namespace vantora
