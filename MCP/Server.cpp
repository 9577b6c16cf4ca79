#include "MCP/Server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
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
#include "MCP/MessageReader.hpp"
#include "MCP/Reply.hpp"
#include "MCP/Revisions.hpp"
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
constexpr std::string_view kDiscover = "server/discover";
constexpr std::string_view kCancelled = "notifications/cancelled";

constexpr int kUnsupportedProtocolVersion = -32022;
constexpr std::string_view kUnsupportedProtocolVersionMessage = "Unsupported protocol version";
// What the server itself answers never changes while it runs.
constexpr CacheHint kDiscoverCacheHint{86'400'000, CacheScope::shared};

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

// The client's revision when we speak it and it opens with initialize; else
// the newest that does.
std::string_view negotiatedProtocolVersion(const Json& initializeParams) {
    const auto requested = initializeParams.find("protocolVersion");
    if (requested != initializeParams.end() && requested->is_string()) {
        const auto& text = requested->get_ref<const std::string&>();
        if (revisions::opensWithHandshake(text)) return revisions::find(text);
    }
    return revisions::kNewestHandshake;
}

Json supportedRevisions() {
    Json list = Json::array();
    for (std::string_view revision : revisions::kSupported) list.push_back(revision);
    return list;
}

Json cacheHintMembers(CacheHint hint) {
    return {{"ttlMs", hint.ttlMilliseconds}, {"cacheScope", hint.scope == CacheScope::shared ? "public" : "private"}};
}

// Adds the members to a result object. A result written ahead as text gets
// them behind its own: it holds none of them, and is not copied for them.
void addMembers(HandlerValue& result, Json members) {
    if (auto* json = std::get_if<Json>(&result)) {
        if (!json->is_object()) return;
        for (auto& [key, value] : members.items()) {
            Json& slot = (*json)[key];
            if (slot.is_object() && value.is_object()) {
                slot.update(value);
            } else {
                slot = std::move(value);
            }
        }
        return;
    }
    const std::string text = jsonrpc::serialize(members);
    std::get<ResultText>(result).addMembers(std::string_view(text).substr(1, text.size() - 2));
}

Json standardError(const Json& id, int code) {
    return jsonrpc::error(id, code, jsonrpc::standardMessage(code));
}

bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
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
    std::string_view revision;
    InFlightRegistry::Guard inFlight;
    Reply reply;
};

class JobContext final : public RequestContext {
public:
    JobContext(const Job& job, const Output& output) : job_(job), output_(output) {}
    std::stop_token stopToken() const override { return job_.inFlight.stopToken(); }
    const Json& requestID() const override { return job_.id; }
    std::string_view protocolVersion() const override { return job_.revision; }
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
    QuickContext(const Json& id, std::string_view revision, const Output& output)
        : id_(id), revision_(revision), output_(output) {}
    std::stop_token stopToken() const override { return {}; }
    const Json& requestID() const override { return id_; }
    std::string_view protocolVersion() const override { return revision_; }
    bool sendNotification(std::string_view method, const Json& params) const override {
        return output_.send(jsonrpc::notification(method, params));
    }

private:
    const Json& id_;
    std::string_view revision_;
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
    // Writes what the batches still waiting for elements have, the elements
    // left running past the grace left out.
    void finishOpenBatches();

    const ServerInfo info;
    const Json capabilities;
    const logging::Logger log;
    const ServerLimits limits;
    std::unordered_map<std::string, Registered> handlers;
    std::unordered_map<std::string, CacheHint> cacheHints;
    // The revision agreed at initialize, for requests that name none.
    std::atomic<const std::string_view*> handshakeRevision{&revisions::kSupported[1]};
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

