#include "MCPServer/ArtifactResourceURI.hpp"

#include <uriparser/Uri.h>

#include <vector>

#include "Shared/IPC/IPCProtocol.hpp"
#include "Support/TextLength.hpp"

namespace vantora::helper::ArtifactResourceURI {

namespace {

std::string_view textOf(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr) return {};
    return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

// Frees what a successful parse allocated (a failed parse frees its own).
struct ParsedURIGuard {
    UriUriA* uri;
    ~ParsedURIGuard() { uriFreeUriMembersA(uri); }
};

std::string percentDecoded(std::string_view raw) {
    std::string text(raw);
    // The parser has already refused malformed escapes; the end pointer keeps a decoded NUL.
    const char* end = uriUnescapeInPlaceA(text.data());
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

// Decoding each raw segment and splitting the result gives the same segments as
// decoding the whole path first: a decoded "%2F" separates like a literal "/".
std::vector<std::string> decodedSegments(const UriPathSegmentA* head) {
    std::vector<std::string> segments;
    for (const auto* raw = head; raw != nullptr; raw = raw->next) {
        std::string decoded = percentDecoded(textOf(raw->text));
        std::string_view rest = decoded;
        while (!rest.empty()) {
            auto slash = rest.find('/');
            auto piece = rest.substr(0, slash);
            if (!piece.empty()) segments.emplace_back(piece);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        }
    }
    return segments;
}

bool isUsableCaptureID(std::string_view id) {
    return id.find('\0') == std::string_view::npos && isValidUTF8(id);
}

}  // namespace

std::optional<ParsedArtifactURI> parse(std::string_view text) {
    UriUriA uri{};
    const char* errorPosition = nullptr;
    if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), &errorPosition) != URI_SUCCESS) {
        return std::nullopt;
    }
    ParsedURIGuard guard{&uri};
    if (textOf(uri.scheme) != ipc::IPCProtocol::artifactURIScheme ||
        textOf(uri.hostText) != ipc::IPCProtocol::artifactURIHost) return std::nullopt;
    auto segments = decodedSegments(uri.pathHead);
    if (segments.size() != 2) return std::nullopt;
    auto kind = ipc::enumFromRaw<ipc::ArtifactResourceKind>(segments[1]);
    if (!kind || !isUsableCaptureID(segments[0])) return std::nullopt;
    return ParsedArtifactURI{std::move(segments[0]), *kind};
}

}  // namespace vantora::helper::ArtifactResourceURI
