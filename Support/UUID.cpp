#include "Support/UUID.hpp"

#include <sys/random.h>
#include <uuid/uuid.h>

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

std::optional<UUID> UUID::parse(std::string_view text) {
    // libuuid accepts exactly 36 characters in the hyphenated form, either case.
    if (text.size() != 36) return std::nullopt;
    char buffer[37];
    text.copy(buffer, 36);
    buffer[36] = '\0';
    UUID id;
    if (uuid_parse(buffer, id.bytes.data()) != 0) return std::nullopt;
    return id;
}

std::string UUID::uppercaseString() const {
    char buffer[37];
    uuid_unparse_upper(bytes.data(), buffer);
    return std::string(buffer, 36);
}

}  // namespace vantora
