/*
 * Checks the JSON arguments of each tool call and turns them into typed requests, or into an error
 * whose message names the argument at fault. Each parser sets out the keys it accepts, runs its
 * checks through an ArgumentReader made for that call, and ends with finish, which yields either
 * the filled record or the first error. The order of the checks therefore decides which message a
 * client sees when several arguments are wrong. Strings are sorted into plain text and data URLs
 * first, and the text checks refuse the latter.
 */
#include <algorithm>
#include <array>
#include <concepts>
#include <initializer_list>
#include <string>

#include "MCPServer/ToolArguments.hpp"
#include "MCPServer/ToolArgumentBounds.hpp"
#include "Support/Base64.hpp"
#include "Support/Hex.hpp"
#include "Support/TextLength.hpp"

namespace vantora::helper::MCPServerFactory {

namespace {

using namespace ToolArgumentBounds;

// ---- Data URLs: "data:" [type "/" subtype] *(";" attribute "=" value) [";base64"] "," data,
// with the URL character sets of the original data URL grammar.

bool isAlphaNumeric(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Relies on hex::value giving a negative number for a character that is no hex digit.
bool isHexDigit(char c) { return hex::value(c) >= 0; }

bool isUnreserved(char c) { return isAlphaNumeric(c) || std::string_view("-_.!~*'()").find(c) != std::string_view::npos; }
// Admitted in the data part of a URL. Of these, isToken takes only &, + and $, because the
// semicolon, slash, equals sign and comma divide the header.
bool isReserved(char c) { return std::string_view(";/?:@&=+$,").find(c) != std::string_view::npos; }

// Walks text, accepting "%" HEX HEX escapes and the characters `allowed` admits.
template <class Allowed>
bool consistsOfEscapedOr(std::string_view text, Allowed allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // Both digits must lie inside the text: "%4" has size 2, so 0 + 2 reaches the size and
            // it is refused, while "%41" has size 3 and goes on.
            if (i + 2 >= text.size()) return false;
            if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            // Skips the two digits; the loop's own step then passes the last of them.
            i += 2;
        } else if (!allowed(text[i])) {
            return false;
        }
    }
    // Empty text is accepted, so "data:," with nothing after the comma counts as well formed.
    // Callers that need content check for it themselves, as isToken does.
    return true;
}

// A MIME token that is also legal inside a URL.
bool isToken(std::string_view text) {
    auto tokenChar = [](char c) {
        return isAlphaNumeric(c) || std::string_view("-_.!~*'&+$").find(c) != std::string_view::npos;
    };
    return !text.empty() && consistsOfEscapedOr(text, tokenChar);
}

// Splits at the first slash. A second one ends up in the subtype, where isToken refuses it:
// "text/plain" passes, "text/" and "a/b/c" do not.
bool isMediaRange(std::string_view text) {
    std::size_t slash = text.find('/');
    return slash != std::string_view::npos && isToken(text.substr(0, slash)) && isToken(text.substr(slash + 1));
}

// Splits at the first equals sign, and both sides must be tokens: "charset=utf-8" passes, while a
// bare "charset" and "a=b=c" fail.
bool isParameter(std::string_view text) {
    std::size_t equals = text.find('=');
    return equals != std::string_view::npos && isToken(text.substr(0, equals)) && isToken(text.substr(equals + 1));
}

// Only for text that consistsOfEscapedOr has accepted.
std::string percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // For "%4A" this gives 4 * 16 + 10 = 74, the letter J. The two lookups go unchecked
            // here, which is why the text must have been accepted beforehand.
            out += static_cast<char>(hex::value(text[i + 1]) * 16 + hex::value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---- Messages.

std::string decimal(std::integral auto value) { return std::to_string(value); }

// The message text for an argument: its name, then what is wrong. Appended
// in place: g++ 12 misreads `std::string + literal` under the thread sanitizer
// as an out-of-bounds copy.
std::string about(std::string_view key, std::initializer_list<std::string_view> parts) {
    // The parts are views, so a string made by decimal must live until this returns. It does when
    // it is created inside the call's own argument list, as the callers here do.
    std::string message(key);
    for (std::string_view part : parts) message += part;
    return message;
}

ToolArgumentError failure(std::string message) { return ToolArgumentError{std::move(message)}; }

// One message covers a missing, mistyped, empty or overlong value. For "feature" and 200 it reads
// "feature is required and must be a non-empty string of at most 200 characters".
std::string requiredTextMessage(std::string_view field, std::size_t maxLength) {
    return about(field, {" is required and must be a non-empty string of at most ", decimal(maxLength), " characters"});
}

// ---- Value checks.

bool isBoolean(const Json* value) { return value != nullptr && value->is_boolean(); }

// The integer in range, or nothing for any other value; the caller knows the kind.
std::optional<std::int64_t> integerWithin(const Json& value, IntegerRange range) {
    // Must come before the signed test, because is_number_integer is also true for unsigned
    // values.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // Compared as unsigned before the cast: 18446744073709551615 would become -1 as a signed
        // number. The test for a negative maximum keeps that bound from turning into a huge
        // unsigned one.
        if (range.maximum < 0 || number > static_cast<std::uint64_t>(range.maximum)) return std::nullopt;
        auto signedNumber = static_cast<std::int64_t>(number);
        if (signedNumber < range.minimum) return std::nullopt;
        return signedNumber;
    }
    // Signed numbers arrive here, such as -1, which a range of 1 to 100 refuses. Floating-point
    // values match neither test and yield nothing, even when they are whole, like 5.0.
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < range.minimum || number > range.maximum) return std::nullopt;
        return number;
    }
    return std::nullopt;
}

