#include "MCP/MessageReader.hpp"

#include <utility>

#include "MCP/JsonRpc.hpp"
#include "Support/OnDemandJson.hpp"

namespace vantora::mcp::jsonrpc {

namespace od = vantora::ondemand;

namespace {

// A reader keeps its parser and buffer between lines up to this size; a
// longer line gets its own, given back once it has been read, so that one
// large message does not hold its memory for the rest of the session.
constexpr std::size_t kKeptLineBytes = 64 * 1024;

// A tool call's name and arguments, as the tree would hold them.
bool readCallMember(std::string_view key, od::value value, const od::Parser& parser, std::string_view line,
                    CallMembers& call) {
    if (key == "name") {
        const std::string_view token = value.raw_json_token();
        std::optional<std::string_view> name;
        if (!od::readStringOrSkip(value, name, 2)) return false;
        call.nameIsString = name.has_value();
        call.nameCopy.clear();
        call.nameInPlace = {};
        if (!name) return true;
        // The quoted token, when it holds no escape, is the name itself.
        if (token.find('\\') == std::string_view::npos) {
            call.nameInPlace = line.substr(parser.offsetOf(token.data()) + 1, name->size());
        } else {
            call.nameCopy = *name;
        }
        return true;
    }
    od::json_type type;
    if (value.type().get(type)) return false;
    call.argumentValues.clear();
    call.arguments = type == od::json_type::null     ? MemberGiven::null
                     : type == od::json_type::object ? MemberGiven::object
                                                     : MemberGiven::other;
    if (call.arguments != MemberGiven::object) return od::skip(value, 2);
    od::object arguments;
    if (value.get_object().get(arguments)) return false;
    for (auto field : arguments) {
        od::field argument;
        std::string_view name;
        if (std::move(field).get(argument) || argument.unescaped_key().get(name)) return false;
        if (!od::readTree(argument.value(), call.argumentValues[std::string(name)], 3)) return false;
    }
    return true;
}

// Object params are checked member by member as a tree would hold them, and
// kept as their text; _meta, which the server itself reads, and a tool call's
// name and arguments are kept as values too. Other params are kept as a tree.
bool readParams(od::value value, od::document& document, const od::Parser& parser, std::string_view line,
                IncomingMessage& message) {
    od::json_type type;
    if (value.type().get(type)) return false;
    if (type != od::json_type::object) {
        Json tree;
        if (!od::readTree(value, tree)) return false;
        message.params.emplace(std::move(tree));
        return true;
    }
    const char* const begin = value.raw_json_token().data();
    od::object members;
    if (value.get_object().get(members)) return false;
    std::optional<Json> meta;
    CallMembers call;
    for (auto field : members) {
        od::field member;
        std::string_view key;
        if (std::move(field).get(member) || member.unescaped_key().get(key)) return false;
        if (key == "_meta") {
            if (!od::readTree(member.value(), meta.emplace(), 2)) return false;
        } else if (key == "name" || key == "arguments") {
            if (!readCallMember(key, member.value(), parser, line, call)) return false;
        } else if (!od::skip(member.value(), 2)) {
            return false;
        }
    }
    // The message's own closing brace follows, at least.
    const char* end = nullptr;
    if (document.current_location().get(end)) return false;
    std::string_view text(begin, static_cast<std::size_t>(end - begin));
    text = text.substr(0, text.find_last_not_of(" \t\r\n") + 1);
    message.params = RequestParams::ofObjectText(line.substr(parser.offsetOf(begin), text.size()), std::move(meta),
                                                 std::move(call));
    return true;
}

bool readMessage(od::document& document, const od::Parser& parser, std::string_view line, IncomingMessage& message) {
    od::object members;
    if (document.get_object().get(members)) return false;
    message.isObject = true;
    std::optional<std::string_view> text;
    for (auto field : members) {
        od::field member;
        std::string_view key;
        if (std::move(field).get(member) || member.unescaped_key().get(key)) return false;
        od::value value = member.value();
        if (key == "jsonrpc") {
            if (!od::readStringOrSkip(value, text, 1)) return false;
            message.speaksVersion = text == kVersion;
        } else if (key == "method") {
            if (!od::readStringOrSkip(value, text, 1)) return false;
            message.hasMethod = true;
            message.methodName = text ? std::optional<std::string>(*text) : std::nullopt;
        } else if (key == "id") {
            if (!od::readTree(value, message.id.emplace())) return false;
        } else if (key == "params") {
            if (!readParams(value, document, parser, line, message)) return false;
        } else {
            if (key == "result" || key == "error") message.hasResultOrError = true;
            if (!od::skip(value)) return false;
        }
    }
    return od::atEnd(document);
}

std::optional<IncomingMessage> read(od::Parser& parser, std::string_view line) {
    od::document document;
    if (parser.iterate(line).get(document)) return std::nullopt;
    IncomingMessage message;
    if (!readMessage(document, parser, line, message)) return std::nullopt;
    return message;
}

}  // namespace

IncomingMessage IncomingMessage::fromTree(Json&& tree) {
    IncomingMessage message;
    if (!tree.is_object()) return message;
    message.isObject = true;
    if (auto id = tree.find("id"); id != tree.end()) message.id = std::move(*id);
    if (auto version = tree.find("jsonrpc"); version != tree.end()) {
        message.speaksVersion = version->is_string() && version->get_ref<const std::string&>() == kVersion;
    }
    if (auto method = tree.find("method"); method != tree.end()) {
        message.hasMethod = true;
        if (method->is_string()) message.methodName = std::move(method->get_ref<std::string&>());
    }
    message.hasResultOrError = tree.contains("result") || tree.contains("error");
    if (auto params = tree.find("params"); params != tree.end()) message.params.emplace(std::move(*params));
    return message;
}

struct MessageReader::State {
    od::Parser kept;
};

MessageReader::MessageReader() : state_(std::make_unique<State>()) {}
MessageReader::~MessageReader() = default;

std::optional<IncomingMessage> MessageReader::readObject(std::string_view line) {
    // NUL can stand nowhere in JSON text; the tree parser refuses it.
    if (line.find('\0') != std::string_view::npos) return std::nullopt;
    if (line.size() <= kKeptLineBytes) return read(state_->kept, line);
    od::Parser once;
    return read(once, line);
}

}  // namespace vantora::mcp::jsonrpc
