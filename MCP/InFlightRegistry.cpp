/*
 * Keeps a locked multimap of stop sources keyed by request id text, where each guard owns one node
 * and erases it when destroyed. Cancelling copies the matching stop sources under the lock and
 * fires them after it is released, and the erase that empties the map wakes whoever waits for
 * that. Guards point back at the registry, so it must outlive them.
 */
#include "MCP/InFlightRegistry.hpp"

#include <utility>
#include <vector>

#include "MCP/JsonRpc.hpp"

namespace vantora::mcp::detail {

namespace {

// Stop callbacks run inside request_stop, so they are invoked with no lock held.
void requestStops(const std::vector<std::stop_source>& sources) {
    for (auto source : sources) source.request_stop();
}

}  // namespace

InFlightRegistry::Guard::Guard(InFlightRegistry& registry, Map::iterator entry)
    : registry_(&registry), entry_(entry) {}

// The moved-from guard is left with a null registry, so its destructor erases nothing and the node
// is erased once.
InFlightRegistry::Guard::Guard(Guard&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)), entry_(other.entry_) {}

InFlightRegistry::Guard::~Guard() {
    if (registry_) registry_->erase(entry_);
}

InFlightRegistry::Guard InFlightRegistry::add(const Json& id) {
    std::lock_guard lock(mutex_);
    return Guard(*this, requests_.emplace(std::piecewise_construct, std::forward_as_tuple(jsonrpc::idKey(id)),
                                          std::forward_as_tuple()));
}

void InFlightRegistry::cancel(const Json& id) {
    std::vector<std::stop_source> sources;
    {
        std::lock_guard lock(mutex_);
        auto [first, last] = requests_.equal_range(jsonrpc::idKey(id));
        for (auto it = first; it != last; ++it) {
            // Set before the stop is requested, so a handler woken by the stop already sees it.
            // stopAll leaves it alone, which tells the two kinds of stop apart.
            it->second.cancelledByClient = true;
            sources.push_back(it->second.stop);
        }
    }
    requestStops(sources);
}

void InFlightRegistry::stopAll() {
    std::vector<std::stop_source> sources;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, request] : requests_) sources.push_back(request.stop);
    }
    requestStops(sources);
}

bool InFlightRegistry::waitUntilEmpty(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return emptied_.wait_for(lock, timeout, [&] { return requests_.empty(); });
}

void InFlightRegistry::erase(Map::iterator entry) {
    bool empty = false;
    {
        std::lock_guard lock(mutex_);
        requests_.erase(entry);
        empty = requests_.empty();
    }
    if (empty) emptied_.notify_all();
}

}  // namespace vantora::mcp::detail
