// The requests that have been accepted and not yet finished, by id, so that
// notifications/cancelled can stop them, and the end of serving can wait
// for them and then stop them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "MCP/Protocol.hpp"

namespace vantora::mcp::detail {

class InFlightRegistry {
    struct Request {
        std::stop_source stop;
        std::atomic<bool> cancelledByClient{false};
    };
    // A multimap, because a careless client may reuse an id while it is in
    // flight. A request stays in its node until its guard erases it.
    using Map = std::multimap<std::string, Request>;

public:
    // Keeps one request registered for as long as it lives.
    class Guard {
    public:
        Guard(InFlightRegistry& registry, Map::iterator entry);
        Guard(Guard&& other) noexcept;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

        std::stop_token stopToken() const { return entry_->second.stop.get_token(); }
        bool cancelledByClient() const { return entry_->second.cancelledByClient.load(); }

    private:
        InFlightRegistry* registry_;
        Map::iterator entry_;
    };

    Guard add(const Json& id);
    // Stops every in-flight request with this id; unknown ids are ignored.
    void cancel(const Json& id);
    void stopAll();
    // True once nothing is in flight, false when the timeout passes first.
    bool waitUntilEmpty(std::chrono::milliseconds timeout);

private:
    void erase(Map::iterator entry);

    std::mutex mutex_;
    std::condition_variable emptied_;
    Map requests_;
};

}  // namespace vantora::mcp::detail
