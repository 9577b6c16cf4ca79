/*
 * Renders answers as lines of up to three text pieces and hands them to the transport, at once or
 * gathered into a batch. Sending, dismissing, failing and destroying a Reply all lead to its
 * settle, where the first caller to flip the flag wins. With a batch the line goes there, and one
 * array is written when the last element settles or the batch is finished early. Failures to
 * render or write are logged, and an internal error is tried in place of the answer.
 */
#include "MCP/Reply.hpp"

#include <array>
#include <exception>
#include <utility>
#include <variant>

#include "MCP/JsonRpc.hpp"

namespace vantora::mcp::detail {

namespace {

// Head and tail stay empty, which lets Output::write pass the body on as a single piece.
Line render(const Json& message) { return Line{{}, jsonrpc::serialize(message), {}}; }

Line renderResult(const Json& id, HandlerValue&& value) {
    // The envelope around the result is written as text, not built as a tree.
    if (auto* json = std::get_if<Json>(&value)) {
        return Line{jsonrpc::resultHead(id), jsonrpc::serialize(*json), std::string(jsonrpc::kResultTail)};
    }
    auto& result = std::get<ResultText>(value);
    std::string tail(jsonrpc::kResultTail);
    std::string extra = result.extraMembers();
    std::string body = std::move(result).text();
    // For the text `{"a":1}` and the extra `"b":2`, the body becomes `{"a":1` and the tail
    // `,"b":2}}`, whose last brace closes the envelope. For `{}` no comma is put in.
    if (!extra.empty() && body.size() >= 2 && body.back() == '}') {
        // The object's closing brace moves behind the extra members.
        body.pop_back();
        if (body.back() != '{') extra.insert(extra.begin(), ',');
        tail = std::move(extra) + "}" + tail;
    }
    return Line{jsonrpc::resultHead(id), std::move(body), std::move(tail)};
}

// The answer that stands in for one that could not be made or written.
std::optional<Line> internalError(const Json& id, std::optional<std::string_view> data = {}) noexcept {
    const int code = ErrorCode::internalError;
    // Building the error allocates too. If that throws, the caller gets nullopt and has nothing to
    // send.
    try {
        return render(jsonrpc::error(id, code, jsonrpc::standardMessage(code), data));
    } catch (...) {
        return std::nullopt;
    }
}

// Logging may itself need memory that is not there.
void logQuietly(const Output& output, const char* message, const char* what) noexcept {
    try {
        output.log().error(message, {{"error", what}});
    } catch (...) {
    }
}

// The text returned can belong to the exception, so callers use it inside the catch block that
// still holds it.
const char* describe(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

bool Output::send(const Json& message) const {
    try {
        return write(render(message));
    } catch (...) {
        logQuietly(*this, "MCP message could not be written", describe(std::current_exception()));
        return false;
    }
}

bool Output::write(const Line& line) const {
    // Exceptions are not caught here, so the callers can choose their own fallback.
    if (line.head.empty() && line.tail.empty()) return transport_->writeLine(std::string_view(line.body));
    const std::array<std::string_view, 3> pieces{line.head, line.body, line.tail};
    return transport_->writeLine(std::span<const std::string_view>(pieces));
}

bool Output::writeArray(std::span<const Line> lines) const {
    std::vector<std::string_view> pieces;
    // Four pieces per line and the closing bracket. The pieces are views into the lines, which
    // must live until writeLine returns. The opening bracket comes from the first separator, so
    // callers pass at least one line.
    pieces.reserve(4 * lines.size() + 1);
    std::string_view separator = "[";
    for (const Line& line : lines) {
        pieces.push_back(separator);
        pieces.push_back(line.head);
        pieces.push_back(line.body);
        pieces.push_back(line.tail);
        separator = ",";
    }
    pieces.push_back("]");
    return transport_->writeLine(std::span<const std::string_view>(pieces));
}

Batch::Batch(std::shared_ptr<const Output> output, std::size_t elements)
    : output_(std::move(output)), pending_(elements) {
    // Room for every answer up front, so that taking one in cannot fail.
    answers_.reserve(elements);
    ids_.reserve(elements);
}

void Batch::settle(std::optional<Line> answer, const Json& id) noexcept {
    std::vector<Line> complete;
    std::vector<Json> ids;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        // The budget applies only once another answer is held, so a first answer of any size is
        // kept. A later one that would pass the budget becomes a small error for its id.
        if (answer && !answers_.empty() && bytes_ + answer->size() > kBatchAnswerBudget) {
            answer.reset();
            answer = internalError(id, "batch answer too large");
        }
        if (answer) {
            bytes_ += answer->size();
            answers_.push_back(std::move(*answer));
            try {
                if (!id.is_null()) ids_.push_back(id);
            } catch (...) {
                // Only the fallback below misses this id.
            }
        }
        // An element without an answer still counts down. With three elements of which one is
        // dismissed, the third settle writes an array of two; if none has an answer, nothing is
        // written.
        if (--pending_ > 0 || answers_.empty()) return;
        finished_ = true;
        // Taken out under the lock but written after it, so a slow transport does not hold up
        // threads settling other elements.
        complete = std::move(answers_);
        ids = std::move(ids_);
    }
    write(std::move(complete), ids);
}

void Batch::finishEarly() noexcept {
    std::vector<Line> complete;
    std::vector<Json> ids;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || pending_ == 0) return;
        // Set even when there is nothing to write, so that answers arriving later are dropped
        // instead of starting a second array.
        finished_ = true;
        if (answers_.empty()) return;
        complete = std::move(answers_);
        ids = std::move(ids_);
    }
    write(std::move(complete), ids);
}

