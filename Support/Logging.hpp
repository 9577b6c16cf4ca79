// A small logging facade: copyable Logger values that carry a label, and one
// process-wide handler factory installed before the first logger is made.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vantora::logging {

enum class Level { trace, debug, info, notice, warning, error, critical };

std::string_view levelName(Level level);

// Sorted by key, which is the order the line layout wants.
using Metadata = std::map<std::string, std::string>;

class LogHandler {
public:
    virtual ~LogHandler() = default;
    virtual void log(Level level, std::string_view label, const Metadata& metadata,
                     std::string_view source, std::string_view message) = 0;
    Level threshold = Level::info;
};

using HandlerFactory = std::function<std::shared_ptr<LogHandler>(std::string_view label)>;

// Installs the factory used by every Logger constructed afterwards. Until one is
// installed, loggers drop everything.
void bootstrap(HandlerFactory factory);

class Logger {
public:
    explicit Logger(std::string label);
    Logger(std::string label, std::shared_ptr<LogHandler> handler);

    const std::string& label() const { return label_; }
    void log(Level level, std::string_view message, const Metadata& metadata = {},
             std::string_view source = kDefaultSource) const;
    void debug(std::string_view message, const Metadata& metadata = {}) const { log(Level::debug, message, metadata); }
    void info(std::string_view message, const Metadata& metadata = {}) const { log(Level::info, message, metadata); }
    void warning(std::string_view message, const Metadata& metadata = {}) const { log(Level::warning, message, metadata); }
    void error(std::string_view message, const Metadata& metadata = {}) const { log(Level::error, message, metadata); }

    static constexpr std::string_view kDefaultSource = "VantoraMCP";

private:
    std::string label_;
    std::shared_ptr<LogHandler> handler_;
};

// Escapes control characters (and the backslash) so that a value can never
// break a log line in two.
std::string escapeForLogLine(std::string_view text);

// One line: local time, level, label and colon, sorted key=value metadata,
// [source], message, line feed.
std::string formatLogLine(std::string_view localTime, Level level, std::string_view label,
                          const Metadata& metadata, std::string_view source, std::string_view message);

// "%Y-%m-%dT%H:%M:%S%z" of the current local time, or "<unknown>".
std::string currentLocalTimestamp();

// Writes whole lines to a file descriptor (standard error by default); one
// write per line under a process-wide lock so lines from threads never mix.
class StreamLogHandler final : public LogHandler {
public:
    using Sink = std::function<void(std::string_view line)>;
    explicit StreamLogHandler(Level threshold, Sink sink = {});
    void log(Level level, std::string_view label, const Metadata& metadata,
             std::string_view source, std::string_view message) override;

private:
    Sink sink_;
};

// Writes "label: message" lines to standard error, like StreamLogHandler's and
// under the same lock, but without time, level, metadata or source: the
// broker's log, whose lines people and scripts read as they are. Metadata has
// no place in it; callers say what matters in the message.
class BareLineLogHandler final : public LogHandler {
public:
    explicit BareLineLogHandler(Level threshold);
    void log(Level level, std::string_view label, const Metadata& metadata,
             std::string_view source, std::string_view message) override;
};

}  // namespace vantora::logging
