// An in-memory Transport for driving an mcp::Server in tests: lines are fed in
// by the test, and what the server writes is collected for inspection. With
// Input::pipe the lines go through a real pipe read by a StdioTransport, so
// that the server's threads wait on a descriptor as they do on standard input.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MCP/Protocol.hpp"
#include "MCP/Transport.hpp"

namespace vantora::testsupport {

class MemoryTransport final : public mcp::Transport {
public:
    enum class Input { queue, pipe };

    explicit MemoryTransport(Input input = Input::queue) {
        if (input == Input::queue) return;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        pipeRead_ = ends[0];
        pipeWrite_ = ends[1];
        // Room for everything a test feeds before the server reads it.
        (void)::fcntl(pipeWrite_, F_SETPIPE_SZ, 1 << 20);
        piped_ = std::make_unique<mcp::StdioTransport>(pipeRead_, -1, logging::Logger("test"), kPipedMaxLineBytes);
    }
    ~MemoryTransport() override {
        if (pipeRead_ >= 0) ::close(pipeRead_);
        if (pipeWrite_ >= 0) ::close(pipeWrite_);
    }

    void feed(std::string line) {
        if (!piped_) return push(std::move(line));
        writeToPipe(line.append("\n"));
    }
    void feedMessage(const mcp::Json& message) { feed(message.dump()); }
    void feedTooLong(std::size_t bytes) {
        if (!piped_) return push(mcp::LineTooLong{bytes});
        feed(std::string(std::max(bytes, kPipedMaxLineBytes + 1), 'x'));
    }
    void endInput() {
        if (!piped_) return push(mcp::EndOfInput{});
        std::lock_guard lock(pipeMutex_);
        if (pipeWrite_ >= 0) ::close(std::exchange(pipeWrite_, -1));
    }
    void failOpen(std::string why) { openFailure_ = std::move(why); }
    // Later writes fail, as when the client has gone.
    void closeOutput() {
        std::lock_guard lock(mutex_);
        outputClosed_ = true;
    }

    std::optional<std::string> open() override { return openFailure_; }

    mcp::ReadOutcome readLine() override {
        if (piped_) return piped_->readLine();
        std::unique_lock lock(mutex_);
        inputReady_.wait(lock, [&] { return !input_.empty(); });
        mcp::ReadOutcome next = input_.front();
        // End of input stays ended.
        if (!std::holds_alternative<mcp::EndOfInput>(next)) input_.pop_front();
        return next;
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
    static constexpr std::size_t kPipedMaxLineBytes = 4 * 1024 * 1024;

    void writeToPipe(std::string_view bytes) {
        std::lock_guard lock(pipeMutex_);
        while (!bytes.empty()) {
            const ssize_t n = ::write(pipeWrite_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("writing the test pipe failed");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void push(mcp::ReadOutcome outcome) {
        std::lock_guard lock(mutex_);
        input_.push_back(std::move(outcome));
        inputReady_.notify_all();
    }

    int pipeRead_ = -1;
    int pipeWrite_ = -1;
    std::mutex pipeMutex_;
    std::unique_ptr<mcp::StdioTransport> piped_;

    mutable std::mutex mutex_;
    std::condition_variable inputReady_;
    mutable std::condition_variable outputChanged_;
    std::deque<mcp::ReadOutcome> input_;
    std::vector<std::string> written_;
    std::optional<std::string> openFailure_;
    bool outputClosed_ = false;
};

}  // namespace vantora::testsupport