// Takes the null that textValue gives for a missing or non-text value, so callers need no check of
// their own. The length is counted in graphemes, not bytes.
bool isNonEmptyTextWithin(const std::string* text, std::size_t maxLength) {
    return text != nullptr && !text->empty() && !graphemeCountExceeds(*text, maxLength);
}

template <class E>
std::optional<E> enumFromText(const Json* value) {
    // A missing value and one that is not plain text both give nothing here; callers that treat
    // them differently look the member up first.
    const std::string* text = textValue(value);
    if (text == nullptr) return std::nullopt;
    return ipc::enumFromRaw<E>(*text);
}

// Runs a tool's checks in order and keeps the first failure; once one check
// has failed the later ones are skipped, so the message names the first.
class ArgumentReader {
public:
    explicit ArgumentReader(const ToolArguments& arguments) : arguments_(arguments) {}

    // Run before the other checks, so that an unknown key is reported ahead of a missing or
    // malformed argument.
    void allowOnly(std::span<const std::string_view> allowed) {
        if (failed()) return;
        if (auto checked = rejectUnknownKeys(arguments_, allowed); !checked) error_ = checked.error();
    }

    // Also rejects unknown keys, so parsers that start with this do not call allowOnly. The extra
    // keys leave out session_id, which requiredSessionID adds itself.
    void sessionID(std::span<const std::string_view> allowedExtraKeys, std::string& out) {
        if (failed()) return;
        store(requiredSessionID(arguments_, allowedExtraKeys), out);
    }

    // Writes to out only on success; a failed check leaves it as it was.
    void requiredText(std::string_view key, std::size_t maxLength, std::string& out) {
        if (failed()) return;
        const std::string* text = textValue(member(arguments_, key));
        if (!isNonEmptyTextWithin(text, maxLength)) return fail(requiredTextMessage(key, maxLength));
        out = *text;
    }

    // Without a maximum the length is not limited, as for the cursors. A missing argument gives an
    // empty optional, while an empty string is accepted and kept.
    void optionalText(std::string_view key, std::optional<std::size_t> maxLength, std::optional<std::string>& out) {
        if (failed()) return;
        store(optionalString(member(arguments_, key), key, maxLength), out);
    }

