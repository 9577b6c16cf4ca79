#include "Shared/IPC/ArtifactPathContainment.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Support/UUID.hpp"
#include "Support/FileDescriptor.hpp"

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

constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;


// The kernel refuses every symbolic link and every way out of the directory
// during the whole lookup; -1 with ENOSYS where it lacks openat2.
int openBeneathByKernel(int rootFD, const std::string& relative) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kReadFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, rootFD, relative.c_str(), &how, sizeof how));
}

// The same by hand: one component at a time, none of them followed if it is a
// link. The components are canonical, so none is "." or "..".
int openBeneathByWalk(int rootFD, const std::string& relative) {
    FileDescriptor directory(::fcntl(rootFD, F_DUPFD_CLOEXEC, 0));
    if (directory.get() < 0) return -1;
    std::string_view rest = relative;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string component(rest.substr(0, slash));
        if (slash == std::string_view::npos) return ::openat(directory.get(), component.c_str(), kReadFlags);
        rest.remove_prefix(slash + 1);
        const int next = ::openat(directory.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        directory.reset(next);
        struct stat status{};
        if (::fstat(directory.get(), &status) != 0) return -1;
        if (!S_ISDIR(status.st_mode)) {
            errno = ELOOP;
            return -1;
        }
    }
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

int openContainedForReading(std::string_view canonicalPath, std::string_view root, Resolution resolution) {
    const auto canonicalRoot = root.empty() ? std::nullopt : canonical(root);
    if (!canonicalRoot) {
        errno = ENOENT;
        return -1;
    }
    const std::string& r = *canonicalRoot;
    FileDescriptor rootFD(::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (rootFD.get() < 0) return -1;
    if (canonicalPath == r) return ::openat(rootFD.get(), ".", kReadFlags);
    const std::string prefix = r.back() == '/' ? r : r + "/";
    if (!canonicalPath.starts_with(prefix) || canonicalPath.size() == prefix.size()) {
        errno = EXDEV;
        return -1;
    }
    const std::string relative(canonicalPath.substr(prefix.size()));
    if (resolution == Resolution::walk) return openBeneathByWalk(rootFD.get(), relative);
    const int fd = openBeneathByKernel(rootFD.get(), relative);
    // Without openat2 (an older kernel, or a filter that forbids it) the walk does the same.
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) return openBeneathByWalk(rootFD.get(), relative);
    return fd;
}

std::optional<std::string> validatedArtifactID(std::string_view text) {
    auto id = UUID::parse(text);
    if (!id) return std::nullopt;
    return id->uppercaseString();
}

}  // namespace vantora::ipc::ArtifactPathContainment
