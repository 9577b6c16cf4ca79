#include "MCP/Reply.hpp"

#include "MCP/JsonRpc.hpp"

namespace vantora::mcp::detail {

bool Output::send(const Json& message) const {
    return transport_->writeLine(jsonrpc::serialize(message));
}

Batch::Batch(std::shared_ptr<const Output> output, std::size_t elements)
    : output_(std::move(output)), pending_(elements) {}

void Batch::settle(std::optional<Json> response) {
    Json complete;
    {
        std::lock_guard lock(mutex_);
        if (response) responses_.push_back(std::move(*response));
        if (--pending_ > 0 || responses_.empty()) return;
        complete = std::move(responses_);
    }
    output_->send(complete);
}

Reply::Reply(std::shared_ptr<const Output> output, std::shared_ptr<Batch> batch)
    : output_(std::move(output)), batch_(std::move(batch)) {}

Reply::Reply(Reply&& other) noexcept
    : output_(std::move(other.output_)),
      batch_(std::move(other.batch_)),
      requestID_(std::move(other.requestID_)),
      settled_(other.settled_.exchange(true)) {}

Reply::~Reply() {
    if (settled_.load()) return;
    if (requestID_) {
        const int code = ErrorCode::internalError;
        settle(jsonrpc::error(*requestID_, code, jsonrpc::standardMessage(code)));
    } else {
        settle(std::nullopt);
    }
}

void Reply::send(Json response) {
    settle(std::move(response));
}

void Reply::dismiss() {
    settle(std::nullopt);
}

void Reply::settle(std::optional<Json> response) {
    if (settled_.exchange(true)) return;
    if (batch_) {
        batch_->settle(std::move(response));
    } else if (response) {
        output_->send(*response);
    }
}

}  // namespace vantora::mcp::detail
