#include "MCPServer/ArtifactResources.hpp"

#include <chrono>
#include <utility>

#include "MCPServer/ArtifactResourceAccess.hpp"
#include "MCPServer/ArtifactResourceURI.hpp"
#include "MCPServer/MCPServerFactory.hpp"
#include "Support/Base64.hpp"
#include "Support/Bytes.hpp"
#include "Support/TextLength.hpp"

namespace vantora::helper::MCPServerFactory {

namespace {

mcp::HandlerResult failure(int code, std::string message) {
    return std::unexpected(mcp::HandlerError::rpc(code, std::move(message)));
}

// The one resource content of a read. An image travels as Base64; text that
// is not valid UTF-8 could not travel in a JSON string and is answered empty.
Json resourceContent(std::string_view uri, const ipc::ArtifactResourceLocationDTO& location,
                     ipc::ArtifactResourceKind kind, const Bytes& bytes) {
    Json content = Json::object();
    content["uri"] = uri;
    content["mimeType"] = location.mimeType;
    if (kind == ipc::ArtifactResourceKind::image) {
        // Built once and moved in: for a large image this string is most of the answer.
        content["blob"] = base64::encode(bytes);
    } else {
        std::string_view text = asText(bytes);
        content["text"] = isValidUTF8(text) ? std::string(text) : std::string();
    }
    return content;
}

}  // namespace

std::filesystem::path artifactRoot(const BrokerClient& client) {
    return client.baseDirectory() / "Artifacts";
}

SendResult resolveArtifactResource(BrokerClient& client, std::string captureID, ipc::ArtifactResourceKind kind) {
    constexpr std::chrono::seconds kResolutionTimeout{10};
    return client.send(ipc::ResolveArtifactResourceRequest{std::move(captureID), kind}, Clock::now() + kResolutionTimeout);
}

mcp::HandlerResult readResource(std::string_view uri, BrokerClient& client, logging::Logger log) {
    auto parsed = ArtifactResourceURI::parse(uri);
    if (!parsed) return failure(mcp::ErrorCode::invalidParams, "Unknown resource URI: " + std::string(uri));

    SendResult resolved = resolveArtifactResource(client, parsed->captureID, parsed->kind);
    if (!resolved) {
        if (const auto* clientError = std::get_if<IPCClientError>(&resolved.error())) {
            auto [code, message] = mapIPCError(*clientError);
            return failure(mcp::ErrorCode::invalidParams, std::string(ipc::rawValue(code)) + ": " + message);
        }
        return failure(mcp::ErrorCode::internalError, describe(resolved.error()));
    }
    const auto* location = std::get_if<ipc::ArtifactResourceLocationDTO>(&*resolved);
    if (location == nullptr) return failure(mcp::ErrorCode::internalError, std::string(kUnexpectedResultShape));

    auto bytes = ArtifactResourceAccess::readData(*location, artifactRoot(client));
    if (!bytes) {
        log.error("Artifact resource read failed", {{"uri", std::string(uri)}, {"error", std::string(describe(bytes.error()))}});
        return failure(mcp::ErrorCode::internalError, "Could not read the requested resource");
    }

    Json contents = Json::array();
    contents.push_back(resourceContent(uri, *location, parsed->kind, *bytes));
    Json result = Json::object();
    result["contents"] = std::move(contents);
    return result;
}

}  // namespace vantora::helper::MCPServerFactory
