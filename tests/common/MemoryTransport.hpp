// An in-memory Transport for driving an mcp::Server in tests: lines are fed in
// by the test, and what the server writes is collected for inspection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MCP/Protocol.hpp"
#include "MCP/Transport.hpp"

namespace vantora::testsupport {

class MemoryTransport final : public mcp::Transport {
public:
    void feed(std::string line) { push(std::move(line)); }
    void feedMessage(const mcp::Json& message) { push(message.dump()); }
    void feedTooLong(std::size_t bytes) { push(mcp::LineTooLong{bytes}); }
    void endInput() { push(mcp::EndOfInput{}); }
    void failOpen(std::string why) { openFailure_ = std::move(why); }
    // Later writes fail, as when the client has gone.
    void closeOutput() {
        std::lock_guard lock(mutex_);
        outputClosed_ = true;
    }

    std::optional<std::string> open() override { return openFailure_; }

    mcp::ReadOutcome readLine() override {
        std::unique_lock lock(mutex_);
        inputReady_.wait(lock, [&] { return !input_.empty(); });
        mcp::ReadOutcome next = input_.front();
        // End of input stays ended.
        if (!std::holds_alternative<mcp::EndOfInput>(next)) input_.pop_front();
        return next;
    }

    bool hasBufferedLine() override {
        std::lock_guard lock(mutex_);
        return !input_.empty() && std::holds_alternative<std::string>(input_.front());
    }

    bool writeLine(std::string_view line) override {
        std::lock_guard lock(mutex_);
        if (outputClosed_) return false;
        written_.emplace_back(line);
        outputChanged_.notify_all();
        return true;
    }

    std::vector<std::string> writtenLines() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

    // Every line written so far, parsed.
    std::vector<mcp::Json> messages() const {
        std::vector<mcp::Json> parsed;
        for (const auto& line : writtenLines()) parsed.push_back(mcp::Json::parse(line));
        return parsed;
    }

    // Waits until at least count lines are written. Bounded, so that a server
    // that never answers fails the test instead of hanging it.
    bool waitForLines(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lock(mutex_);
        return outputChanged_.wait_for(lock, timeout, [&] { return written_.size() >= count; });
    }

private:
    void push(mcp::ReadOutcome outcome) {
        std::lock_guard lock(mutex_);
        input_.push_back(std::move(outcome));
        inputReady_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable inputReady_;
    mutable std::condition_variable outputChanged_;
    std::deque<mcp::ReadOutcome> input_;
    std::vector<std::string> written_;
    std::optional<std::string> openFailure_;
    bool outputClosed_ = false;
};

}  // namespace vantora::testsupport