    // A missing argument gives an empty list, the same as an empty array does.
    void textArray(std::string_view key, std::size_t maxItems, std::size_t maxItemLength,
                   std::vector<std::string>& out) {
        if (failed()) return;
        store(optionalStringArray(member(arguments_, key), key, maxItems, maxItemLength), out);
    }

    void windowID(std::uint32_t& out) {
        constexpr std::string_view key = "window_id";
        if (failed()) return;
        const Json* value = member(arguments_, key);
        // Absence is handled here because requiredUInt32 takes a reference; it also gives a
        // missing window_id a different message from a malformed one.
        if (value == nullptr) return fail(about(key, {" is required"}));
        store(requiredUInt32(*value, key), out);
    }

    // Both the value and the message for a bad one come from requiredEnum, whereas choice is
    // handed its message by the parser.
    template <class E>
    void recognizedValue(std::string_view key, E& out) {
        if (failed()) return;
        store(requiredEnum<E>(member(arguments_, key), key), out);
    }

    // A required choice whose message lists the values.
    template <class E>
    void choice(std::string_view key, std::string_view message, E& out) {
        if (failed()) return;
        auto parsed = enumFromText<E>(member(arguments_, key));
        if (!parsed) return fail(std::string(message));
        out = *parsed;
    }

    // The fallback stands in only for a missing argument. A misspelled value, or an explicit null,
    // is an error, so a client is never given the default redaction in place of one it asked for.
    template <class E>
    void redactionChoice(std::string_view key, E fallback, E& out) {
        if (failed()) return;
        const Json* value = member(arguments_, key);
        if (value == nullptr) {
            out = fallback;
            return;
        }
        auto parsed = enumFromText<E>(value);
        if (!parsed) return fail(about(key, {" has an unrecognized value"}));
        out = *parsed;
    }

    // The fallback is stored without a range check, so each default has to lie inside the range
    // passed with it.
    void optionalInteger(std::string_view key, IntegerRange range, std::int64_t fallback, std::int64_t& out) {
        if (failed()) return;
        const Json* value = member(arguments_, key);
        if (value == nullptr) {
            out = fallback;
            return;
        }
        // The kind is checked before the range to give the fitting message: for a limit of 1 to
        // 100, 50.5 "must be an integer" and 500 "must be between 1 and 100".
        if (argumentKind(*value) != ArgumentKind::integer) return fail(about(key, {" must be an integer"}));
        auto number = integerWithin(*value, range);
        if (!number) {
            return fail(about(key, {" must be between ", decimal(range.minimum), " and ", decimal(range.maximum)}));
        }
        out = *number;
    }

    // Leaves out empty when the argument is missing, so that the request can tell an unstated
    // value from false.
    void optionalBoolean(std::string_view key, std::optional<bool>& out) {
        if (failed()) return;
        const Json* value = member(arguments_, key);
        if (value == nullptr) {
            out.reset();
            return;
        }
        if (!isBoolean(value)) return fail(about(key, {" must be a boolean"}));
        out = value->get<bool>();
    }

    // After a failure, here or in an earlier check, read stays empty and out takes the fallback.
    // No caller sees it, since finish then returns the error instead of the record.
    void optionalBoolean(std::string_view key, bool fallback, bool& out) {
        std::optional<bool> read;
        optionalBoolean(key, read);
        out = read.value_or(fallback);
    }

    void requiredBoolean(std::string_view key, bool& out) {
        if (failed()) return;
        const Json* value = member(arguments_, key);
        // isBoolean is false for a null pointer, so a missing argument and one of another kind
        // share this message.
        if (!isBoolean(value)) return fail(about(key, {" is required and must be a boolean"}));
        out = value->get<bool>();
    }

    // Has to end each parser: it is the only place where a stored error comes out. After a failure
    // the partly filled record is dropped.
    template <class T>
    ArgumentResult<T> finish(T record) const {
        if (error_) return std::unexpected(*error_);
        return record;
    }

private:
    bool failed() const { return error_.has_value(); }
    void fail(std::string message) { error_ = failure(std::move(message)); }

