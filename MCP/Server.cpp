#include "MCP/Server.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "MCP/Crew.hpp"
#include "MCP/InFlightRegistry.hpp"
#include "MCP/JsonRpc.hpp"
#include "MCP/Reply.hpp"
#include "Support/JsonText.hpp"

namespace vantora::mcp {

namespace {

using detail::Batch;
using detail::Crew;
using detail::InFlightRegistry;
using detail::Output;
using detail::Reply;

constexpr std::string_view kInitialize = "initialize";
constexpr std::string_view kPing = "ping";
constexpr std::string_view kCancelled = "notifications/cancelled";

// Oldest first; a client asking for anything else is offered the newest.
constexpr std::array<std::string_view, 4> kProtocolVersions{"2024-11-05", "2025-03-26", "2025-06-18",
                                                            "2025-11-25"};

// Far deeper than any MCP message, yet shallow enough that a handler copying
// or writing such a value (recursive in the JSON library) stays well within a
// worker's stack, sanitizers included.
constexpr std::size_t kMaxNestingDepth = 1'000;
// Parsing holds every value of a line at once, and a batch owes an answer per
// element, so both are bounded before parsing; far above what MCP traffic needs.
constexpr std::size_t kMaxStructuralTokens = 200'000;
constexpr std::size_t kMaxBatchElements = 10'000;
// Each of the limits above counts bytes of the line, so a line no longer than
// the smallest of them cannot exceed any and need not be measured.
constexpr std::size_t kLongestUnmeasuredLine = std::min({kMaxNestingDepth, kMaxStructuralTokens, kMaxBatchElements});

std::string_view negotiatedProtocolVersion(const Json& initializeParams) {
    const auto requested = initializeParams.find("protocolVersion");
    if (requested != initializeParams.end() && requested->is_string()) {
        const auto supported = std::ranges::find(kProtocolVersions, requested->get_ref<const std::string&>());
        if (supported != kProtocolVersions.end()) return *supported;
    }
    return kProtocolVersions.back();
}

Json standardError(const Json& id, int code) {
    return jsonrpc::error(id, code, jsonrpc::standardMessage(code));
}

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool isStringWith(const Json& value, std::string_view text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// The handler registered for a method: exactly one of the two is set.
struct Registered {
    RequestHandler onWorker;
    QuickHandler atOnce;
};

// A request accepted for a worker, waiting for or held by one. It runs the
// handler on the params, or the work a quick handler left (handler null).
struct Job {
    const RequestHandler* handler;
    DeferredWork work;
    std::string method;
    Json id;
    Json params;
    InFlightRegistry::Guard inFlight;
    Reply reply;
};

class JobContext final : public RequestContext {
public:
    JobContext(const Job& job, const Output& output) : job_(job), output_(output) {}
    std::stop_token stopToken() const override { return job_.inFlight.stopToken(); }
    const Json& requestID() const override { return job_.id; }
    bool sendNotification(std::string_view method, const Json& params) const override {
        return output_.send(jsonrpc::notification(method, params));
    }

private:
    const Job& job_;
    const Output& output_;
};

// A quick handler's: it finishes before the next line is read, so nothing can
// cancel it.
class QuickContext final : public RequestContext {
public:
    QuickContext(const Json& id, const Output& output) : id_(id), output_(output) {}
    std::stop_token stopToken() const override { return {}; }
    const Json& requestID() const override { return id_; }
    bool sendNotification(std::string_view method, const Json& params) const override {
        return output_.send(jsonrpc::notification(method, params));
    }

private:
    const Json& id_;
    const Output& output_;
};

// What the reader and the workers share. Each thread holds it by shared_ptr,
// so a thread left running at shutdown keeps it alive until it ends.
struct Core {
    Core(ServerInfo info, Json capabilities, logging::Logger log, ServerLimits limits)
        : info(std::move(info)),
          capabilities(std::move(capabilities)),
          log(std::move(log)),
          limits(limits),
          crew(std::max<std::size_t>(1, limits.queueCapacity)) {}

    // The body of every server thread.
    void serve();
    // Ends the queue, asks everything in flight to stop, and waits out the
    // grace period for the threads; true when all of them have ended.
    bool stopAndWait();
    void threadExited();

    const ServerInfo info;
    const Json capabilities;
    const logging::Logger log;
    const ServerLimits limits;
    std::unordered_map<std::string, Registered> handlers;
    std::shared_ptr<Transport> transport;
    std::shared_ptr<const Output> output;
    // Before crew: a queued job unregisters itself when it is destroyed.
    InFlightRegistry inFlight;
    Crew<Job> crew;
    // The first job of the line being read, which the reader may run itself.
    // Touched only by the thread holding the reading role.
    std::optional<Job> readersJob;

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool inputEnded = false;
    std::size_t liveThreads = 0;

private:
    // Reads until the reader has a job to run (returned) or the input ends.
    std::optional<Job> readUntilHandOff();
    void handleLine(std::string_view line);
    void handleMessage(Json message, Reply reply);
    void handleNotification(const std::string& method, const Json* params);
    void handleRequest(const std::string& method, const Json& id, Json params, Reply reply);
    Json initializeResult(const Json& params) const;
    void runQuick(const QuickHandler& handler, const std::string& method, const Json& id, const Json& params,
                  Reply& reply);
    void accept(Job&& job);
    void run(Job& job);
    HandlerResult invoke(Job& job);
    void answer(Reply& reply, const Json& id, HandlerResult outcome);
};

void Core::serve() {
    for (;;) {
        auto task = crew.next();
        if (auto* job = std::get_if<Job>(&task)) {
            run(*job);
        } else if (std::holds_alternative<Crew<Job>::Read>(task)) {
            auto job = readUntilHandOff();
            // The thread that read the input to its end leaves, so that no
            // more than workerCount handlers ever run at once.
            if (!job) return;
            run(*job);
        } else {
            return;
        }
    }
}

std::optional<Job> Core::readUntilHandOff() {
    for (;;) {
        ReadOutcome outcome = transport->readLine();
        if (std::holds_alternative<EndOfInput>(outcome)) break;
        if (const auto* tooLong = std::get_if<LineTooLong>(&outcome)) {
            log.warning("MCP message too long", {{"bytes", std::to_string(tooLong->discardedBytes)}});
            output->send(jsonrpc::error(nullptr, ErrorCode::parseError,
                                        jsonrpc::standardMessage(ErrorCode::parseError), "message too long"));
            continue;
        }
        // Whatever one line does, the next one is still read.
        try {
            handleLine(std::get<std::string>(outcome));
        } catch (const std::exception& e) {
            log.error("MCP message could not be handled", {{"error", e.what()}});
        }
        if (!readersJob) continue;
        std::optional<Job> job = std::exchange(readersJob, std::nullopt);
        // With more input already here, reading on serves it sooner than
        // waiting for another thread to wake up and take the reading over.
        if (!transport->hasBufferedLine() && crew.handOffReading()) return job;
        // Every other thread is busy, or there is more to read. Once closed
        // the job is dropped and its Reply answers with an internal error.
        crew.enqueue(std::move(*job));
    }
    crew.endReading();
    std::lock_guard lock(stateMutex);
    inputEnded = true;
    stateChanged.notify_all();
    return std::nullopt;
}

void Core::handleLine(std::string_view line) {
    if (isBlank(line)) return;
    const int parseError = ErrorCode::parseError;
    const int invalidRequest = ErrorCode::invalidRequest;
    const jsonrpc::LineShape shape = line.size() > kLongestUnmeasuredLine ? jsonrpc::measureLine(line) : jsonrpc::LineShape{};
    if (shape.maxDepth > kMaxNestingDepth) {
        output->send(jsonrpc::error(nullptr, parseError, jsonrpc::standardMessage(parseError), "nesting too deep"));
        return;
    }
    if (shape.batchElements > kMaxBatchElements) {
        output->send(jsonrpc::error(nullptr, invalidRequest, jsonrpc::standardMessage(invalidRequest), "batch too large"));
        return;
    }
    if (shape.structuralTokens > kMaxStructuralTokens) {
        output->send(jsonrpc::error(nullptr, invalidRequest, jsonrpc::standardMessage(invalidRequest), "message too large"));
        return;
    }
    Json message = parseJsonText(line);
    if (message.is_discarded()) {
        output->send(standardError(nullptr, parseError));
        return;
    }
    if (!message.is_array()) {
        handleMessage(std::move(message), Reply(output));
        return;
    }
    if (message.empty()) {
        output->send(standardError(nullptr, invalidRequest));
        return;
    }
    auto batch = std::make_shared<Batch>(output, message.size());
    for (Json& element : message) handleMessage(std::move(element), Reply(output, batch));
}

void Core::handleMessage(Json message, Reply reply) {
    const int invalidRequest = ErrorCode::invalidRequest;
    if (!message.is_object()) {
        reply.send(standardError(nullptr, invalidRequest));
        return;
    }
    const auto idField = message.find("id");
    const bool isRequest = idField != message.end();
    if (isRequest && !jsonrpc::isValidID(*idField)) {
        reply.send(standardError(nullptr, invalidRequest));
        return;
    }
    const Json id = isRequest ? *idField : Json();
    const auto method = message.find("method");
    if (method == message.end() && isRequest && (message.contains("result") || message.contains("error"))) {
        // We never send requests, so a response answers nothing; replying to it
        // could start an error exchange with the client.
        log.debug("MCP response without a request ignored");
        reply.dismiss();
        return;
    }
    const auto version = message.find("jsonrpc");
    if (version == message.end() || !isStringWith(*version, jsonrpc::kVersion) || method == message.end() ||
        !method->is_string()) {
        reply.send(standardError(id, invalidRequest));
        return;
    }
    const auto& methodName = method->get_ref<const std::string&>();
    // A null params is taken as no params, as clients sometimes send it.
    const auto paramsField = message.find("params");
    Json* params = paramsField != message.end() && !paramsField->is_null() ? &*paramsField : nullptr;
    if (!isRequest) {
        handleNotification(methodName, params);
        reply.dismiss();
        return;
    }
    reply.expectAnswer(id);
    handleRequest(methodName, id, params ? std::move(*params) : Json::object(), std::move(reply));
}

void Core::handleNotification(const std::string& method, const Json* params) {
    // notifications/initialized needs nothing, and other notifications are not ours.
    if (method != kCancelled) return;
    if (params && params->is_object()) {
        const auto requestID = params->find("requestId");
        if (requestID != params->end() && !requestID->is_null() && jsonrpc::isValidID(*requestID)) {
            inFlight.cancel(*requestID);
            return;
        }
    }
    log.debug("MCP cancellation without a request id ignored");
}

void Core::handleRequest(const std::string& method, const Json& id, Json params, Reply reply) {
    const bool builtIn = method == kInitialize || method == kPing;
    const auto handler = handlers.find(method);
    if (!builtIn && handler == handlers.end()) {
        reply.send(standardError(id, ErrorCode::methodNotFound));
        return;
    }
    if (!params.is_object()) {
        reply.send(standardError(id, ErrorCode::invalidParams));
        return;
    }
    if (method == kInitialize) {
        reply.send(jsonrpc::result(id, initializeResult(params)));
        return;
    }
    if (method == kPing) {
        reply.send(jsonrpc::result(id, Json::object()));
        return;
    }
    if (handler->second.atOnce) {
        runQuick(handler->second.atOnce, method, id, params, reply);
        return;
    }
    accept(Job{&handler->second.onWorker, {}, method, id, std::move(params), inFlight.add(id), std::move(reply)});
}

void Core::runQuick(const QuickHandler& handler, const std::string& method, const Json& id, const Json& params,
                    Reply& reply) {
    QuickOutcome outcome = std::unexpected(HandlerError::rpc(ErrorCode::internalError, {}));
    // Like a worker's, a quick handler's bug answers its request with an error.
    try {
        outcome = handler(params, QuickContext(id, *output));
    } catch (const std::exception& e) {
        log.error("MCP request handler failed", {{"method", method}, {"error", e.what()}});
    } catch (...) {
        log.error("MCP request handler failed", {{"method", method}});
    }
    if (auto* work = std::get_if<DeferredWork>(&outcome); work && *work) {
        accept(Job{nullptr, std::move(*work), method, id, Json(), inFlight.add(id), std::move(reply)});
        return;
    }
    if (auto* answered = std::get_if<HandlerResult>(&outcome)) {
        answer(reply, id, std::move(*answered));
        return;
    }
    log.error("MCP request handler left no work", {{"method", method}});
    answer(reply, id, std::unexpected(HandlerError::rpc(ErrorCode::internalError, {})));
}

void Core::accept(Job&& job) {
    if (!readersJob) {
        readersJob.emplace(std::move(job));
        return;
    }
    // The rest of a batch. Blocks while the queue is full; once closed the job
    // is dropped and its Reply answers with an internal error.
    crew.enqueue(std::move(job));
}

Json Core::initializeResult(const Json& params) const {
    return {{"protocolVersion", negotiatedProtocolVersion(params)},
            {"capabilities", capabilities},
            {"serverInfo", {{"name", info.name}, {"version", info.version}}}};
}

void Core::run(Job& job) {
    if (job.inFlight.cancelledByClient()) {
        job.reply.dismiss();
        return;
    }
    HandlerResult outcome = invoke(job);
    // A client that cancelled expects nothing, whatever the handler made of it.
    if (job.inFlight.cancelledByClient()) {
        job.reply.dismiss();
        return;
    }
    answer(job.reply, job.id, std::move(outcome));
}

void Core::answer(Reply& reply, const Json& id, HandlerResult outcome) {
    if (outcome) {
        reply.send(jsonrpc::result(id, std::move(*outcome)));
        return;
    }
    const HandlerError& failure = outcome.error();
    if (failure.cancelled) {
        reply.dismiss();
        return;
    }
    const std::string_view message = failure.message.empty() ? jsonrpc::standardMessage(failure.code)
                                                             : std::string_view(failure.message);
    reply.send(jsonrpc::error(id, failure.code, message));
}

HandlerResult Core::invoke(Job& job) {
    const JobContext context(job, *output);
    // A bug in one handler must not take the server down.
    try {
        return job.handler ? (*job.handler)(job.params, context) : job.work(context);
    } catch (const std::exception& e) {
        log.error("MCP request handler failed", {{"method", job.method}, {"error", e.what()}});
    } catch (...) {
        log.error("MCP request handler failed", {{"method", job.method}});
    }
    return std::unexpected(HandlerError::rpc(ErrorCode::internalError, {}));
}

bool Core::stopAndWait() {
    crew.close();
    inFlight.stopAll();
    std::unique_lock lock(stateMutex);
    return stateChanged.wait_for(lock, limits.shutdownGrace, [&] { return liveThreads == 0; });
}

void Core::threadExited() {
    std::lock_guard lock(stateMutex);
    --liveThreads;
    stateChanged.notify_all();
}

}  // namespace

struct Server::Impl {
    std::shared_ptr<Core> core;
    std::vector<std::thread> threads;
    bool started = false;
    bool finished = false;

