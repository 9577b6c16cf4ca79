#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <vector>
#include <cstring>
#include <span>
#include <system_error>

#include "MCP/Transport.hpp"

namespace vantora::mcp {

namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;

std::string errorText(int error) {
    return std::generic_category().message(error);
}

std::optional<std::string> checkDescriptor(int fd, std::string_view role, bool forWriting) {
    const std::string name = std::string(role) + " descriptor " + std::to_string(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return name + " is not open: " + errorText(errno);
    const int mode = flags & O_ACCMODE;
    const bool usable = mode == O_RDWR || mode == (forWriting ? O_WRONLY : O_RDONLY);
    if (!usable) return name + (forWriting ? " is not writable" : " is not readable");
    return std::nullopt;
}

// Whoever started us may have left a descriptor non-blocking; wait instead of failing.
bool waitUntilReady(int fd, short events) {
    pollfd request{fd, events, 0};
    for (;;) {
        if (::poll(&request, 1, -1) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// 0 once every part is written, in order, else the errno that stopped it.
int writeAll(int fd, std::span<iovec> parts) {
    while (!parts.empty()) {
        // A batch's answer can come in more parts than one writev takes.
        const std::size_t count = std::min<std::size_t>(parts.size(), IOV_MAX);
        const ssize_t n = ::writev(fd, parts.data(), static_cast<int>(count));
        if (n >= 0) {
            auto written = static_cast<std::size_t>(n);
            while (!parts.empty() && written >= parts.front().iov_len) {
                written -= parts.front().iov_len;
                parts = parts.subspan(1);
            }
            if (!parts.empty()) {
                parts.front().iov_base = static_cast<char*>(parts.front().iov_base) + written;
                parts.front().iov_len -= written;
            }
            continue;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if ((error == EAGAIN || error == EWOULDBLOCK) && waitUntilReady(fd, POLLOUT)) continue;
        return error;
    }
    return 0;
}

}  // namespace

bool Transport::writeLine(std::span<const std::string_view> pieces) {
    std::string line;
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    line.reserve(size);
    for (std::string_view piece : pieces) line += piece;
    return writeLine(std::string_view(line));
}

StdioTransport::StdioTransport(int inputFD, int outputFD, logging::Logger log, std::size_t maxLineBytes)
    : inputFD_(inputFD), outputFD_(outputFD), log_(std::move(log)), maxLineBytes_(maxLineBytes) {}

std::optional<std::string> StdioTransport::open() {
    if (auto failure = checkDescriptor(inputFD_, "input", false)) return failure;
    return checkDescriptor(outputFD_, "output", true);
}

ReadOutcome StdioTransport::readLine() {
    for (;;) {
        if (auto outcome = takeBufferedLine()) return std::move(*outcome);
        if (eof_) return takeRemainder();
        fill();
    }
}

const char* StdioTransport::nextLineFeed() {
    const char* data = buffer_.data();
    const auto* newline = static_cast<const char*>(std::memchr(data + scanned_, '\n', buffer_.size() - scanned_));
    // What was looked at need not be looked at again.
    scanned_ = newline != nullptr ? static_cast<std::size_t>(newline - data) : buffer_.size();
    return newline;
}

std::optional<ReadOutcome> StdioTransport::takeBufferedLine() {
    const char* newline = nextLineFeed();
    if (newline == nullptr) {
        const std::size_t pending = buffer_.size() - start_;
        if (discarding_ || pending > maxLineBytes_) {
            discarding_ = true;
            discarded_ += pending;
            buffer_.clear();
            start_ = scanned_ = 0;
        }
        return std::nullopt;
    }
    const char* data = buffer_.data();
    const auto end = static_cast<std::size_t>(newline - data);
    const std::size_t lineStart = start_;
    const std::size_t length = end - lineStart;
    start_ = scanned_ = end + 1;
    if (discarding_ || length > maxLineBytes_) return tooLong(length);
    return ReadOutcome(std::string(data + lineStart, length));
}

// At end of input the last line may lack its line feed.
ReadOutcome StdioTransport::takeRemainder() {
    std::string rest = buffer_.substr(start_);
    buffer_.clear();
    start_ = scanned_ = 0;
    if (discarding_) return tooLong(rest.size());
    if (!rest.empty()) return rest;
    return EndOfInput{};
}

ReadOutcome StdioTransport::tooLong(std::size_t lineBytes) {
    LineTooLong outcome{discarded_ + lineBytes};
    discarding_ = false;
    discarded_ = 0;
    return outcome;
}

void StdioTransport::fill() {
    // Only the tail of a partial line is moved, once, so reading stays linear.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    char chunk[kReadChunkBytes];
    for (;;) {
        const ssize_t n = ::read(inputFD_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return;
        }
        if (n == 0) break;
        const int error = errno;
        if (error == EINTR) continue;
        if ((error == EAGAIN || error == EWOULDBLOCK) && waitUntilReady(inputFD_, POLLIN)) continue;
        log_.error("MCP input could not be read", {{"error", errorText(error)}});
        break;
    }
    eof_ = true;
}

bool StdioTransport::writeLine(std::string_view line) {
    return writeLine(std::span<const std::string_view>(&line, 1));
}

bool StdioTransport::writeLine(std::span<const std::string_view> pieces) {
    // One gathered write with the line feed: a line can be megabytes, so it is
    // neither joined nor copied to append one, and more writes would cost
    // system calls.
    char lineFeed = '\n';
    // Most messages come in a piece or three; only a batch needs the heap.
    constexpr std::size_t kOnStack = 8;
    std::array<iovec, kOnStack> few;
    std::vector<iovec> many;
    if (pieces.size() >= kOnStack) many.resize(pieces.size() + 1);
    const std::span<iovec> room = many.empty() ? std::span<iovec>(few) : std::span<iovec>(many);
    std::size_t used = 0;
    for (std::string_view piece : pieces) {
        if (!piece.empty()) room[used++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    room[used++] = iovec{&lineFeed, 1};
    std::lock_guard lock(writeMutex_);
    if (outputGone_) return false;
    const int error = writeAll(outputFD_, room.first(used));
    if (error == 0) return true;
    // A half-written line would corrupt the stream, so nothing more is written.
    outputGone_ = true;
    log_.warning("MCP output could not be written", {{"error", errorText(error)}});
    return false;
}

}  // namespace vantora::mcp
