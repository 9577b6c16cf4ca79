#include "Support/OnDemandJson.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

namespace vantora::ondemand {

namespace {

// The tree holds a number with a fraction or an exponent as a double, a
// negative integer as signed and any other as unsigned; an integer beyond
// those ranges as a double, which is left to it.
template <class Number>
bool readNumber(value value, Number&& use) {
    const std::string_view token = value.raw_json_token();
    if (token.find_first_of(".eE") != std::string_view::npos) {
        double number = 0;
        // The parser checks the token's form, but its value of a decimal with
        // more than 19 digits can be far off (0.58446788147418446744 reads as
        // 0.031); the standard library's reading is exact, as the tree's is.
        if (value.get_double().get(number)) return false;
        const char* end = token.data() + token.find_last_not_of(" \t\r\n") + 1;
        auto [stop, error] = std::from_chars(token.data(), end, number);
        if (error != std::errc() || stop != end) return false;
        use(number);
    } else if (!token.empty() && token.front() == '-') {
        std::int64_t number = 0;
        if (value.get_int64().get(number)) return false;
        use(number);
    } else {
        std::uint64_t number = 0;
        if (value.get_uint64().get(number)) return false;
        use(number);
    }
    return true;
}

// Each level of nesting costs a frame of this recursion, and the server
// takes lines nested far deeper than any message needs: deeper values are
// declined here and left to the tree parser, which does not recurse.
constexpr int kMaxDepth = 64;

// Visits every part of the value; Build makes the tree, or nothing.
template <bool Build>
bool read(value value, nlohmann::json* out, int depth) {
    if (depth > kMaxDepth) return false;
    json_type type;
    if (value.type().get(type)) return false;
    switch (type) {
        case json_type::object: {
            object members;
            if (value.get_object().get(members)) return false;
            if constexpr (Build) *out = nlohmann::json::object();
            for (auto member : members) {
                field field;
                std::string_view key;
                if (std::move(member).get(field) || field.unescaped_key().get(key)) return false;
                // A repeated key keeps its last value, as in the tree.
                nlohmann::json* slot = nullptr;
                if constexpr (Build) slot = &(*out)[std::string(key)];
                if (!read<Build>(field.value(), slot, depth + 1)) return false;
            }
            return true;
        }
        case json_type::array: {
            array elements;
            if (value.get_array().get(elements)) return false;
            if constexpr (Build) *out = nlohmann::json::array();
            for (auto element : elements) {
                ondemand::value item;
                if (std::move(element).get(item)) return false;
                nlohmann::json* slot = nullptr;
                if constexpr (Build) slot = &out->emplace_back();
                if (!read<Build>(item, slot, depth + 1)) return false;
            }
            return true;
        }
        case json_type::string: {
            std::string_view text;
            if (value.get_string().get(text)) return false;
            if constexpr (Build) *out = std::string(text);
            return true;
        }
        case json_type::number:
            return readNumber(value, [&](auto number) {
                if constexpr (Build) *out = number;
            });
        case json_type::boolean: {
            bool flag = false;
            if (value.get_bool().get(flag)) return false;
            if constexpr (Build) *out = flag;
            return true;
        }
        case json_type::null: {
            bool isNull = false;
            if (value.is_null().get(isNull) || !isNull) return false;
            if constexpr (Build) *out = nullptr;
            return true;
        }
    }
    return false;
}

}  // namespace

simdjson::simdjson_result<document> Parser::iterate(std::string_view text) {
    const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
    if (capacity_ < needed) {
        buffer_ = std::make_unique_for_overwrite<char[]>(needed);
        capacity_ = needed;
    }
    std::memcpy(buffer_.get(), text.data(), text.size());
    std::memset(buffer_.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return parser_.iterate(simdjson::padded_string_view(buffer_.get(), text.size(), capacity_));
}

bool readTree(value value, nlohmann::json& out, int depth) { return read<true>(value, &out, depth); }

bool skip(value value, int depth) { return read<false>(value, nullptr, depth); }

bool readStringOrSkip(value& value, std::optional<std::string_view>& text, int depth) {
    text.reset();
    json_type type;
    if (value.type().get(type)) return false;
    if (type != json_type::string) return skip(value, depth);
    return value.get_string().get(text.emplace()) == simdjson::SUCCESS;
}

bool atEnd(document& document) {
    const char* rest = nullptr;
    return document.current_location().get(rest) == simdjson::OUT_OF_BOUNDS;
}

}  // namespace vantora::ondemand