    // The server's threads. Only the first, which reads, starts with the
    // server; the workers once the first line has been answered, so that the
    // first answer waits for nothing it does not need.
    std::weak_ptr<Core> self;
    std::mutex threadsMutex;
    std::vector<std::thread> threads;
    // False once the threads have been taken for joining: no more start then.
    bool mayLaunch = true;
    // Touched only by the thread holding the reading role.
    bool workersLaunched = false;
    // Batches that had elements running when their line was done with.
    std::mutex batchesMutex;
    std::vector<std::weak_ptr<Batch>> openBatches;
    jsonrpc::MessageReader reader;
    // Starts one more thread; the caller holds threadsMutex. Throws system_error.
    void launch();

private:
    void launchWorkers();
    // The leader's loop: reads, and runs the jobs read while it may defer
    // promoting a follower, until a follower is promoted (true) or the input
    // ends (false).
    bool read();
    void handleLine(std::string_view line);
    void handleMessage(jsonrpc::IncomingMessage&& message, Reply&& reply);
    void handleNotification(const std::string& method, const RequestParams* params);
    void handleRequest(const std::string& method, const Json& id, RequestParams& params, Reply& reply);
    Json initializeResult(const Json& params);
    Json discoverResult() const;
    // The revision a request is served under, or the error that answers it.
    std::expected<std::string_view, Json> revisionOf(const Json& id, const RequestParams& params) const;
    // A stateless revision's result names its type and its server, and says
    // how long it may be kept.
    void completeStatelessResult(HandlerValue& result, const std::string& method) const;
    void runQuick(const QuickHandler& handler, const std::string& method, const Json& id, RequestParams& params,
                  std::string_view revision, Reply& reply);
    // Takes a job made of these parts: the reader's own first, the rest queued.
    template <class... Parts>
    void accept(Parts&&... parts);
    void run(Job& job);
    HandlerResult invoke(Job& job);
    void answer(Reply& reply, const Json& id, const std::string& method, std::string_view revision,
                HandlerResult outcome);
};

void Core::serve() {
    for (;;) {
        auto task = crew.next();
        if (auto* job = std::get_if<Job>(&task)) {
            run(*job);
            crew.finished();
        } else if (std::holds_alternative<Crew<Job>::Lead>(task)) {
            // The thread that read the input to its end leaves, so that no
            // more than workerCount handlers ever run at once.
            if (!read()) return;
        } else {
            return;
        }
    }
}

bool Core::read() {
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
        if (!workersLaunched) launchWorkers();
        if (!readersJob) continue;
        Job job = std::move(*readersJob);
        readersJob.reset();
        if (const auto deferral = crew.deferPromotion()) {
            run(job);
            if (!crew.resumeLeading(*deferral)) return true;
            continue;
        }
        // Every other thread is busy. Once closed the job is dropped and its
        // Reply answers with an internal error.
        crew.enqueue(std::move(job));
    }
    crew.endReading();
    std::lock_guard lock(stateMutex);
    inputEnded = true;
    stateChanged.notify_all();
    return false;
}

void Core::launch() {
    {
        std::lock_guard lock(stateMutex);
        ++liveThreads;
    }
    try {
        threads.emplace_back([core = self.lock()] {
            core->serve();
            core->threadExited();
        });
    } catch (...) {
        threadExited();
        throw;
    }
}

