#include "MCPServer/ArtifactResources.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "MCPServer/ArtifactResourceAccess.hpp"
#include "MCPServer/ArtifactResourceURI.hpp"
#include "MCPServer/ToolDispatch.hpp"
#include "Shared/IPC/IPCProtocol.hpp"
#include "Support/Base64.hpp"
#include "Support/Bytes.hpp"
#include "Support/JsonText.hpp"
#include "Support/TextLength.hpp"

namespace vantora::helper::MCPServerFactory {

namespace {

mcp::HandlerResult failure(int code, std::string message) {
    return std::unexpected(mcp::HandlerError::rpc(code, std::move(message)));
}

// A content's text (its Base64 or its escaped JSON string) above this is
// refused rather than answered. Far above any real capture (an uncompressed
// 8K frame of 4 bytes a pixel is 127 MiB, 170 MiB in Base64), and below the
// longest string a JavaScript client can hold (about 512 MiB), so that every
// answer written can also be read.
constexpr std::uint64_t kMaxContentTextBytes = 384 * 1024 * 1024;

// The file is read in pieces of this size, a multiple of 3 so that the Base64
// of the pieces joins into the Base64 of the whole.
constexpr std::size_t kPieceBytes = 3 * 64 * 1024;

using AccessResult = std::expected<void, ArtifactResourceAccessError>;

std::string jsonString(std::string_view text) {
    return vantora::compactJsonText(Json(text), Json::error_handler_t::replace);
}

// Fills buffer from offset on, short only at end of file; -1 on failure.
std::int64_t readPiece(int fd, std::uint64_t offset, std::span<char> buffer) {
    std::size_t used = 0;
    while (used < buffer.size()) {
        const ssize_t n = ::pread(fd, buffer.data() + used, buffer.size() - used, static_cast<off_t>(offset + used));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(used);
}

std::uint64_t base64Length(std::uint64_t bytes) { return (bytes + 2) / 3 * 4; }

// The Base64 of the file, appended to out piece by piece.
AccessResult appendBase64(const ArtifactFile& file, std::string& out) {
    std::vector<char> piece(kPieceBytes);
    std::uint64_t offset = 0;
    for (;;) {
        const std::int64_t n = readPiece(file.fd(), offset, piece);
        if (n < 0) return std::unexpected(ArtifactResourceAccessError::readFailed);
        if (n == 0) return {};
        offset += static_cast<std::uint64_t>(n);
        // The file may have grown since its size was checked.
        if (base64Length(offset) > kMaxContentTextBytes) return std::unexpected(ArtifactResourceAccessError::tooLarge);
        out += base64::encode(asBytes(std::string_view(piece.data(), static_cast<std::size_t>(n))));
        if (static_cast<std::size_t>(n) < piece.size()) return {};
    }
}

// Bytes at the end of text that begin a character not complete within it.
std::size_t unfinishedCharacter(std::string_view text) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(4, text.size()); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        const std::size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        return back < length ? back : 0;
    }
    return 0;
}

enum class Scan { valid, invalid };

// Hands the file's contents to take in pieces cut between characters; invalid
// as soon as some piece is not UTF-8. take may fail the scan.
template <class Take>
std::expected<Scan, ArtifactResourceAccessError> scanUTF8(const ArtifactFile& file, Take take) {
    std::vector<char> piece(kPieceBytes);
    std::size_t carried = 0;  // the start of a character cut off by the last piece
    std::uint64_t offset = 0;
    for (;;) {
        const std::int64_t n = readPiece(file.fd(), offset, std::span<char>(piece).subspan(carried));
        if (n < 0) return std::unexpected(ArtifactResourceAccessError::readFailed);
        offset += static_cast<std::uint64_t>(n);
        const bool atEnd = carried + static_cast<std::size_t>(n) < piece.size();
        std::string_view text(piece.data(), carried + static_cast<std::size_t>(n));
        const std::size_t unfinished = atEnd ? 0 : unfinishedCharacter(text);
        text.remove_suffix(unfinished);
        if (!isValidUTF8(text)) return Scan::invalid;
        if (AccessResult taken = take(text); !taken) return std::unexpected(taken.error());
        if (atEnd) return Scan::valid;
        std::memmove(piece.data(), piece.data() + text.size(), unfinished);
        carried = unfinished;
    }
}

// The result's JSON text, written straight from the file: the text is the
// answer's only copy of the contents, and the file is never held whole.
// Byte for byte what the library writes for the same result: members in key
// order; an image's bytes as Base64 in "blob"; text that is not valid UTF-8
// could not travel in a JSON string and is answered empty.
std::expected<std::string, ArtifactResourceAccessError> resultText(std::string_view uri,
                                                                   const ipc::ArtifactResourceLocationDTO& location,
                                                                   ipc::ArtifactResourceKind kind,
                                                                   const ArtifactFile& file) {
    std::string out;
    if (kind == ipc::ArtifactResourceKind::image) {
        const std::uint64_t length = base64Length(file.size());
        if (length > kMaxContentTextBytes) return std::unexpected(ArtifactResourceAccessError::tooLarge);
        const std::string head = R"({"contents":[{"blob":")";
        const std::string tail = R"(","mimeType":)" + jsonString(location.mimeType) + R"(,"uri":)" + jsonString(uri) + "}]}";
        out.reserve(head.size() + length + tail.size());
        out += head;
        if (AccessResult encoded = appendBase64(file, out); !encoded) return std::unexpected(encoded.error());
        out += tail;
        return out;
    }
    const std::string head = R"({"contents":[{"mimeType":)" + jsonString(location.mimeType) + R"(,"text":")";
    const std::string tail = R"(","uri":)" + jsonString(uri) + "}]}";
    // Escaping can make the text up to six times longer, so a first pass
    // measures it: the answer is then allocated once, at its size.
    std::uint64_t length = 0;
    auto measured = scanUTF8(file, [&](std::string_view text) -> AccessResult {
        length += escapedJsonStringLength(text);
        if (length > kMaxContentTextBytes) return std::unexpected(ArtifactResourceAccessError::tooLarge);
        return {};
    });
    if (!measured) return std::unexpected(measured.error());
    if (*measured == Scan::invalid) return head + tail;
    out.reserve(head.size() + length + tail.size());
    out += head;
    // The second pass judges what it reads itself, should the file change.
    auto written = scanUTF8(file, [&](std::string_view text) -> AccessResult {
        appendEscapedJsonString(out, text);
        if (out.size() - head.size() > kMaxContentTextBytes) return std::unexpected(ArtifactResourceAccessError::tooLarge);
        return {};
    });
    if (!written) return std::unexpected(written.error());
    if (*written == Scan::invalid) out.resize(head.size());
    out += tail;
    return out;
}

}  // namespace