    // Moves a validator's value into the record or keeps its error. It needs a value to move, so
    // allowOnly, whose check returns void, stores its error itself.
    template <class T, class U>
    void store(ArgumentResult<T> result, U& out) {
        if (result) {
            out = std::move(*result);
        } else {
            error_ = std::move(result.error());
        }
    }

    // Held by reference, so the arguments must outlive the reader; each parser keeps its reader as
    // a local variable.
    const ToolArguments& arguments_;
    // Set at most once, because the checks return early when it is already filled.
    std::optional<ToolArgumentError> error_;
};

// Redaction defaults when the client chooses none.
constexpr auto kDefaultRedactionPolicy = ipc::IPCRedactionPolicy::required;
constexpr auto kDefaultRedactionStyle = ipc::IPCRedactionStyle::solid;
// These three go into requests unchecked and must stay within their ranges: 50 in 1 to 100, 960 in
// 320 to 1280, and 30000 in 1000 to 60000.
constexpr std::int64_t kDefaultListLimit = 50;
constexpr std::int64_t kDefaultPreviewMaxEdge = 960;
constexpr std::int64_t kDefaultDeadlineMilliseconds = 30000;

}  // namespace

// ---- Kinds.

bool isWellFormedDataURL(std::string_view text) {
    constexpr std::string_view scheme = "data:";
    constexpr std::string_view base64Marker = "base64";
    // The comparison is exact, so "DATA:" in capitals is treated as ordinary text.
    if (!text.starts_with(scheme)) return false;
    text.remove_prefix(scheme.size());
    // The first comma ends the header; later ones belong to the data, where they are allowed.
    std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return false;
    std::string_view header = text.substr(0, comma);
    std::string_view data = text.substr(comma + 1);

    // Walks the header one segment at a time. In "data:text/plain;charset=utf-8;base64,SGk=" the
    // first segment is the media type, the second a parameter and the last the base64 marker; the
    // data then decodes to "Hi".
    bool base64 = false;
    bool first = true;
    while (true) {
        std::size_t semicolon = header.find(';');
        // Without a semicolon the position is npos, and substr takes all that is left of the
        // header.
        std::string_view segment = header.substr(0, semicolon);
        bool last = semicolon == std::string_view::npos;
        if (first) {
            // The media type may be left out, as in "data:;base64,SGk=", but whatever stands first
            // must be one: "data:base64,SGk=" fails for lack of a slash.
            if (!segment.empty() && !isMediaRange(segment)) return false;
        } else if (last && segment == base64Marker) {
            // The marker counts only as the last segment. Further forward it is tried as a
            // parameter and fails, having no equals sign.
            base64 = true;
        } else if (!isParameter(segment)) {
            return false;
        }
        if (last) break;
        header.remove_prefix(semicolon + 1);
        first = false;
    }

    if (!consistsOfEscapedOr(data, [](char c) { return isUnreserved(c) || isReserved(c); })) return false;
    // Escapes are undone before decoding, so padding written as "%3D" works like "=". The check on
    // the line above must come first, because percentDecoded reads two digits after each percent
    // sign without looking. Data without the marker needs no decoding to pass.
    return !base64 || base64::decode(percentDecoded(data)).has_value();
}

ArgumentKind argumentKind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return ArgumentKind::boolean;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return ArgumentKind::integer;
        case Json::value_t::number_float: return ArgumentKind::floatingPoint;
        case Json::value_t::string:
            // A string such as "data:,x" is classed as data, so textValue returns null for it and
            // the text checks refuse it. A string that only starts like a data URL but breaks its
            // grammar stays text.
            return isWellFormedDataURL(value.get_ref<const std::string&>()) ? ArgumentKind::data : ArgumentKind::text;
        case Json::value_t::binary: return ArgumentKind::data;
        case Json::value_t::array: return ArgumentKind::array;
        case Json::value_t::object: return ArgumentKind::object;
        case Json::value_t::null:
        case Json::value_t::discarded: return ArgumentKind::null;
    }
    // The cases name each value_t, so this is reached only by a value that matches none of them.
    return ArgumentKind::null;
}

