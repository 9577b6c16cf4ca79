// Where answers go: straight to the transport, or into the batch that asked.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "MCP/Protocol.hpp"
#include "MCP/Transport.hpp"

namespace vantora::mcp::detail {

class Output {
public:
    explicit Output(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}
    // False when the message could not be written.
    bool send(const Json& message) const;

private:
    std::shared_ptr<Transport> transport_;
};

// The answers to one batch, written as one array once every element has
// settled; nothing at all when every element was a notification.
class Batch {
public:
    Batch(std::shared_ptr<const Output> output, std::size_t elements);
    void settle(std::optional<Json> response);

private:
    std::shared_ptr<const Output> output_;
    std::mutex mutex_;
    Json responses_ = Json::array();
    std::size_t pending_;
};

// The one answer to one incoming message. Move-only and settled exactly once:
// by send, by dismiss (nothing to say), or, for a request nobody answered, by
// an internal error from the destructor so the client is never left waiting.
class Reply {
public:
    explicit Reply(std::shared_ptr<const Output> output, std::shared_ptr<Batch> batch = nullptr);
    Reply(Reply&& other) noexcept;
    Reply& operator=(Reply&&) = delete;
    ~Reply();

    // Marks the message as a request that must be answered.
    void expectAnswer(const Json& id) { requestID_ = id; }
    void send(Json response);
    void dismiss();

private:
    void settle(std::optional<Json> response);

    std::shared_ptr<const Output> output_;
    std::shared_ptr<Batch> batch_;
    std::optional<Json> requestID_;
    std::atomic<bool> settled_{false};
};

}  // namespace vantora::mcp::detail
