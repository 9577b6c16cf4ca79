/*
 * Routes log messages to handlers and writes them as lines of text. A Logger takes its handler
 * from the installed factory when it is constructed, so bootstrap has to run before the loggers it
 * is meant to serve. Each message is then checked against the handler's threshold and passed on.
 * One mutex guards the factory; another, shared by both handlers here, keeps their lines from
 * mixing.
 */
#include "Support/Logging.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "Support/Hex.hpp"

namespace vantora::logging {

namespace {

// A local static is built on first use, so a Logger constructed during static initialization still
// finds a live mutex.
std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

HandlerFactory& installedFactory() {
    static HandlerFactory factory;
    return factory;
}

std::mutex& writeMutex() {
    static std::mutex mutex;
    return mutex;
}

// write may take only part of the text, so the loop goes on with what is left. An interrupted call
// is retried; after any other failure the rest of the line is dropped, as logging has nowhere to
// report it.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::string_view levelName(Level level) {
    switch (level) {
        case Level::trace: return "trace";
        case Level::debug: return "debug";
        case Level::info: return "info";
        case Level::notice: return "notice";
        case Level::warning: return "warning";
        case Level::error: return "error";
        case Level::critical: return "critical";
    }
    return "unknown";
}

void bootstrap(HandlerFactory factory) {
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}

Logger::Logger(std::string label) : label_(std::move(label)) {
    // The factory is copied under the lock and called outside it, so one that itself makes a
    // Logger or calls bootstrap does not deadlock. With no factory installed, handler_ stays null
    // and log does nothing.
    HandlerFactory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = installedFactory();
    }
    if (factory) handler_ = factory(label_);
}

Logger::Logger(std::string label, std::shared_ptr<LogHandler> handler)
    : label_(std::move(label)), handler_(std::move(handler)) {}

void Logger::log(Level level, std::string_view message, const Metadata& metadata,
                 std::string_view source) const {
    if (!handler_ || level < handler_->threshold) return;
    handler_->log(level, label_, metadata, source, message);
}

// Keeps a value from breaking its line: control bytes become visible escapes, such as \x1b for
// byte 0x1b. Bytes from 0x80 up pass unchanged, which leaves UTF-8 readable.
std::string escapeForLogLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
            // Doubled so that a backslash followed by n in the text stays distinct from an escaped
            // newline.
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out += hex::kLowerDigits[c >> 4];
                    out += hex::kLowerDigits[c & 0xf];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string formatLogLine(std::string_view localTime, Level level, std::string_view label,
                          const Metadata& metadata, std::string_view source, std::string_view message) {
    std::string line;
    line.reserve(64 + message.size());
    line += localTime;
    line += ' ';
    line += levelName(level);
    line += ' ';
    line += escapeForLogLine(label);
    line += ':';
    for (const auto& [key, value] : metadata) {
        line += ' ';
        line += escapeForLogLine(key);
        line += '=';
        line += escapeForLogLine(value);
    }
    line += " [";
    line += source.empty() ? std::string_view("n/a") : source;
    line += "] ";
    line += escapeForLogLine(message);
    line += '\n';
    return line;
}

std::string currentLocalTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads logging at once do not share a result.
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) return "<unknown>";
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S%z", &local);
    if (n == 0) return "<unknown>";
    return std::string(buffer, n);
}

StreamLogHandler::StreamLogHandler(Level threshold_, Sink sink) : sink_(std::move(sink)) {
    threshold = threshold_;
}

void StreamLogHandler::log(Level level, std::string_view label, const Metadata& metadata,
                           std::string_view source, std::string_view message) {
    std::string line = formatLogLine(currentLocalTimestamp(), level, label, metadata, source, message);
    // The line is formatted before the lock is taken, which keeps the locked part short. The sink
    // runs with the lock held, so it must not log through these handlers: the mutex is not
    // recursive.
    std::lock_guard lock(writeMutex());
    if (sink_) {
        sink_(line);
    } else {
        writeAll(STDERR_FILENO, line);
    }
}

BareLineLogHandler::BareLineLogHandler(Level threshold_) { threshold = threshold_; }

// Level, metadata and source are left out of the line; the level has already done its work in
// Logger::log.
void BareLineLogHandler::log(Level, std::string_view label, const Metadata&, std::string_view,
                             std::string_view message) {
    std::string line;
    // The 3 covers the colon, the space and the newline.
    line.reserve(label.size() + message.size() + 3);
    line += label;
    line += ": ";
    line += message;
    line += '\n';
    std::lock_guard lock(writeMutex());
    writeAll(STDERR_FILENO, line);
}

}  // namespace vantora::logging
