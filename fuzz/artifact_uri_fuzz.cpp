// Parses the input as an artifact URI from resources/read. An accepted URI
// must name a capture id that can travel to the broker, and writing that id
// back into a URI (every byte outside the unreserved set escaped) must give
// the same capture and kind again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "MCPServer/ArtifactResourceURI.hpp"
#include "Support/TextLength.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = helper::ArtifactResourceURI::parse(text);
    if (!parsed) return 0;
    const auto& id = parsed->captureID;
    FUZZ_CHECK(!id.empty() && isValidUTF8(id));
    FUZZ_CHECK(id.find('\0') == std::string::npos && id.find('/') == std::string::npos);
    FUZZ_CHECK(helper::ArtifactResourceURI::parse(uriFor(*parsed)) == parsed);
    return 0;
}