// Accepts null so that it can be applied directly to what member returns. The result points into
// the JSON value and is valid only as long as that value is.
const std::string* textValue(const Json* value) {
    if (value == nullptr || argumentKind(*value) != ArgumentKind::text) return nullptr;
    return &value->get_ref<const std::string&>();
}

// Null means that the key is absent. A key holding a JSON null gives a real pointer, so the
// optional checks treat it as a wrong value and not as a missing one. The pointer refers into the
// map.
const Json* member(const ToolArguments& arguments, std::string_view key) {
    auto found = arguments.find(std::string(key));
    return found == arguments.end() ? nullptr : &found->second;
}

// ---- Shared validators.

ArgumentResult<void> rejectUnknownKeys(const ToolArguments& arguments, std::span<const std::string_view> allowed) {
    for (const auto& [key, value] : arguments) {
        // Stops at the first unknown key in the map's own order, so only one is named even if
        // there are several.
        if (std::ranges::find(allowed, key) == allowed.end()) return std::unexpected(failure("Unknown argument: " + key));
    }
    return {};
}

ArgumentResult<std::optional<std::string>> optionalString(const Json* value, std::string_view field,
                                                          std::optional<std::size_t> maxLength) {
    if (value == nullptr) return std::nullopt;
    const std::string* text = textValue(value);
    if (text == nullptr) return std::unexpected(failure(about(field, {" must be a string"})));
    // Only an upper limit is enforced; an empty string passes, unlike in the required text checks.
    if (maxLength && graphemeCountExceeds(*text, *maxLength)) {
        return std::unexpected(failure(about(field, {" must be at most ", decimal(*maxLength), " characters"})));
    }
    return *text;
}

ArgumentResult<std::vector<std::string>> optionalStringArray(const Json* value, std::string_view field,
                                                             std::size_t maxItems, std::size_t maxItemLength) {
    if (value == nullptr) return std::vector<std::string>{};
    // The count is checked before an entry is read or copied, and a value that is no array shares
    // the message with one that is too long.
    if (!value->is_array() || value->size() > maxItems) {
        return std::unexpected(failure(about(field, {" must be an array of at most ", decimal(maxItems), " strings"})));
    }
    std::vector<std::string> texts;
    texts.reserve(value->size());
    for (const Json& element : *value) {
        const std::string* text = textValue(&element);
        // One bad entry refuses the whole array, a data URL included. Empty entries are accepted.
        if (text == nullptr || graphemeCountExceeds(*text, maxItemLength)) {
            return std::unexpected(
                failure(about(field, {" entries must be strings of at most ", decimal(maxItemLength), " characters"})));
        }
        texts.push_back(*text);
    }
    return texts;
}

ArgumentResult<std::uint32_t> requiredUInt32(const Json& value, std::string_view field) {
    // The range is 0 to 4294967295, so the cast below cannot lose bits: 4294967295 passes and
    // 4294967296 is refused. Values that are not integers come back empty as well and get the same
    // message.
    auto number = integerWithin(value, kWindowID);
    if (!number) return std::unexpected(failure(about(field, {" must be an unsigned 32-bit integer"})));
    return static_cast<std::uint32_t>(*number);
}

ArgumentResult<std::string> requiredSessionID(const ToolArguments& arguments,
                                              std::span<const std::string_view> allowedExtraKeys) {
    constexpr std::string_view key = "session_id";
    // Copied because the caller's span is fixed and session_id has to be added to it.
    std::vector<std::string_view> allowed(allowedExtraKeys.begin(), allowedExtraKeys.end());
    allowed.push_back(key);
    // Unknown keys are reported before a missing or malformed session_id.
    if (auto checked = rejectUnknownKeys(arguments, allowed); !checked) return std::unexpected(checked.error());
    const std::string* text = textValue(member(arguments, key));
    if (!isNonEmptyTextWithin(text, kOpaqueIDMaxLength)) {
        return std::unexpected(failure(requiredTextMessage(key, kOpaqueIDMaxLength)));
    }
    return *text;
}

