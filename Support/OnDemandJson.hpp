// Reading JSON text on demand, straight into the values wanted, without a
// tree. The parser validates only what is read, so these readers read every
// value, kept or not: a text any part of which is invalid fails as a whole.
// They answer only what the tree parser (JsonText.hpp) would answer too;
// whatever they cannot hold the same way (integers beyond 64 bits, values
// nested deeper than a message needs) fails, and callers then ask the tree
// parser, which decides.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace vantora::ondemand {

using namespace simdjson::ondemand;

// A parser with the buffer it reads from: the parser reads up to
// SIMDJSON_PADDING bytes past the text, so the text is copied in first.
// Reuse one for many texts of a few kilobytes; the buffers stay allocated.
class Parser {
public:
    // The document of the text, valid until the next call.
    simdjson::simdjson_result<document> iterate(std::string_view text);
    // Where in the text a position of the parser's copy of it stands.
    std::size_t offsetOf(const char* position) const { return static_cast<std::size_t>(position - buffer_.get()); }

private:
    parser parser_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
};

// The value as the tree parser would hold it. depth: the value's own level of
// nesting in the text, 1 for the text's outermost value.
bool readTree(value value, nlohmann::json& out, int depth = 1);

// Reads the value and keeps nothing of it.
bool skip(value value, int depth = 1);

// A string's text; a value of any other type is read and text left empty.
bool readStringOrSkip(value& value, std::optional<std::string_view>& text, int depth = 1);

// Whether nothing but blanks follows what has been read of the document.
bool atEnd(document& document);

}  // namespace vantora::ondemand