void Core::launchWorkers() {
    workersLaunched = true;
    std::lock_guard lock(threadsMutex);
    if (!mayLaunch) return;
    try {
        for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.workerCount); ++i) launch();
    } catch (const std::system_error& e) {
        log.error("MCP server threads could not be started", {{"error", e.what()}});
        // The reader alone runs no job: with the crew closed, every request
        // is answered with an internal error instead of waiting for ever.
        if (threads.size() < 2) crew.close();
    }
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
    // A single message is read without a tree; whatever that reader leaves
    // (invalid text, numbers it does not hold) and batches are parsed whole.
    if (line[line.find_first_not_of(" \t\r")] == '{') {
        if (auto message = reader.readObject(line)) {
            handleMessage(std::move(*message), Reply(output));
            return;
        }
    }
    Json message = parseJsonText(line);
    if (message.is_discarded()) {
        output->send(standardError(nullptr, parseError));
        return;
    }
    if (!message.is_array()) {
        handleMessage(jsonrpc::IncomingMessage::fromTree(std::move(message)), Reply(output));
        return;
    }
    if (message.empty()) {
        output->send(standardError(nullptr, invalidRequest));
        return;
    }
    auto batch = std::make_shared<Batch>(output, message.size());
    for (Json& element : message) {
        handleMessage(jsonrpc::IncomingMessage::fromTree(std::move(element)), Reply(output, batch));
    }
    // The Replies of elements still to answer hold the batch; should one of
    // them outlast serving, the others' answers must not go with it.
    if (batch.use_count() > 1) {
        std::lock_guard lock(batchesMutex);
        std::erase_if(openBatches, [](const auto& open) { return open.expired(); });
        openBatches.push_back(batch);
    }
}

void Core::handleMessage(jsonrpc::IncomingMessage&& message, Reply&& reply) {
    const int invalidRequest = ErrorCode::invalidRequest;
    if (!message.isObject) {
        reply.send(standardError(nullptr, invalidRequest));
        return;
    }
    const bool isRequest = message.id.has_value();
    if (isRequest && !jsonrpc::isValidID(*message.id)) {
        reply.send(standardError(nullptr, invalidRequest));
        return;
    }
    const Json id = isRequest ? std::move(*message.id) : Json();
    if (!message.hasMethod && isRequest && message.hasResultOrError) {
        // We never send requests, so a response answers nothing; replying to it
        // could start an error exchange with the client.
        log.debug("MCP response without a request ignored");
        reply.dismiss();
        return;
    }
    if (!message.speaksVersion || !message.methodName) {
        reply.send(standardError(id, invalidRequest));
        return;
    }
    const std::string& methodName = *message.methodName;
    // A null params is taken as no params, as clients sometimes send it.
    RequestParams* params = message.params && !message.params->isNull() ? &*message.params : nullptr;
    if (!isRequest) {
        handleNotification(methodName, params);
        reply.dismiss();
        return;
    }
    reply.expectAnswer(id);
    // Absent or null, the params are an empty object.
    if (!params) params = &message.params.emplace();
    handleRequest(methodName, id, *params, reply);
}

void Core::handleNotification(const std::string& method, const RequestParams* params) {
    // notifications/initialized needs nothing, and other notifications are not ours.
    if (method != kCancelled) return;
    if (params && params->isObject()) {
        const Json& members = params->tree();
        const auto requestID = members.find("requestId");
        if (requestID != members.end() && !requestID->is_null() && jsonrpc::isValidID(*requestID)) {
            inFlight.cancel(*requestID);
            return;
        }
    }
    log.debug("MCP cancellation without a request id ignored");
}

void Core::handleRequest(const std::string& method, const Json& id, RequestParams& params, Reply& reply) {
    const bool handshakeOnly = method == kInitialize || method == kPing;
    const auto handler = handlers.find(method);
    if (!handshakeOnly && method != kDiscover && handler == handlers.end()) {
        reply.send(standardError(id, ErrorCode::methodNotFound));
        return;
    }
    if (!params.isObject()) {
        reply.send(standardError(id, ErrorCode::invalidParams));
        return;
    }
    auto revision = revisionOf(id, params);
    if (!revision) {
        reply.send(std::move(revision.error()));
        return;
    }
    const bool stateless = revisions::isStateless(*revision);
    // The stateless revisions have no handshake and no ping.
    if (handshakeOnly && stateless) {
        reply.send(standardError(id, ErrorCode::methodNotFound));
        return;
    }
    if (method == kInitialize) {
        reply.send(jsonrpc::result(id, initializeResult(params.tree())));
        return;
    }
    if (method == kPing) {
        reply.send(jsonrpc::result(id, Json::object()));
        return;
    }
    if (method == kDiscover) {
        // Answered in every era: clients probe with it before they know ours.
        HandlerValue result = discoverResult();
        completeStatelessResult(result, method);
        reply.send(jsonrpc::result(id, std::move(std::get<Json>(result))));
        return;
    }
    if (handler->second.atOnce) {
        runQuick(handler->second.atOnce, method, id, params, *revision, reply);
        return;
    }
    accept(&handler->second.onWorker, DeferredWork(), method, id, std::move(params).takeTree(), *revision, inFlight.add(id),
           std::move(reply));
}

