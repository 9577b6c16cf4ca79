// Stand-ins for what a tool handler meets: a broker client that answers from a
// script and records what it was sent, a request context with its own stop
// source, and a logger whose lines are kept for inspection.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MCP/Server.hpp"
#include "MCPServer/IPCClient.hpp"
#include "Support/Dates.hpp"
#include "Support/Logging.hpp"

namespace vantora::testsupport {

class FakeBrokerClient final : public helper::BrokerClient {
public:
    struct Sent {
        ipc::BrokerOperation operation;
        TimePoint deadline;
        TimePoint sentAt;
        // Whether the stop token handed to send was already requested.
        bool stopped = false;
    };

    explicit FakeBrokerClient(std::filesystem::path baseDirectory = "/nonexistent/Vantora/MCP")
        : baseDirectory_(std::move(baseDirectory)) {}

    // Answers in order; once the script runs out every send fails as unreachable.
    void reply(helper::SendResult result) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(result));
    }
    void replyResult(ipc::BrokerResult result) { reply(helper::SendResult(std::move(result))); }
    void replyError(helper::SendError error) { reply(std::unexpected(std::move(error))); }

    // Runs inside send, before the answer is taken (e.g. to cancel mid-call).
    std::function<void()> onSend;

    helper::SendResult send(const ipc::BrokerOperation& operation, TimePoint deadline, std::stop_token stop) override {
        if (onSend) onSend();
        std::lock_guard lock(mutex_);
        sent_.push_back({operation, deadline, Clock::now(), stop.stop_requested()});
        if (replies_.empty()) return std::unexpected(helper::IPCClientError::of(helper::IPCClientError::Case::connectionFailed));
        helper::SendResult next = std::move(replies_.front());
        replies_.pop_front();
        return next;
    }

    const std::filesystem::path& baseDirectory() const override { return baseDirectory_; }

    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::filesystem::path baseDirectory_;
    mutable std::mutex mutex_;
    std::deque<helper::SendResult> replies_;
    std::vector<Sent> sent_;
};

class FakeRequestContext final : public mcp::RequestContext {
public:
    struct Notification {
        std::string method;
        mcp::Json params;
    };

    std::stop_token stopToken() const override { return stop_.get_token(); }
    const mcp::Json& requestID() const override { return requestID_; }
    std::string_view protocolVersion() const override { return "2025-11-25"; }
    bool sendNotification(std::string_view method, const mcp::Json& params) const override {
        std::lock_guard lock(mutex_);
        notifications_.push_back({std::string(method), params});
        return true;
    }

    void cancel() { stop_.request_stop(); }
    std::vector<Notification> notifications() const {
        std::lock_guard lock(mutex_);
        return notifications_;
    }

private:
    std::stop_source stop_;
    mcp::Json requestID_ = 1;
    mutable std::mutex mutex_;
    mutable std::vector<Notification> notifications_;
};

// A logger at debug level whose formatted lines are kept.
class CapturedLog {
public:
    CapturedLog()
        : logger_("com.orrin.vantora.mcp",
                  std::make_shared<logging::StreamLogHandler>(logging::Level::debug, [lines = lines_](std::string_view line) {
                      std::lock_guard lock(lines->mutex);
                      lines->text.emplace_back(line);
                  })) {}

    const logging::Logger& logger() const { return logger_; }
    std::vector<std::string> lines() const {
        std::lock_guard lock(lines_->mutex);
        return lines_->text;
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> text;
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
    logging::Logger logger_;
};

}  // namespace vantora::testsupport
