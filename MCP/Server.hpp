// JSON-RPC 2.0 / MCP server over a line transport.
//
// Thread-safety: handlers are registered before start. After start, handlers
// run concurrently on a bounded worker pool, quick ones on the reading thread;
// sendNotification may be called from any thread. Every request is answered
// exactly once, unless it was cancelled by notifications/cancelled or was
// still running when serving ended; nothing is sent for those, and a batch
// holding such a request is answered with the answers of its other elements.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <variant>

#include "MCP/Protocol.hpp"
#include "MCP/RequestParams.hpp"
#include "MCP/Transport.hpp"
#include "Support/Logging.hpp"

namespace vantora::mcp {

struct ServerInfo {
    std::string name;
    std::string version;
};

struct ServerLimits {
    // Handlers running at once. The server starts one thread more, since at
    // any time one of its threads reads the input or stands idle to take the
    // reading over (MCP/README.md).
    std::size_t workerCount = 8;
    // Requests waiting for a worker; when full, reading pauses.
    std::size_t queueCapacity = 64;
    // How long requests still in flight at the end of input may run on to
    // give their answers: the end of input is no cancellation. A few seconds,
    // since the client that closed our input is waiting for us to exit.
    std::chrono::milliseconds endOfInputGrace{2000};
    // How long the end of serving then waits for handlers asked to stop.
    std::chrono::milliseconds shutdownGrace{1000};
};

// What a handler gets besides its params.
class RequestContext {
public:
    virtual ~RequestContext() = default;
    // Requested when the client cancels the request, or when serving ends
    // with the request still running after the end-of-input grace.
    virtual std::stop_token stopToken() const = 0;
    virtual const Json& requestID() const = 0;
    // The protocol revision the request is served under: the one its _meta
    // names, else the one agreed at initialize.
    virtual std::string_view protocolVersion() const = 0;
    // Sends a notification; false when it could not be written.
    virtual bool sendNotification(std::string_view method, const Json& params) const = 0;
};

using RequestHandler = std::function<HandlerResult(const Json& params, const RequestContext& context)>;

// The part of a request left by a quick handler for a worker: what may block.
using DeferredWork = std::move_only_function<HandlerResult(const RequestContext& context)>;
// A quick handler's answer, or the work still to be done for it.
using QuickOutcome = std::variant<HandlerResult, DeferredWork>;
// Runs on the reading thread as soon as its request is read, so that answers
// needing nothing slow never wait behind busy workers. It must not block:
// whatever may wait goes into the DeferredWork it returns. Its context's stop
// token is never requested.
// The params are the handler's own: it may take their tree for its deferred
// work, but their text stands only while the handler runs.
using QuickHandler = std::function<QuickOutcome(RequestParams& params, const RequestContext& context)>;

class Server {
public:
    // capabilities: the "capabilities" object answered to initialize.
    Server(ServerInfo info, Json capabilities, logging::Logger log);
    Server(ServerInfo info, Json capabilities, logging::Logger log, ServerLimits limits);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // initialize, ping and server/discover are answered by the server itself.
    // A method has one handler; registering another replaces it.
    void registerHandler(std::string method, RequestHandler handler);
    void registerQuickHandler(std::string method, QuickHandler handler);
    // Results of the method carry this hint for clients of the stateless
    // revisions, which require one on cacheable results.
    void registerCacheHint(std::string method, CacheHint hint);

    // Starts the server's threads, one of which is always reading the
    // transport. Fails with a description when the transport cannot be used.
    std::expected<void, std::string> start(std::shared_ptr<Transport> transport);

    // Blocks until input has ended and the requests in flight have answered,
    // or the end-of-input grace has passed; those still running then are
    // asked to stop, are not answered, and are waited for only briefly.
    void waitUntilCompleted();

    bool sendNotification(std::string_view method, const Json& params);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantora::mcp