void Core::runQuick(const QuickHandler& handler, const std::string& method, const Json& id, RequestParams& params,
                    std::string_view revision, Reply& reply) {
    QuickOutcome outcome = std::unexpected(HandlerError::rpc(ErrorCode::internalError, {}));
    // Like a worker's, a quick handler's bug answers its request with an error.
    try {
        outcome = handler(params, QuickContext(id, revision, *output));
    } catch (const std::exception& e) {
        log.error("MCP request handler failed", {{"method", method}, {"error", e.what()}});
    } catch (...) {
        log.error("MCP request handler failed", {{"method", method}});
    }
    if (auto* work = std::get_if<DeferredWork>(&outcome); work && *work) {
        accept(nullptr, std::move(*work), method, id, Json(), revision, inFlight.add(id), std::move(reply));
        return;
    }
    if (auto* answered = std::get_if<HandlerResult>(&outcome)) {
        answer(reply, id, method, revision, std::move(*answered));
        return;
    }
    log.error("MCP request handler left no work", {{"method", method}});
    answer(reply, id, method, revision, std::unexpected(HandlerError::rpc(ErrorCode::internalError, {})));
}

template <class... Parts>
void Core::accept(Parts&&... parts) {
    if (!readersJob) {
        readersJob.emplace(std::forward<Parts>(parts)...);
        return;
    }
    // The rest of a batch. Blocks while the queue is full, so somebody must
    // be there to empty it; once closed the job is dropped and its Reply
    // answers with an internal error.
    if (!workersLaunched) launchWorkers();
    crew.enqueue(Job{std::forward<Parts>(parts)...});
}

Json Core::initializeResult(const Json& params) {
    const std::string_view agreed = negotiatedProtocolVersion(params);
    handshakeRevision.store(&*std::ranges::find(revisions::kSupported, agreed), std::memory_order_relaxed);
    return {{"protocolVersion", agreed},
            {"capabilities", capabilities},
            {"serverInfo", {{"name", info.name}, {"version", info.version}}}};
}

Json Core::discoverResult() const {
    return {{"supportedVersions", supportedRevisions()}, {"capabilities", capabilities}};
}

std::expected<std::string_view, Json> Core::revisionOf(const Json& id, const RequestParams& params) const {
    const Json* meta = params.meta();
    const Json* named = meta != nullptr && meta->is_object() ? meta : nullptr;
    const auto version = named ? named->find(revisions::kProtocolVersionKey) : Json::const_iterator();
    if (!named || version == named->end()) return *handshakeRevision.load(std::memory_order_relaxed);

    const int invalidParams = ErrorCode::invalidParams;
    if (!version->is_string()) {
        return std::unexpected(jsonrpc::error(id, invalidParams, jsonrpc::standardMessage(invalidParams),
                                              "_meta protocolVersion must be a string"));
    }
    const std::string_view revision = revisions::find(version->get_ref<const std::string&>());
    if (revision.empty()) {
        return std::unexpected(jsonrpc::errorWithData(id, kUnsupportedProtocolVersion, kUnsupportedProtocolVersionMessage,
                                                      {{"supported", supportedRevisions()}, {"requested", *version}}));
    }
    // A request that names its revision carries everything else it needs too.
    const auto capabilitiesField = named->find(revisions::kClientCapabilitiesKey);
    if (capabilitiesField == named->end() || !capabilitiesField->is_object()) {
        return std::unexpected(jsonrpc::error(id, invalidParams, jsonrpc::standardMessage(invalidParams),
                                              "_meta clientCapabilities is required"));
    }
    return revision;
}