// ---- Per-tool parsers.

ArgumentResult<ipc::ListApplicationsRequest> parseListApplicationsArguments(const ToolArguments& arguments) {
    static constexpr std::array<std::string_view, 3> kAllowed{"query", "limit", "cursor"};
    ArgumentReader read(arguments);
    ipc::ListApplicationsRequest request;
    // All three arguments are optional, so an empty call is valid: no query, a limit of 50 and no
    // cursor.
    read.allowOnly(kAllowed);
    read.optionalText("query", kQueryMaxLength, request.query);
    read.optionalInteger("limit", kListLimit, kDefaultListLimit, request.limit);
    read.optionalText("cursor", std::nullopt, request.cursor);
    return read.finish(std::move(request));
}

ArgumentResult<ipc::ListWindowsRequest> parseListWindowsArguments(const ToolArguments& arguments) {
    static constexpr std::array<std::string_view, 3> kAllowed{"bundle_id", "limit", "cursor"};
    ArgumentReader read(arguments);
    ipc::ListWindowsRequest request;
    read.allowOnly(kAllowed);
    // The one required argument here: an empty call fails with the message for bundle_id.
    read.requiredText("bundle_id", kBundleIDMaxLength, request.bundleIdentifier);
    read.optionalInteger("limit", kListLimit, kDefaultListLimit, request.limit);
    read.optionalText("cursor", std::nullopt, request.cursor);
    return read.finish(std::move(request));
}

ArgumentResult<ParsedCaptureWindowArguments> parseCaptureWindowArguments(const ToolArguments& arguments) {
    static constexpr std::array<std::string_view, 7> kAllowed{
        "window_id", "expected_bundle_id", "redaction_policy", "redaction_style", "ocr", "preview_max_edge",
        "deadline_ms"};
    ArgumentReader read(arguments);
    ParsedCaptureWindowArguments parsed;
    // Refers into parsed, so filling the request fills the record that finish returns. The
    // deadline is kept beside the request, not in it.
    ipc::CaptureWindowRequest& request = parsed.ipcRequest;
    read.allowOnly(kAllowed);
    read.windowID(request.windowID);
    read.requiredText("expected_bundle_id", kBundleIDMaxLength, request.expectedBundleIdentifier);
    read.redactionChoice("redaction_policy", kDefaultRedactionPolicy, request.redactionPolicy);
    read.redactionChoice("redaction_style", kDefaultRedactionStyle, request.redactionStyle);
    read.optionalBoolean("ocr", false, request.ocr);
    read.optionalInteger("preview_max_edge", kPreviewMaxEdge, kDefaultPreviewMaxEdge, request.previewMaxEdge);
    read.optionalInteger("deadline_ms", kDeadlineMilliseconds, kDefaultDeadlineMilliseconds,
                         parsed.deadlineMilliseconds);
    return read.finish(std::move(parsed));
}

