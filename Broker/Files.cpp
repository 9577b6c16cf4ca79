/*
 * Creates directories and files through POSIX calls and reads files back, turning a failed call
 * into a message with the errno text. Both ways of writing a file go through fillAndClose, which
 * sets the mode, writes and closes, and then unlink what a failed write left behind. The two
 * bounded checks share openRegularFileBelow, which walks a relative path one name at a time and
 * hands back the open descriptor, so that the file examined is the file read. No state is kept
 * between calls.
 */
#include "Broker/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "Support/FileDescriptor.hpp"

namespace vantora::broker::files {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run before a later call such as close or unlink can overwrite it.
std::string failure(std::string_view what, const fs::path& path) {
    std::string message(what);
    message.append(" ").append(path.string()).append(": ").append(std::strerror(errno));
    return message;
}

// A write may take only part of the bytes: if 4 of 10 are accepted, the next round offers the
// remaining 6. A result of 0 counts as failure, since retrying it could loop forever. Empty input
// succeeds without a write.
bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Writes a freshly created file and closes it, with the mode asked for
// whatever the umask says.
std::expected<void, std::string> fillAndClose(int fd, const fs::path& path, std::span<const std::uint8_t> bytes, bool sync) {
    // The mode is set before any content goes in, and the first step that fails skips the rest.
    bool ok = ::fchmod(fd, kPrivateFileMode) == 0 && writeAll(fd, bytes) && (!sync || ::fsync(fd) == 0);
    // The message is built before close, which may change errno. The descriptor is closed on every
    // path, so callers must not use it afterwards.
    std::string error = ok ? "" : failure("cannot write", path);
    if (::close(fd) != 0 && ok) return std::unexpected(failure("cannot write", path));
    if (!ok) return std::unexpected(error);
    return {};
}

// The mode asked for, whatever the umask says.
std::expected<void, std::string> createDirectory(const fs::path& directory) {
    if (::mkdir(directory.c_str(), kPrivateDirectoryMode) != 0) return std::unexpected(failure("cannot create", directory));
    if (::chmod(directory.c_str(), kPrivateDirectoryMode) != 0) return std::unexpected(failure("cannot set the mode of", directory));
    return {};
}


std::expected<FileDescriptor, std::string> openRegularFileBelow(const fs::path& root, const fs::path& relative, std::uintmax_t maxBytes,
                                                            struct stat& status) {
    // An absolute path must be refused here, because openat ignores its directory descriptor when
    // given one.
    if (relative.empty() || !relative.is_relative()) return std::unexpected(relative.string() + " is not a relative path");
    FileDescriptor current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.get() < 0) return std::unexpected(failure("cannot open", root));
    fs::path walked = root;
    // O_NOFOLLOW guards only the final name of a path, so each part gets its own openat. For
    // a/b/c, a and b must open as directories and c may be anything until fstat below. A symbolic
    // link at root itself is still followed.
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        // A trailing slash yields an empty last part, so "a/" is refused too.
        if (part->empty() || *part == "." || *part == "..") return std::unexpected(relative.string() + " is not a plain path");
        walked /= *part;
        bool last = std::next(part) == relative.end();
        int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (last ? 0 : O_DIRECTORY);
        FileDescriptor next(::openat(current.get(), part->c_str(), flags));
        if (next.get() < 0) return std::unexpected(failure("cannot open", walked));
        current = std::move(next);
    }
    // Examines the open descriptor rather than the name, which could meanwhile point at another
    // file.
    if (::fstat(current.get(), &status) != 0) return std::unexpected(failure("cannot examine", walked));
    if (!S_ISREG(status.st_mode)) return std::unexpected(walked.string() + " is not a regular file");
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) {
        return std::unexpected(walked.string() + " is larger than " + std::to_string(maxBytes) + " bytes");
    }
    return current;
}

}  // namespace

