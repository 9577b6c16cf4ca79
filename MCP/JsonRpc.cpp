#include "MCP/JsonRpc.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vantora::mcp::jsonrpc {

Json result(const Json& id, Json value) {
    return {{"jsonrpc", kVersion}, {"id", id}, {"result", std::move(value)}};
}

Json error(const Json& id, int code, std::string_view message, std::optional<std::string_view> data) {
    Json body{{"code", code}, {"message", message}};
    if (data) body["data"] = *data;
    return {{"jsonrpc", kVersion}, {"id", id}, {"error", std::move(body)}};
}

Json notification(std::string_view method, const Json& params) {
    Json message{{"jsonrpc", kVersion}, {"method", method}};
    if (!params.is_null()) message["params"] = params;
    return message;
}

std::string_view standardMessage(int code) {
    switch (code) {
        case ErrorCode::parseError: return "Parse error";
        case ErrorCode::invalidRequest: return "Invalid Request";
        case ErrorCode::methodNotFound: return "Method not found";
        case ErrorCode::invalidParams: return "Invalid params";
        case ErrorCode::internalError: return "Internal error";
        default: return {};
    }
}

bool isValidID(const Json& id) {
    return id.is_string() || id.is_number_integer() || id.is_null();
}

std::string idKey(const Json& id) {
    return id.dump();
}

LineShape measureLine(std::string_view text) {
    LineShape shape;
    const std::size_t first = text.find_first_not_of(" \t\r");
    const bool isArray = first != std::string_view::npos && text[first] == '[';
    std::size_t depth = 0;
    std::size_t topLevelCommas = 0;
    bool empty = true;  // nothing but blanks inside the outer brackets so far
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (depth == 1 && c != ' ' && c != ']') empty = false;
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                ++shape.structuralTokens;
                shape.maxDepth = std::max(shape.maxDepth, ++depth);
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            case ',':
                if (depth == 1) ++topLevelCommas;
                [[fallthrough]];
            case ':': ++shape.structuralTokens; break;
            default: break;
        }
    }
    if (isArray && !empty) shape.batchElements = topLevelCommas + 1;
    return shape;
}

bool nestingExceeds(std::string_view text, std::size_t maxDepth) {
    return measureLine(text).maxDepth > maxDepth;
}

namespace {

// True when every byte is printable ASCII other than the quote and the
// backslash, so the text goes out as it stands. Looks at eight bytes at a
// time: a multi-megabyte Base64 blob is the string this is for.
bool needsNoEscaping(std::string_view text) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t high = 0x8080808080808080;
    // Nonzero exactly when some byte of the word is below n (n <= 0x80).
    auto anyBelow = [](std::uint64_t word, std::uint64_t n) { return (word - n * ones) & ~word & high; };
    auto flags = [&](std::uint64_t word) {
        return (word & high) | anyBelow(word, 0x20) | anyBelow(word ^ ('"' * ones), 1) |
               anyBelow(word ^ ('\\' * ones), 1);
    };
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

// The library's compact form, byte for byte. Strings that need no escaping are
// copied in bulk; everything else is written by the library itself.
class CompactWriter {
public:
    explicit CompactWriter(std::string& out) : out_(out) {}

    void value(const Json& value) {
        switch (value.type()) {
            case Json::value_t::object: object(value.get_ref<const Json::object_t&>()); break;
            case Json::value_t::array: array(value.get_ref<const Json::array_t&>()); break;
            case Json::value_t::string: string(value.get_ref<const std::string&>(), &value); break;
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
        if (needsNoEscaping(text)) {
            out_ += '"';
            out_ += text;
            out_ += '"';
        } else {
            out_ += library(node != nullptr ? *node : Json(text));
        }
    }

    static std::string library(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

    std::string& out_;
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

}  // namespace

std::string serialize(const Json& message) {
    std::string text;
    text.reserve(estimatedLength(message));
    CompactWriter(text).value(message);
    return text;
}

}  // namespace vantora::mcp::jsonrpc