ArgumentResult<ParsedCaptureApplicationArguments> parseCaptureApplicationArguments(const ToolArguments& arguments) {
    static constexpr std::array<std::string_view, 8> kAllowed{
        "bundle_id", "window_policy", "redaction_policy", "redaction_style", "ocr", "preview_max_edge",
        "deadline_ms", "max_windows"};
    // Used without a range check, so it must stay within the 1 to 20 of kMaxWindows.
    constexpr std::int64_t kDefaultMaxWindows = 10;
    ArgumentReader read(arguments);
    ParsedCaptureApplicationArguments parsed;
    read.allowOnly(kAllowed);
    read.requiredText("bundle_id", kBundleIDMaxLength, parsed.bundleID);
    // The values in this message are written by hand and must change together with the names that
    // the enum accepts.
    read.choice("window_policy", "window_policy is required and must be one of: frontmostWindow, allOnScreenWindows",
                parsed.windowPolicy);
    read.redactionChoice("redaction_policy", kDefaultRedactionPolicy, parsed.redactionPolicy);
    read.redactionChoice("redaction_style", kDefaultRedactionStyle, parsed.redactionStyle);
    read.optionalBoolean("ocr", false, parsed.ocr);
    read.optionalInteger("preview_max_edge", kPreviewMaxEdge, kDefaultPreviewMaxEdge, parsed.previewMaxEdge);
    read.optionalInteger("deadline_ms", kDeadlineMilliseconds, kDefaultDeadlineMilliseconds,
                         parsed.deadlineMilliseconds);
    read.optionalInteger("max_windows", kMaxWindows, kDefaultMaxWindows, parsed.maxWindows);
    return read.finish(std::move(parsed));
}

ArgumentResult<ipc::GetCaptureManifestRequest> parseGetCaptureManifestArguments(const ToolArguments& arguments) {
    static constexpr std::array<std::string_view, 1> kAllowed{"capture_id"};
    ArgumentReader read(arguments);
    ipc::GetCaptureManifestRequest request;
    read.allowOnly(kAllowed);
    read.requiredText("capture_id", kOpaqueIDMaxLength, request.captureID);
    return read.finish(std::move(request));
}

ArgumentResult<ipc::DocumentationSessionBeginRequest> parseDocumentationSessionBeginArguments(
    const ToolArguments& arguments) {
    // No redaction policy: the broker applies the session's own.
    static constexpr std::array<std::string_view, 7> kAllowed{
        "bundle_id", "display_name", "mode", "redaction_style", "ttl_seconds", "max_artifacts", "allow_launch"};
    // Both defaults must lie inside their ranges: 1800 seconds, half an hour, in 60 to 14400, and
    // 20 artifacts in 1 to 200.
    constexpr std::int64_t kDefaultTTLSeconds = 1800;
    constexpr std::int64_t kDefaultMaxArtifacts = 20;
    ArgumentReader read(arguments);
    ipc::DocumentationSessionBeginRequest request;
    read.allowOnly(kAllowed);
    read.requiredText("bundle_id", kBundleIDMaxLength, request.bundleIdentifier);
    read.requiredText("display_name", kDisplayNameMaxLength, request.displayName);
    read.recognizedValue("mode", request.mode);
    read.redactionChoice("redaction_style", kDefaultRedactionStyle, request.redactionStyle);
    read.optionalInteger("ttl_seconds", kTTLSeconds, kDefaultTTLSeconds, request.ttlSeconds);
    read.optionalInteger("max_artifacts", kMaxArtifacts, kDefaultMaxArtifacts, request.maxArtifacts);
    read.optionalBoolean("allow_launch", false, request.allowLaunch);
    return read.finish(std::move(request));
}

ArgumentResult<ipc::DocumentationSessionCaptureStepRequest> parseDocumentationSessionCaptureStepArguments(
    const ToolArguments& arguments) {
    // session_id is left out of this list, since the sessionID check adds it.
    static constexpr std::array<std::string_view, 6> kExtraKeys{
        "window_id", "feature", "navigation_summary", "verification", "notes", "ocr"};
    ArgumentReader read(arguments);
    ipc::DocumentationSessionCaptureStepRequest request;
    // Comes first because it is also the check for unknown keys.
    read.sessionID(kExtraKeys, request.sessionID);
    read.windowID(request.windowID);
    read.requiredText("feature", kFeatureMaxLength, request.feature);
    read.recognizedValue("verification", request.verification);
    read.textArray("navigation_summary", kNavigationSummaryMaxItems, kNavigationSummaryItemMaxLength,
                   request.navigationSummary);
    read.textArray("notes", kNotesMaxItems, kNoteMaxLength, request.notes);
    read.optionalBoolean("ocr", false, request.ocr);
    return read.finish(std::move(request));
}