std::expected<void, std::string> makePrivateDirectories(const fs::path& directory) {
    // Folding ".." first keeps needless directories from being made: /x/y/../z creates /x and
    // /x/z, but not /x/y.
    fs::path absolute = fs::absolute(directory).lexically_normal();
    fs::path built;
    for (const fs::path& part : absolute) {
        built /= part;
        if (part.empty() || built == built.root_path()) continue;
        struct stat status {};
        // stat follows symbolic links, so a link to a directory counts as an existing directory.
        if (::stat(built.c_str(), &status) == 0) {
            if (!S_ISDIR(status.st_mode)) return std::unexpected(built.string() + " is not a directory");
            continue;
        }
        if (errno != ENOENT) return std::unexpected(failure("cannot examine", built));
        if (auto created = createDirectory(built); !created && errno != EEXIST) return created;
    }
    return {};
}

std::expected<void, std::string> makePrivateDirectory(const fs::path& directory) { return createDirectory(directory); }

std::expected<void, std::string> writeNewFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
    if (fd < 0) return std::unexpected(failure("cannot create", path));
    auto written = fillAndClose(fd, path, bytes, /*sync=*/false);
    // O_EXCL means this call created the file, so removing it cannot cost anyone an older one.
    if (!written) ::unlink(path.c_str());
    return written;
}

std::expected<void, std::string> replaceFileAtomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::string hiddenName = ".";
    // For /d/state the template is /d/.state.XXXXXX. Staying in the target's directory keeps the
    // rename within one file system, which rename requires.
    hiddenName.append(path.filename().string()).append(".XXXXXX");
    std::string temporary = (path.parent_path() / hiddenName).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return std::unexpected(failure("cannot create a temporary file for", path));
    // Synced first, so that the name never points at a file that is not whole.
    auto written = fillAndClose(fd, temporary, bytes, /*sync=*/true);
    // The message is made before unlink can change errno. After a successful rename the temporary
    // name no longer exists, so nothing is unlinked.
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = std::unexpected(failure("cannot rename to", path));
    if (!written) ::unlink(temporary.c_str());
    return written;
}

// Has no size limit and follows symbolic links, unlike readRegularFileBelow.
std::expected<Bytes, std::string> readWholeFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(failure("cannot open", path));
    Bytes out;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            std::string error = failure("cannot read", path);
            ::close(fd);
            return std::unexpected(error);
        }
        if (got == 0) break;
        out.insert(out.end(), chunk, chunk + got);
    }
    ::close(fd);
    return out;
}

std::expected<void, std::string> checkRegularFileBelow(const fs::path& root, const fs::path& relative, std::uintmax_t maxBytes) {
    struct stat status {};
    auto opened = openRegularFileBelow(root, relative, maxBytes, status);
    if (!opened) return std::unexpected(opened.error());
    return {};
}

std::expected<Bytes, std::string> readRegularFileBelow(const fs::path& root, const fs::path& relative, std::uintmax_t maxBytes) {
    struct stat status {};
    auto opened = openRegularFileBelow(root, relative, maxBytes, status);
    if (!opened) return std::unexpected(opened.error());
    // The size from fstat is only a first guess; the loop reads until end of file, so a file that
    // shrank or grew within the bound comes back at its real length.
    Bytes out(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    for (;;) {
        // One byte of room past the bound notices a file that grew since fstat.
        if (filled == out.size()) out.resize(std::min<std::uintmax_t>(out.size() * 2 + 4096, maxBytes + 1));
        // The room offered is never zero, as a zero-length read would look like end of file. With
        // 10 bytes on disk and a bound of 10, the buffer grows to 11 and the second read returns
        // 0.
        ssize_t got = ::read(opened->get(), out.data() + filled, out.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(failure("cannot read", root / relative));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
        if (filled > maxBytes) return std::unexpected((root / relative).string() + " grew past " + std::to_string(maxBytes) + " bytes");
    }
    out.resize(filled);
    return out;
}

}  // namespace vantora::broker::files