    void launch() {
        {
            std::lock_guard lock(core->stateMutex);
            ++core->liveThreads;
        }
        try {
            threads.emplace_back([core = core] {
                core->serve();
                core->threadExited();
            });
        } catch (...) {
            core->threadExited();
            throw;
        }
    }

    // Threads still busy after the grace period are left behind (they own
    // their share of the core); the process is about to exit anyway.
    void finish() {
        if (finished) return;
        finished = true;
        const bool allEnded = core->stopAndWait();
        for (auto& thread : threads) {
            if (allEnded) {
                thread.join();
            } else {
                thread.detach();
            }
        }
        threads.clear();
    }
};

Server::Server(ServerInfo info, Json capabilities, logging::Logger log)
    : Server(std::move(info), std::move(capabilities), std::move(log), ServerLimits{}) {}

Server::Server(ServerInfo info, Json capabilities, logging::Logger log, ServerLimits limits)
    : impl_(std::make_unique<Impl>()) {
    impl_->core = std::make_shared<Core>(std::move(info), std::move(capabilities), std::move(log), limits);
}

Server::~Server() {
    if (impl_->started) impl_->finish();
}

void Server::registerHandler(std::string method, RequestHandler handler) {
    if (impl_->started) {
        impl_->core->log.error("MCP handler registered after start ignored", {{"method", method}});
        return;
    }
    impl_->core->handlers.insert_or_assign(std::move(method), Registered{std::move(handler), {}});
}

void Server::registerQuickHandler(std::string method, QuickHandler handler) {
    if (impl_->started) {
        impl_->core->log.error("MCP handler registered after start ignored", {{"method", method}});
        return;
    }
    impl_->core->handlers.insert_or_assign(std::move(method), Registered{{}, std::move(handler)});
}

std::expected<void, std::string> Server::start(std::shared_ptr<Transport> transport) {
    if (impl_->started) return std::unexpected("the server is already started");
    if (!transport) return std::unexpected("no transport");
    if (auto failure = transport->open()) return std::unexpected(std::move(*failure));
    Core& core = *impl_->core;
    if (auto failure = core.crew.open(transport->inputDescriptor())) {
        return std::unexpected("cannot start the server: " + std::move(*failure));
    }
    core.transport = transport;
    core.output = std::make_shared<const Output>(std::move(transport));
    try {
        // One more than the workers: one of them is always reading.
        for (std::size_t i = 0; i <= std::max<std::size_t>(1, core.limits.workerCount); ++i) impl_->launch();
    } catch (const std::system_error& e) {
        // Nothing has been read yet; with the crew closed the threads end at once.
        core.crew.close();
        for (auto& thread : impl_->threads) thread.join();
        impl_->threads.clear();
        return std::unexpected(std::string("cannot start the server's threads: ") + e.what());
    }
    core.crew.startReading();
    impl_->started = true;
    return {};
}

void Server::waitUntilCompleted() {
    if (!impl_->started) return;
    {
        Core& core = *impl_->core;
        std::unique_lock lock(core.stateMutex);
        core.stateChanged.wait(lock, [&] { return core.inputEnded; });
    }
    // Every request read has been registered by now, and leaves the registry
    // only once answered.
    impl_->core->inFlight.waitUntilEmpty(impl_->core->limits.endOfInputGrace);
    impl_->finish();
}

bool Server::sendNotification(std::string_view method, const Json& params) {
    const auto& output = impl_->core->output;
    return output && output->send(jsonrpc::notification(method, params));
}

}  // namespace vantora::mcp