ArgumentResult<ipc::LaunchApplicationRequest> parseLaunchApplicationArguments(const ToolArguments& arguments) {
    static constexpr std::array<std::string_view, 1> kExtraKeys{"approve"};
    ArgumentReader read(arguments);
    ipc::LaunchApplicationRequest request;
    read.sessionID(kExtraKeys, request.sessionID);
    // The client has to state this one, as no default is assumed. An explicit false is a valid
    // argument and is passed on in the request.
    read.requiredBoolean("approve", request.approve);
    return read.finish(std::move(request));
}

ArgumentResult<ipc::InspectUIRequest> parseInspectUIArguments(const ToolArguments& arguments) {
    static constexpr std::array<std::string_view, 3> kExtraKeys{"element_ref", "max_depth", "max_nodes"};
    // Defaults inside their ranges: depth 4 in 1 to 12, and 150 nodes in 1 to 500.
    constexpr std::int64_t kDefaultMaxDepth = 4;
    constexpr std::int64_t kDefaultMaxNodes = 150;
    ArgumentReader read(arguments);
    ipc::InspectUIRequest request;
    read.sessionID(kExtraKeys, request.sessionID);
    read.optionalText("element_ref", kOpaqueIDMaxLength, request.elementRef);
    read.optionalInteger("max_depth", kMaxDepth, kDefaultMaxDepth, request.maxDepth);
    read.optionalInteger("max_nodes", kMaxNodes, kDefaultMaxNodes, request.maxNodes);
    return read.finish(std::move(request));
}

ArgumentResult<ipc::PerformUIActionRequest> parsePerformUIActionArguments(const ToolArguments& arguments) {
    static constexpr std::array<std::string_view, 3> kExtraKeys{"element_ref", "action", "value"};
    ArgumentReader read(arguments);
    ipc::PerformUIActionRequest request;
    read.sessionID(kExtraKeys, request.sessionID);
    // Required here, whereas parseInspectUIArguments accepts a call without an element_ref.
    read.requiredText("element_ref", kOpaqueIDMaxLength, request.elementRef);
    read.recognizedValue("action", request.action);
    // Not checked against the action: a missing value stays empty in the request, and an empty
    // string is passed on as one.
    read.optionalText("value", kActionValueMaxLength, request.value);
    return read.finish(std::move(request));
}

ArgumentResult<ipc::WaitForUIRequest> parseWaitForUIArguments(const ToolArguments& arguments) {
    static constexpr std::array<std::string_view, 6> kExtraKeys{
        "predicate", "role_query", "title_query", "element_ref", "expected_bool", "timeout_ms"};
    // Lies within the 100 to 15000 of kWaitTimeoutMilliseconds, as an unchecked default must.
    constexpr std::int64_t kDefaultTimeoutMilliseconds = 5000;
    ArgumentReader read(arguments);
    ipc::WaitForUIRequest request;
    read.sessionID(kExtraKeys, request.sessionID);
    read.recognizedValue("predicate", request.predicate);
    // The queries, the element and the expected value may each be absent whatever the predicate
    // is; the request carries them as given.
    read.optionalText("role_query", kQueryMaxLength, request.roleQuery);
    read.optionalText("title_query", kQueryMaxLength, request.titleQuery);
    read.optionalText("element_ref", kOpaqueIDMaxLength, request.elementRef);
    // Uses the overload without a fallback, so an absent expected_bool stays distinct from false.
    read.optionalBoolean("expected_bool", request.expectedBool);
    read.optionalInteger("timeout_ms", kWaitTimeoutMilliseconds, kDefaultTimeoutMilliseconds,
                         request.timeoutMilliseconds);
    return read.finish(std::move(request));
}

}  // namespace vantora::helper::MCPServerFactory
