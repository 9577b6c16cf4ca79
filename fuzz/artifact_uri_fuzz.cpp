// Parses the input as an artifact URI from resources/read. An accepted URI
// must name a capture id that can travel to the broker, and writing that id
// back into a URI (every byte outside the unreserved set escaped) must give
// the same capture and kind again. resources/read must agree: it asks the
// broker for exactly that artifact, and for nothing when the URI is refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "MCPServer/ArtifactResourceURI.hpp"
#include "MCPServer/ArtifactResources.hpp"
#include "Support/TextLength.hpp"
#include "common/ToolCallFakes.hpp"
#include "fuzz/FuzzCheck.hpp"

namespace {

using namespace vantora;
using helper::ParsedArtifactURI;

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string uriFor(const ParsedArtifactURI& artifact) {
    std::string uri = "vantora://captures/";
    for (unsigned char c : artifact.captureID) {
        if (isUnreserved(c)) {
            uri.push_back(static_cast<char>(c));
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            uri.append(escape);
        }
    }
    return uri.append("/").append(ipc::rawValue(artifact.kind));
}

// The broker is unreachable, so every read fails; what matters is what it asked for.
void checkRead(std::string_view uri, const std::optional<ParsedArtifactURI>& parsed) {
    testsupport::FakeBrokerClient client;
    const auto read = helper::MCPServerFactory::readResource(uri, client, logging::Logger("fuzz"));
    FUZZ_CHECK(!read && read.error().code == mcp::ErrorCode::invalidParams);
    const auto sent = client.sent();
    if (!parsed) {
        FUZZ_CHECK(sent.empty());
        return;
    }
    const ipc::BrokerOperation expected = ipc::ResolveArtifactResourceRequest{parsed->captureID, parsed->kind};
    FUZZ_CHECK(sent.size() == 1 && sent[0].operation == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = helper::ArtifactResourceURI::parse(text);
    checkRead(text, parsed);
    if (!parsed) return 0;
    const auto& id = parsed->captureID;
    FUZZ_CHECK(!id.empty() && isValidUTF8(id));
    FUZZ_CHECK(id.find('\0') == std::string::npos && id.find('/') == std::string::npos);
    FUZZ_CHECK(helper::ArtifactResourceURI::parse(uriFor(*parsed)) == parsed);
    return 0;
}