std::filesystem::path artifactRoot(const BrokerClient& client) {
    return client.baseDirectory() / ipc::IPCProtocol::artifactDirectoryName;
}

SendResult resolveArtifactResource(BrokerClient& client, std::string captureID, ipc::ArtifactResourceKind kind,
                                   std::stop_token stop) {
    constexpr std::chrono::seconds kResolutionTimeout{10};
    return client.send(ipc::ResolveArtifactResourceRequest{std::move(captureID), kind}, Clock::now() + kResolutionTimeout,
                       std::move(stop));
}

mcp::HandlerResult readResource(std::string_view uri, BrokerClient& client, logging::Logger log, std::stop_token stop) {
    auto parsed = ArtifactResourceURI::parse(uri);
    if (!parsed) return failure(mcp::ErrorCode::invalidParams, "Unknown resource URI: " + std::string(uri));

    SendResult resolved = resolveArtifactResource(client, parsed->captureID, parsed->kind, stop);
    // What a stopped resolution failed with is no answer to give.
    if (!resolved && stop.stop_requested()) return std::unexpected(mcp::HandlerError::cancellation());
    if (!resolved) {
        if (const auto* clientError = std::get_if<IPCClientError>(&resolved.error())) {
            auto [code, message] = mapIPCError(*clientError);
            return failure(mcp::ErrorCode::invalidParams, std::string(ipc::rawValue(code)) + ": " + message);
        }
        // A URI can be long enough that the request for it cannot be sent.
        if (std::holds_alternative<RequestTooLargeError>(resolved.error())) {
            return failure(mcp::ErrorCode::invalidParams, "The resource URI is too large to send");
        }
        return failure(mcp::ErrorCode::internalError, describe(resolved.error()));
    }
    const auto* location = std::get_if<ipc::ArtifactResourceLocationDTO>(&*resolved);
    if (location == nullptr) return failure(mcp::ErrorCode::internalError, std::string(kUnexpectedResultShape));

    auto file = ArtifactResourceAccess::open(*location, artifactRoot(client));
    auto text = file ? resultText(uri, *location, parsed->kind, *file)
                     : std::expected<std::string, ArtifactResourceAccessError>(std::unexpected(file.error()));
    if (!text) {
        log.error("Artifact resource read failed", {{"uri", std::string(uri)}, {"error", std::string(describe(text.error()))}});
        return failure(mcp::ErrorCode::internalError, "Could not read the requested resource");
    }
    return mcp::ResultText(std::move(*text));
}

}  // namespace vantora::helper::MCPServerFactory