void Batch::write(std::vector<Line> complete, const std::vector<Json>& ids) noexcept {
    try {
        output_->writeArray(complete);
        return;
    } catch (...) {
        logQuietly(*output_, "MCP batch answer could not be written", describe(std::current_exception()));
    }
    // Frees the answers' text before the errors are built. The vector keeps its capacity, so
    // adding the errors needs no new room for them.
    complete.clear();
    try {
        for (const Json& request : ids) {
            if (auto failed = internalError(request)) complete.push_back(std::move(*failed));
        }
        if (!complete.empty()) output_->writeArray(complete);
    } catch (...) {
        logQuietly(*output_, "MCP batch error answer could not be written", describe(std::current_exception()));
    }
}

Reply::Reply(std::shared_ptr<const Output> output, std::shared_ptr<Batch> batch)
    : output_(std::move(output)), batch_(std::move(batch)) {}

// The moved-from reply is marked settled, so its destructor neither answers nor counts down the
// batch.
Reply::Reply(Reply&& other) noexcept
    : output_(std::move(other.output_)),
      batch_(std::move(other.batch_)),
      requestID_(std::move(other.requestID_)),
      settled_(other.settled_.exchange(true)) {}

Reply::~Reply() {
    if (settled_.load()) return;
    // A reply dropped unanswered still answers a known request with an internal error. Without an
    // id nothing is sent, but a batch must hear of it or it would wait for this element.
    settle(requestID_ ? internalError(*requestID_) : std::nullopt);
}

void Reply::send(Json response) noexcept {
    // Only spares the rendering; the exchange in settle is what decides between racing callers.
    if (settled_.load()) return;
    std::optional<Line> line;
    try {
        line = render(response);
    } catch (...) {
        response = Json();
        failed(describe(std::current_exception()));
        return;
    }
    settle(std::move(line));
}

void Reply::sendResult(const Json& id, HandlerValue result) noexcept {
    if (settled_.load()) return;
    std::optional<Line> line;
    try {
        line = renderResult(id, std::move(result));
    } catch (...) {
        // The result goes first: it is what took the memory.
        result = Json();
        failed(describe(std::current_exception()));
        return;
    }
    settle(std::move(line));
}

void Reply::dismiss() noexcept { settle(std::nullopt); }

void Reply::failed(const char* what) noexcept {
    logQuietly(*output_, "MCP answer could not be made", what);
    // With no id known the error carries a null id, unlike in the destructor, which then sends
    // nothing.
    const Json null;
    settle(internalError(requestID_ ? *requestID_ : null));
}

void Reply::settle(std::optional<Line> answer) noexcept {
    if (settled_.exchange(true)) return;
    const Json null;
    const Json& id = requestID_ ? *requestID_ : null;
    if (batch_) {
        batch_->settle(std::move(answer), id);
        return;
    }
    if (!answer) return;
    try {
        output_->write(*answer);
        return;
    } catch (...) {
        logQuietly(*output_, "MCP answer could not be written", describe(std::current_exception()));
    }
    // Gives back the unsent answer's memory before the small error is built.
    answer.reset();
    auto fallback = internalError(id);
    try {
        if (fallback) output_->write(*fallback);
    } catch (...) {
        logQuietly(*output_, "MCP error answer could not be written", describe(std::current_exception()));
    }
}

}  // namespace vantora::mcp::detail
