// A helper base directory for artifact tests: the artifact root, and the
// descriptor beside it, which no artifact read may reach.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/TestBrokerPeer.hpp"

namespace vantora::testsupport {

class ArtifactHome {
public:
    ArtifactHome() {
        std::filesystem::create_directories(root());
        test::writeFile(descriptor(), R"({"session_token":"secret"})");
    }

    const std::filesystem::path& base() const { return scratch_.path(); }
    std::filesystem::path root() const { return base() / "Artifacts"; }
    std::filesystem::path descriptor() const { return base() / "broker.json"; }

    // Writes a file below the root; the path is the one the broker would name.
    std::filesystem::path put(const std::filesystem::path& relative, std::string_view contents) const {
        std::filesystem::path path = root() / relative;
        std::filesystem::create_directories(path.parent_path());
        test::writeFile(path, contents);
        return path;
    }

private:
    test::TemporaryDirectory scratch_;
};

}  // namespace vantora::testsupport
