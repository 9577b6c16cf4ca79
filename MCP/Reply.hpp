// Where answers go: straight to the transport, or into the batch that asked.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MCP/Protocol.hpp"
#include "MCP/Transport.hpp"
#include "Support/Logging.hpp"

namespace vantora::mcp::detail {

// One outgoing message as text. A result written ahead by its handler stays
// where it is, as the body between the two halves of its envelope, and goes
// out in the same gathered write.
struct Line {
    std::string head;
    std::string body;
    std::string tail;

    std::size_t size() const { return head.size() + body.size() + tail.size(); }
};

class Output {
public:
    Output(std::shared_ptr<Transport> transport, logging::Logger log)
        : transport_(std::move(transport)), log_(std::move(log)) {}
    // False when the message could not be made or written; never throws.
    bool send(const Json& message) const;
    // May throw (bad_alloc) while gathering; false once the peer has gone.
    bool write(const Line& line) const;
    // The lines as one JSON array on one line.
    bool writeArray(std::span<const Line> lines) const;
    const logging::Logger& log() const { return log_; }

private:
    std::shared_ptr<Transport> transport_;
    logging::Logger log_;
};

// The answers to one batch, written as one array once every element has
// settled; nothing at all when every element was a notification. They are
// held as text, within kBatchAnswerBudget bytes: an answer that would exceed
// it is replaced by an internal error, unless it is the batch's first. When
// the whole line cannot be written, each request is answered with an
// internal error instead.
class Batch {
public:
    // A batch's answers must all be held until its last element settles, so
    // they are bounded apart from the per-answer bounds. Thousands of times
    // what a batch of ordinary calls answers, yet far below what a batch of
    // artifact reads could pile up (10,000 reads of a 95 KB image: 1.2 GiB).
    static constexpr std::size_t kBatchAnswerBudget = 64 * 1024 * 1024;

    Batch(std::shared_ptr<const Output> output, std::size_t elements);
    // id: the request's, for the error that replaces an answer over budget.
    void settle(std::optional<Line> answer, const Json& id) noexcept;
    // For the end of serving: writes the answers made so far, leaving out the
    // elements still unsettled, as requests cut off then are left unanswered;
    // their later answers are dropped. Nothing when the batch was written.
    void finishEarly() noexcept;

private:
    // Writes the answers as one array, or errors for their ids when that fails.
    void write(std::vector<Line> complete, const std::vector<Json>& ids) noexcept;

    std::shared_ptr<const Output> output_;
    std::mutex mutex_;
    std::vector<Line> answers_;
    // The ids of the requests answered, for errors should the line not be written.
    std::vector<Json> ids_;
    std::size_t bytes_ = 0;
    std::size_t pending_;
    bool finished_ = false;
};

// The one answer to one incoming message. Move-only and settled exactly once:
// by send, by dismiss (nothing to say), or, for a request nobody answered, by
// an internal error from the destructor so the client is never left waiting.
// An answer that cannot be made or written (memory ran out) is replaced by an
// internal error, or, when even that fails, logged.
class Reply {
public:
    explicit Reply(std::shared_ptr<const Output> output, std::shared_ptr<Batch> batch = nullptr);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&&) = delete;
    ~Reply();

    // Marks the message as a request that must be answered.
    void expectAnswer(const Json& id) { requestID_ = id; }
    void send(Json response) noexcept;
    // The successful answer to the request with this id.
    void sendResult(const Json& id, HandlerValue result) noexcept;
    void dismiss() noexcept;

private:
    void settle(std::optional<Line> answer) noexcept;
    void failed(const char* what) noexcept;

    std::shared_ptr<const Output> output_;
    std::shared_ptr<Batch> batch_;
    std::optional<Json> requestID_;
    std::atomic<bool> settled_{false};
};

}  // namespace vantora::mcp::detail
