/*
 * Converts bytes to padded Base64 and back. Both directions carry three bytes and four characters
 * as 24 bits, six to a character. The decode table is built at compile time from the alphabet that
 * encode writes with, so the two cannot drift apart.
 */
#include "Support/Base64.hpp"

#include <array>

namespace vantora::base64 {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    // -1 marks a byte outside the alphabet, '=' included; the sign tests in decode rest on it.
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return table;
}
constexpr auto kDecode = makeDecodeTable();
}  // namespace

std::string encode(std::span<const std::uint8_t> data) {
    std::string out;
    // Rounds up to whole groups, so the writes through o stay in bounds: 4 bytes give (4 + 2) / 3
    // * 4 = 8 characters, and empty input gives 0.
    out.resize((data.size() + 2) / 3 * 4);
    char* o = out.data();
    size_t i = 0;
    const size_t full = data.size() - data.size() % 3;
    for (; i < full; i += 3) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
        o += 4;
    }
    size_t rest = data.size() - full;
    if (rest == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = '=';
        o[3] = '=';
    } else if (rest == 2) {
        uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = '=';
    }
    return out;
}

std::optional<Bytes> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int a = kDecode[static_cast<unsigned char>(text[i])];
        int b = kDecode[static_cast<unsigned char>(text[i + 1])];
        bool last = i + 4 == text.size();
        char c3 = text[i + 2], c4 = text[i + 3];
        if (a < 0 || b < 0) return std::nullopt;
        // Padding counts only in the last group; anywhere else '=' looks up as -1 and is refused.
        // For "TQ==", a = 19 and b = 16, so the one byte is (19 << 2) | (16 >> 4) = 77, 'M'.
        if (last && c3 == '=' && c4 == '=') {
            out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
            break;
        }
        int c = kDecode[static_cast<unsigned char>(c3)];
        if (c < 0) return std::nullopt;
        if (last && c4 == '=') {
            out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
            out.push_back(static_cast<uint8_t>(((b & 15) << 4) | (c >> 2)));
            break;
        }
        int d = kDecode[static_cast<unsigned char>(c4)];
        if (d < 0) return std::nullopt;
        out.push_back(static_cast<uint8_t>((a << 2) | (b >> 4)));
        out.push_back(static_cast<uint8_t>(((b & 15) << 4) | (c >> 2)));
        out.push_back(static_cast<uint8_t>(((c & 3) << 6) | d));
    }
    return out;
}

}  // namespace vantora::base64
