#include "Shared/IPC/ArtifactPathContainment.hpp"

#include <filesystem>
#include <system_error>

#include "Support/UUID.hpp"

namespace vantora::ipc::ArtifactPathContainment {

namespace {

namespace fs = std::filesystem;

// weakly_canonical leaves a dangling symbolic link in place, and opening the
// returned path would still follow it wherever it points.
bool containsSymbolicLink(const fs::path& path) {
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(prefix, ec))) return true;
    }
    return false;
}

// Absolute, lexically normal, then symbolic links of the existing part resolved.
std::optional<std::string> canonical(std::string_view text) {
    std::error_code ec;
    fs::path path = fs::absolute(fs::path(text), ec);
    if (ec) return std::nullopt;
    path = path.lexically_normal();
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec || containsSymbolicLink(resolved)) return std::nullopt;
    std::string out = resolved.lexically_normal().string();
    // lexically_normal keeps a trailing separator ("/r/" stays "/r/"); drop it but for the root.
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

std::optional<std::string> canonicalContainedPath(std::string_view candidate, std::string_view root) {
    if (candidate.empty() || root.empty()) return std::nullopt;
    auto r = canonical(root);
    auto c = canonical(candidate);
    if (!r || !c) return std::nullopt;
    if (*c == *r) return c;
    std::string prefix = r->back() == '/' ? *r : *r + "/";
    if (c->starts_with(prefix)) return c;
    return std::nullopt;
}

std::optional<std::string> validatedArtifactID(std::string_view text) {
    auto id = UUID::parse(text);
    if (!id) return std::nullopt;
    return id->uppercaseString();
}

}  // namespace vantora::ipc::ArtifactPathContainment