void Core::completeStatelessResult(HandlerValue& result, const std::string& method) const {
    Json members{{"resultType", "complete"},
                 {"_meta", {{revisions::kServerInfoKey, {{"name", info.name}, {"version", info.version}}}}}};
    const auto hint = cacheHints.find(method);
    if (method == kDiscover) {
        members.update(cacheHintMembers(kDiscoverCacheHint));
    } else if (hint != cacheHints.end()) {
        members.update(cacheHintMembers(hint->second));
    }
    addMembers(result, std::move(members));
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
    answer(job.reply, job.id, job.method, job.revision, std::move(outcome));
}

void Core::answer(Reply& reply, const Json& id, const std::string& method, std::string_view revision,
                  HandlerResult outcome) {
    if (outcome) {
        try {
            if (revisions::isStateless(revision)) completeStatelessResult(*outcome, method);
        } catch (const std::exception& e) {
            // Unsettled, the Reply answers with an internal error when it goes.
            log.error("MCP answer could not be made", {{"method", method}, {"error", e.what()}});
            return;
        }
        reply.sendResult(id, std::move(*outcome));
        return;
    }
    HandlerError& failure = outcome.error();
    if (failure.cancelled) {
        reply.dismiss();
        return;
    }
    // Should even the error not fit in memory, the Reply, still unsettled,
    // answers with an internal error when it goes.
    try {
        const std::string_view message = failure.message.empty() ? jsonrpc::standardMessage(failure.code)
                                                                 : std::string_view(failure.message);
        reply.send(failure.data ? jsonrpc::errorWithData(id, failure.code, message, std::move(*failure.data))
                                : jsonrpc::error(id, failure.code, message));
    } catch (const std::exception& e) {
        log.error("MCP error answer could not be made", {{"method", method}, {"error", e.what()}});
    }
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

void Core::finishOpenBatches() {
    std::vector<std::weak_ptr<Batch>> open;
    {
        std::lock_guard lock(batchesMutex);
        open.swap(openBatches);
    }
    for (const auto& batch : open) {
        if (const auto live = batch.lock()) live->finishEarly();
    }
}

void Core::threadExited() {
    std::lock_guard lock(stateMutex);
    --liveThreads;
    stateChanged.notify_all();
}

}  // namespace

struct Server::Impl {
    std::shared_ptr<Core> core;
    bool started = false;
    bool finished = false;

    // The threads, which then start no more.
    std::vector<std::thread> takeThreads() {
        std::lock_guard lock(core->threadsMutex);
        core->mayLaunch = false;
        return std::move(core->threads);
    }

    // Threads still busy after the grace period are left behind (they own
    // their share of the core); the process is about to exit anyway.
    void finish() {
        if (finished) return;
        finished = true;
        const bool allEnded = core->stopAndWait();
        core->finishOpenBatches();
        std::vector<std::thread> threads = takeThreads();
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
    impl_->core->self = impl_->core;
}

Server::~Server() {
    if (impl_->started) impl_->finish();
}

void Server::registerCacheHint(std::string method, CacheHint hint) {
    if (impl_->started) {
        impl_->core->log.error("MCP cache hint registered after start ignored", {{"method", method}});
        return;
    }
    impl_->core->cacheHints.insert_or_assign(std::move(method), hint);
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
    if (auto failure = core.crew.open()) {
        return std::unexpected("cannot start the server: " + std::move(*failure));
    }
    core.transport = transport;
    core.output = std::make_shared<const Output>(std::move(transport), core.log);
    try {
        std::lock_guard lock(core.threadsMutex);
        core.launch();
    } catch (const std::system_error& e) {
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
